"""Ultralight and NTAG pages: FAST_READ and WRITE, the card selected first
when it is not."""

from __future__ import annotations

from .._args import Bytes, byte, fixed
from .._commands.ultralight import UltralightCommands
from .field import TYPE_A, FieldTasks


class PageTasks(FieldTasks, UltralightCommands):
    def read_pages(self, first: int, last: int | None = None) -> bytes:
        """Pages `first` to `last` (default: `first`), 4 bytes each."""
        start = byte("first", first)
        end = start if last is None else byte("last", last)
        if end < start:
            raise ValueError(f"last ({end}) must not come before first ({start})")
        return self._on_card(TYPE_A, lambda: self.ntag_fast_read(start, end), self.ul_select)

    def write_page(self, page: int, data: Bytes) -> None:
        """Writes 4 bytes to `page`."""
        page = byte("page", page)
        fixed("data", data, 4)
        self._on_card(TYPE_A, lambda: self.ul_write(page, data), self.ul_select)
