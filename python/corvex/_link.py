"""One opened reader and the single path every command call takes.

A reader is one corvex_open'ed port; every C call passes its reader number
as icdev. Calls on one reader are serialised by a lock of its own, which
also covers reading the status byte after a -6 and the out buffers, so no
other thread's call can slip in between. The C calls release the GIL while
they wait, so Readers in several threads run at once.

Ctrl-C: SIGINT ends the library's wait at once (-7); the KeyboardInterrupt
of Python's handler is raised from that call instead of a LinkError, and
the reader stays usable (the library lets a late reply drain first). So
that a signal arriving just before the wait cannot be missed, every Reader
opened in the main thread has the library watch the pipe Python's signal
handler writes to (signal.set_wakeup_fd), which the package sets up unless
the program has a wake-up descriptor of its own; a signal then ends every
waiting call, in other threads with Interrupted. Why a link failure
happened comes from the library (corvex_last_error): Cancelled, TimedOut
and Interrupted say so by their class.
"""

from __future__ import annotations

import ctypes
import os
import signal
import threading
import weakref
from typing import Any

from . import _args
from ._binding import HEADER, ffi, lib
from ._port_check import open_failure
from .errors import Error, StatusError, error_for, reason_of
from ._header import ResultCode

__all__ = ["Link"]

_MAX_REPLY_DATA = int(HEADER.constants["CORVEX_MAX_REPLY_DATA"])
_MAX_FRAME = max(
    int(HEADER.constants["CORVEX_MAX_FRAME"]),
    int(HEADER.constants["CORVEX_MAX_DECODED_REPLY"]),
)
_DEFAULT_PORT = "/dev/ttyUSB0"
_LINK_FAILURE = -7
# The results with a reason of their own that a call of another library on
# an open reader can end in; any other reason is the link's.
_RESULT_OF_REASON = {"CORVEX_REASON_NO_PORT": -4, "CORVEX_REASON_BAD_ARGUMENT": -2}

# Runs Python's signal handlers now, in the main thread: a KeyboardInterrupt
# pending from the SIGINT that ended the wait is raised from here.
_run_signal_handlers = ctypes.pythonapi.PyErr_CheckSignals
_run_signal_handlers.argtypes = ()
_run_signal_handlers.restype = ctypes.c_int

_signal_pipe_lock = threading.Lock()
_signal_pipe: int | None = None
"""The reading end of the pipe set as Python's wake-up descriptor, once the
package has set it."""


def _signal_pipe_to_watch() -> int:
    """The reading end of the pipe Python's C-level signal handler writes a
    byte to for every signal it handles, made and set as the wake-up
    descriptor on first use; -1 outside the main thread (only it may set
    one) and where the program set a wake-up descriptor of its own (its
    reading end is the program's)."""
    global _signal_pipe
    with _signal_pipe_lock:
        if _signal_pipe is not None:
            return _signal_pipe
        if threading.current_thread() is not threading.main_thread():
            return -1
        current = signal.set_wakeup_fd(-1)
        if current != -1:
            signal.set_wakeup_fd(current)
            return -1
        read_end, write_end = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(write_end, warn_on_full_buffer=False)
        _signal_pipe = read_end
        return read_end


def _empty_signal_pipe() -> None:
    """Drops what earlier signals left in the pipe: they were handled
    before this call, and must not end its wait."""
    if _signal_pipe is not None:
        try:
            os.read(_signal_pipe, 512)
        except BlockingIOError:
            pass


class Link:
    """One opened reader (what corvex.Reader, its commands and its cards
    share): opening, closing, cancelling, what the library keeps of its
    last exchange, and the call path of every command."""

    def __init__(self, port: str | os.PathLike[str] | None = None, baud: int = 19200) -> None:
        """Opens `port` (else $CORVEX_PORT, else /dev/ttyUSB0) at `baud`,
        8N1, and tells the reader its line speed (corvex_open).

        Raises OpenError when the port cannot be opened or configured, is
        held by another Reader or process, or the reader does not answer;
        ParameterError for a line speed the reader has no code for."""
        chosen = port if port is not None else os.environ.get("CORVEX_PORT") or _DEFAULT_PORT
        path = os.fsencode(chosen)
        baud = _args.integer("baud", baud)
        number = lib.corvex_open(path, baud)
        if number <= 0:
            detail = open_failure(os.fsdecode(path), baud) if number == -8 else ""
            raise error_for("corvex_open", number, detail or f"port {os.fsdecode(path)}")
        self._opened(number, os.fsdecode(path), baud)

    @classmethod
    def adopt(cls, fd: int, baud: int, set_speed: bool) -> Link:
        """The reader on descriptor `fd` (corvex_open_fd), which the library
        owns from then on."""
        fd = _args.integer("fd", fd)
        baud = _args.integer("baud", baud)
        flags = int(HEADER.constants["CORVEX_OPEN_SET_SPEED"]) if set_speed else 0
        number = lib.corvex_open_fd(fd, baud, flags)
        if number <= 0:
            raise error_for("corvex_open_fd", number, f"descriptor {fd}")
        link = cls.__new__(cls)
        link._opened(number, f"descriptor {fd}", baud)
        return link

    def _opened(self, number: int, port: str, baud: int) -> None:
        self._number: int = number
        self._port = port
        self._baud = baud
        self._lock = threading.RLock()
        self._data = ffi.new("unsigned char[]", _MAX_REPLY_DATA)
        self._count = ffi.new("unsigned char *")
        self._frame = ffi.new("unsigned char[]", _MAX_FRAME)
        self._frame_length = ffi.new("int *")
        self._status = ffi.new("unsigned char *")
        self._finalizer = weakref.finalize(self, lib.corvex_close, number)
        watched = _signal_pipe_to_watch()
        if watched >= 0:
            lib.corvex_watch_fd(number, watched)

    @property
    def number(self) -> int:
        """The reader number the library handed out (the C calls' icdev)."""
        return self._number

    @property
    def port(self) -> str:
        return self._port

    @property
    def baud(self) -> int:
        return self._baud

    @property
    def lock(self) -> threading.RLock:
        """Held for every call, and by the card layer's users for a card's
        activation and the commands after it."""
        return self._lock

    @property
    def closed(self) -> bool:
        return not self._finalizer.alive

    def close(self) -> None:
        """Closes the reader (corvex_close); a call waiting on it in another
        thread ends with Cancelled first. Closing again does nothing. Later
        calls raise NoPortError. Raises CloseError when close failed."""
        result = self._finalizer()
        if result:
            raise error_for("corvex_close", result)

    def reopen(self) -> None:
        """Opens the port again by the name and speed it was opened with,
        keeping the reader number (corvex_reopen): once, no retries. Raises
        OpenError while the device is still away (calls then raise
        NoPortError until a reopen succeeds), NoPortError after close()."""
        with self._lock:
            if self.closed:
                raise error_for("corvex_reopen", -4)
            result = lib.corvex_reopen(self._number)
            if result:
                detail = open_failure(self._port, self._baud) if result == -8 else ""
                raise error_for("corvex_reopen", result, detail or f"port {self._port}")

    def cancel(self) -> None:
        """Ends the exchange waiting on this reader, from any thread, within
        a millisecond: that call raises Cancelled and the reader stays
        usable. No effect when no call is waiting (corvex_cancel)."""
        if self._finalizer.alive:
            lib.corvex_cancel(self._number)

    def last_error(self) -> ResultCode:
        return reason_of(lib.corvex_last_error(self._number))

    def watch_fd(self, fd: int) -> None:
        with self._lock:
            watched = _args.integer("fd", fd)
            self._check("corvex_watch_fd", lib.corvex_watch_fd(self._number, watched))

    def last_status(self) -> int:
        """The status byte of the last accepted reply, 0 before any
        (corvex_last_status)."""
        with self._lock:
            self._check("corvex_last_status", lib.corvex_last_status(self._number, self._status))
            return int(self._status[0])

    def last_request(self) -> bytes:
        """The last request frame as it went on the line; empty before any
        request and after one that carried a key or a password
        (corvex_last_request)."""
        with self._lock:
            return self._last_frame("corvex_last_request", lib.corvex_last_request)

    def last_reply(self) -> bytes:
        """The last accepted reply frame, decoded: address 1, address 2, L,
        command code, status, data, checksum (corvex_last_reply)."""
        with self._lock:
            return self._last_frame("corvex_last_reply", lib.corvex_last_reply)

    # The call path of every command.

    def _run(self, command: str, *args: Any) -> None:
        """Calls C function `command` with this reader's number and `args`
        (the lock held); raises the result's exception unless it is 0."""
        _empty_signal_pipe()
        result = getattr(lib, command)(self._number, *args)
        if result:
            raise self._failure(command, result)

    def status_only(self, command: str, *args: Any) -> None:
        with self._lock:
            self._run(command, *args)

    def counted(self, command: str, *args: Any) -> bytes:
        """A data reply with its count: `args` are followed by the data
        buffer and the count."""
        with self._lock:
            self._run(command, *args, self._data, self._count)
            data: bytes = ffi.buffer(self._data, self._count[0])[:]
            return data

    def uncounted(self, command: str, *args: Any, length: int | None = None) -> bytes:
        """A reply copied without a count: `length` bytes, or the data
        count of the reply frame itself."""
        with self._lock:
            self._run(command, *args, self._data)
            if length is None:
                self._last_frame("corvex_last_reply", lib.corvex_last_reply)
                length = self._frame[2] - 3
            data: bytes = ffi.buffer(self._data, length)[:]
            return data

    def value(self, command: str, *args: Any) -> int:
        """A call whose result is an answer from 0 on (the card layer's
        presence and waits) and a failure below 0, which it raises."""
        with self._lock:
            _empty_signal_pipe()
            result = int(getattr(lib, command)(self._number, *args))
            if result < 0:
                raise self._failure(command, result)
            return result

    def before_call(self) -> None:
        """Before a call of another library on this reader (the lock held):
        what earlier signals left in the wake-up pipe goes, so that it does
        not end the call's waits."""
        _empty_signal_pipe()

    def failure_inside(self, command: str, detail: str) -> Error:
        """The exception for a call on this reader that failed inside
        `command`, a function of another library over libcorvex (the tag
        functions of libcorvex_ndef), which made it its last: the class its
        result has, told by the reason the library kept for it; `detail`
        says where."""
        reason = reason_of(lib.corvex_last_error(self._number)).name
        return self._failure(command, _RESULT_OF_REASON.get(reason, _LINK_FAILURE), detail)

    def _failure(self, command: str, result: int, detail: str = "") -> Error:
        if result == -6:
            lib.corvex_last_status(self._number, self._status)
            return StatusError(command, int(self._status[0]))
        reason = lib.corvex_last_error(self._number)
        if result == _LINK_FAILURE:
            _empty_signal_pipe()
            _run_signal_handlers()
        return error_for(command, result, detail, reason)

    def _check(self, command: str, result: int) -> None:
        if result:
            raise error_for(command, result)

    def _last_frame(self, command: str, function: Any) -> bytes:
        self._check(command, function(self._number, self._frame, self._frame_length))
        frame: bytes = ffi.buffer(self._frame, self._frame_length[0])[:]
        return frame
