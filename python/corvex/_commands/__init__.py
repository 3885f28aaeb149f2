"""The library's commands as methods, one class per section of corvex.h,
put together in Commands (a Reader's `commands`). Each method is the C
function of the same name in snake case without the `rf` prefix (rfM1read:
m1_read, ISO15693Read: iso15693_read), takes the C arguments after icdev as
ints and bytes, returns what the function copies out, and names the C
function in its docstring. Arguments are checked before anything is sent.
The classes keep no state: every call goes through the reader's link."""

from __future__ import annotations

from typing import Any

from .._link import Link

__all__ = ["CommandGroup"]


class CommandGroup:
    """The commands of one section of corvex.h (`SECTION`, its title), on
    one reader."""

    SECTION = ""

    def __init__(self, link: Link) -> None:
        self._link = link

    def _status_only(self, command: str, *args: Any) -> None:
        self._link.status_only(command, *args)

    def _counted(self, command: str, *args: Any) -> bytes:
        return self._link.counted(command, *args)

    def _uncounted(self, command: str, *args: Any, length: int | None = None) -> bytes:
        return self._link.uncounted(command, *args, length=length)
