"""corvex.Reader: one reader on one serial port or network address, the
cards it finds, and every command of the library under `commands`."""

from __future__ import annotations

import os
from typing import Any

from ._binding import HEADER, ffi
from ._commands.all import Commands
from ._header import ResultCode
from ._link import Link
from ._port_check import port_holder
from .cards import Card, Probe, card_of

__all__ = ["Reader"]

_MAX_CARDS = int(HEADER.constants["CORVEX_MAX_CARDS"])


class Reader:
    """A card reader on a serial port or on the network, opened by
    `Reader(port, baud)` (corvex_open).

    `port` is a serial device's path, tcp://HOST:PORT (a serial server
    relaying raw bytes) or rfc2217://HOST:PORT (a Telnet server with the
    COM-PORT option, whose far port is set to `baud` too); it defaults to
    $CORVEX_PORT, else /dev/ttyUSB0; `baud` to 19200.
    Raises OpenError when the port cannot be opened or configured, is held
    by another Reader or process, or the reader does not answer;
    ParameterError for a line speed the reader has no code for. A Reader is
    a context manager and is closed on exit, by close(), or when it is
    garbage collected. Calls on one Reader from several threads take turns;
    Readers on different ports work at once from different threads. Every
    failure raises a corvex.Error subclass.

    scan() gives the cards in the field and the SAM slot, each an object of
    its family with its own operations (corvex.cards); wait_for_card()
    waits for one. `commands` has every command function of the library as
    a method (corvex._commands: rfM1read is commands.m1_read).
    """

    SECTION = "Several readers in one process"

    commands: Commands
    _link: Link
    _active: Card | None

    def __init__(self, port: str | os.PathLike[str] | None = None, baud: int = 19200) -> None:
        """Opens the reader (corvex_open)."""
        self._link = Link(port, baud)
        self.commands = Commands(self._link)
        # The card last activated, whose operations need no activation
        # first (None: none is known to be).
        self._active = None

    @classmethod
    def open_fd(cls, fd: int, baud: int = 19200, set_speed: bool = False) -> Reader:
        """The reader on a descriptor the program opened: a terminal (set to
        `baud`, 8N1, as Reader() sets a port) or a connected stream socket
        (left as it is; bytes unchanged, as over tcp://). The reader is told
        its line speed only with `set_speed`. The descriptor is the
        reader's from then on and close() closes it: pass a socket's
        detach(), not its fileno() (corvex_open_fd)."""
        reader = cls.__new__(cls)
        reader._link = Link.adopt(fd, baud, set_speed)
        reader.commands = Commands(reader._link)
        reader._active = None
        return reader

    @property
    def number(self) -> int:
        """The reader number the library handed out (the C calls' icdev)."""
        return self._link.number

    @property
    def port(self) -> str:
        return self._link.port

    @property
    def baud(self) -> int:
        return self._link.baud

    @property
    def closed(self) -> bool:
        return self._link.closed

    def close(self) -> None:
        """Closes the reader (corvex_close); a call waiting on it in another
        thread ends with Cancelled first. Closing again does nothing. Later
        calls raise NoPortError. Raises CloseError when close failed."""
        self._link.close()

    @staticmethod
    def port_holder(port: str | os.PathLike[str]) -> tuple[int, str] | None:
        """The process holding the lock of the device `port` leads to, as
        (pid, name): pcscd serving it as a PC/SC reader, another program, or
        another Reader; None when none holds it (corvex_port_holder). An
        OpenError names it, and says how to free the port."""
        return port_holder(os.fsdecode(port))

    def reopen(self) -> None:
        """Opens the port again by the name and speed the Reader was opened
        with, under the same reader number, for a device that went away
        (DeviceGone) and came back, perhaps behind the same stable name
        (/dev/serial/by-id/...) (corvex_reopen). One attempt, no retries:
        raises OpenError while the device is still away, and until a
        reopen succeeds every call raises NoPortError. The cards found
        before are stale: scan() again."""
        with self._link.lock:
            self._active = None
            self._link.reopen()

    def cancel(self) -> None:
        """Ends the exchange or the wait in progress on this reader, from any
        thread, within a millisecond: that call raises Cancelled and the
        reader stays usable. No effect when nothing waits (corvex_cancel)."""
        self._link.cancel()

    def last_status(self) -> int:
        """The status byte of the last accepted reply, 0 before any
        (corvex_last_status)."""
        return self._link.last_status()

    def last_request(self) -> bytes:
        """The last request frame as it went on the line; empty before any
        request and after one that carried a key or a password
        (corvex_last_request)."""
        return self._link.last_request()

    def last_reply(self) -> bytes:
        """The last accepted reply frame, decoded: address 1, address 2, L,
        command code, status, data, checksum (corvex_last_reply)."""
        return self._link.last_reply()

    def last_error(self) -> ResultCode:
        """Why this thread's last call on the reader failed: the header's
        CORVEX_REASON_* row (name, value, text), CORVEX_REASON_NONE after a
        success (corvex_last_error)."""
        return self._link.last_error()

    def watch_fd(self, fd: int) -> None:
        """Has every wait of this reader end, as a cancel would, while
        descriptor `fd` is readable; -1 stops watching. The reader watches
        Python's signal wake-up pipe already where it could set one up
        (corvex_watch_fd)."""
        self._link.watch_fd(fd)

    def scan(self, probes: int = Probe.ALL) -> list[Card]:
        """The cards the card layer finds in the field and the SAM slot with
        `probes` (Probe bits; by default every family), in its order
        (corvex_scan). The card of a scan of one probe is left activated;
        each card activates itself for its operations anyway."""
        cards = ffi.new("struct corvex_card[]", _MAX_CARDS)
        found = ffi.new("size_t *")
        with self._link.lock:
            self._active = None
            self._link.status_only("corvex_scan", cards, _MAX_CARDS, found, probes)
            result = [card_of(self, cards + i) for i in range(min(found[0], _MAX_CARDS))]
            if len(result) == 1 and bin(probes).count("1") == 1:
                self._active = result[0]
        return result

    def wait_for_card(self, timeout: float | None = None, probes: int = Probe.FIELD) -> Card | None:
        """Waits for a card that `probes` finds (by default any card in the
        field) and returns it, activated; None when `timeout` seconds passed
        first (None: no limit). Polls every CORVEX_WAIT_PERIOD_MS
        (corvex_wait_card); cancel() from another thread ends the wait
        (Cancelled), and so does Ctrl-C (KeyboardInterrupt)."""
        milliseconds = -1 if timeout is None else max(0, int(timeout * 1000))
        arrived = ffi.new("struct corvex_card *")
        with self._link.lock:
            self._active = None
            if not self._link.value("corvex_wait_card", ffi.NULL, milliseconds, arrived, probes):
                return None
            card = card_of(self, arrived)
            self._active = card
            return card

    def __enter__(self) -> Any:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<corvex.Reader {self.number} {self.port} {self.baud} baud, {state}>"

