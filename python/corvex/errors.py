"""Exceptions: one class per result code of libcorvex.

Every failed call raises a subclass of `Error` whose message names the C
function, the result code's name and number and the header's description of
it, and says what the `corvex` tool says of the same failure, e.g.
``rfM1read: CORVEX_ERR_STATUS (-6): the reader reported a failure (status
byte); status byte 03 (denied: not authenticated for this block or page, or
it is read-only or locked)``. The names and descriptions come from the
header's tables: CORVEX_RESULT_CODES, CORVEX_STATUS_BYTES for the reader's
status byte. A link failure (-7) also says why, from the library's reason
for it (corvex_last_error, the CORVEX_REASON_CODES table), and is raised as
Cancelled, TimedOut, Interrupted or DeviceGone where that reason is one of
theirs. A port that cannot be opened is named with what stands in the way (see
_port_check). Bad arguments never reach the library: they raise ValueError
or TypeError before anything is sent.
"""

from __future__ import annotations

from typing import Any

from ._binding import HEADER
from ._header import ResultCode

__all__ = [
    "Cancelled",
    "CloseError",
    "DeviceGone",
    "Error",
    "Interrupted",
    "LinkError",
    "NoCardError",
    "NoPortError",
    "OpenError",
    "ParameterError",
    "ReplyLengthError",
    "StatusError",
    "TimedOut",
    "error_for",
    "reason_of",
    "status_text",
]

_CODES = {c.value: c for c in HEADER.result_codes}
_REASONS = {
    int(value): ResultCode(str(name), int(value), str(text))
    for name, value, text in HEADER.tables["CORVEX_REASON_CODES"]
}
_STATUS_BYTES = {int(value): str(text) for _, value, text in HEADER.tables["CORVEX_STATUS_BYTES"]}


def status_text(status: int) -> str:
    """``status byte 02 (authentication failed: ...)``: the byte and what the
    reader means by it, as the header's CORVEX_STATUS_BYTES table says."""
    meaning = _STATUS_BYTES.get(status, "not one the reader documents")
    return f"status byte {status:02x} ({meaning})"


def reason_of(value: int) -> ResultCode:
    """The header's row (name, value, text) for a CORVEX_REASON_* value."""
    return _REASONS.get(value) or ResultCode("CORVEX_REASON_UNKNOWN", value, "unknown reason")


class Error(Exception):
    """A libcorvex call failed; `code` is its result code, `command` the
    C function that returned it, `reason` the library's reason for a link
    failure (a header row: name, value, text), else None."""

    CODE = 0

    def __init__(
        self, command: str, code: int | None = None, detail: str = "", reason: int = 0
    ) -> None:
        self.command = command
        self.code = self.CODE if code is None else code
        self.reason = reason_of(reason) if reason else None
        known = _CODES.get(self.code)
        name, text = (known.name, known.text) if known else ("result", "unknown")
        message = f"{command}: {name} ({self.code}): {text}"
        why = [self.reason.text] if self.reason else []
        super().__init__("; ".join([message, *why, *([detail] if detail else [])]))
        self._detail = detail

    def __reduce__(self) -> tuple[Any, ...]:
        reason = self.reason.value if self.reason else 0
        return (type(self)._rebuild, (self.command, self.code, self._detail, reason))

    @classmethod
    def _rebuild(cls, command: str, code: int, detail: str, reason: int) -> Error:
        error = cls.__new__(cls)
        Error.__init__(error, command, code, detail, reason)
        return error


class CloseError(Error):
    """Closing the port failed (CORVEX_CLOSE_FAILED)."""

    CODE = 1


class ParameterError(Error):
    """The library refused an argument: a line speed it has no code for, or
    a request too large for one frame; nothing was sent (CORVEX_ERR_PARAM)."""

    CODE = -2


class NoPortError(Error):
    """The reader is closed; nothing was sent (CORVEX_ERR_NO_PORT)."""

    CODE = -4


class ReplyLengthError(Error):
    """The reply carried the wrong number of data bytes for the command
    (CORVEX_ERR_REPLY_LENGTH)."""

    CODE = -5


class StatusError(Error):
    """The reader answered with a status byte other than 0, kept in
    `status` (CORVEX_ERR_STATUS)."""

    CODE = -6

    def __init__(self, command: str, status: int) -> None:
        super().__init__(command, detail=status_text(status))
        self.status = status

    def __reduce__(self) -> tuple[Any, ...]:
        return (StatusError, (self.command, self.status))


class LinkError(Error):
    """The exchange failed on the line: write, time-out, a vanished device
    or a reply frame that failed its tests (CORVEX_ERR_LINK)."""

    CODE = -7


class Cancelled(LinkError):
    """The exchange was ended by Reader.cancel() or Reader.close() from
    another thread (CORVEX_ERR_LINK, CORVEX_REASON_CANCELLED)."""


class TimedOut(LinkError, TimeoutError):
    """No reply came within the library's wait (CORVEX_ERR_LINK,
    CORVEX_REASON_TIMED_OUT); also a TimeoutError."""


class DeviceGone(LinkError):
    """The reader's device went away: unplugged, or the far end closed
    (CORVEX_ERR_LINK, CORVEX_REASON_DEVICE_GONE). Reader.reopen() brings the
    reader back once the device is there again."""


class Interrupted(LinkError):
    """A signal ended the wait and its handler raised nothing
    (CORVEX_ERR_LINK, CORVEX_REASON_INTERRUPTED); Ctrl-C raises
    KeyboardInterrupt instead."""


class OpenError(Error):
    """Opening or configuring the port failed, the port is held elsewhere,
    or the reader did not accept the line speed (CORVEX_ERR_OPEN)."""

    CODE = -8


class NoCardError(Error):
    """The card asked for did not answer: it left the field, or another
    card answered in its place (CORVEX_ERR_NO_CARD)."""

    CODE = -9


_BY_CODE: dict[int, type[Error]] = {
    cls.CODE: cls
    for cls in (
        CloseError,
        ParameterError,
        NoPortError,
        ReplyLengthError,
        LinkError,
        OpenError,
        NoCardError,
    )
}
_BY_LINK_REASON: dict[str, type[Error]] = {
    "CORVEX_REASON_CANCELLED": Cancelled,
    "CORVEX_REASON_TIMED_OUT": TimedOut,
    "CORVEX_REASON_INTERRUPTED": Interrupted,
    "CORVEX_REASON_DEVICE_GONE": DeviceGone,
}


def error_for(command: str, code: int, detail: str = "", reason: int = 0) -> Error:
    """The exception for result `code` of `command` with the library's
    `reason` for it (not for -6, which needs the status byte: raise
    StatusError). Only a link failure carries its reason in the message."""
    if code != LinkError.CODE:
        return _BY_CODE.get(code, Error)(command, code, detail)
    cls = _BY_LINK_REASON.get(reason_of(reason).name, LinkError)
    return cls(command, code, detail, reason)
