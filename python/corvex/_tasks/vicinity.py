"""ISO 15693 blocks, addressed to a tag by its UID (by default the one the
inventory finds)."""

from __future__ import annotations

from .._args import Bytes, byte, fixed, integer
from .._commands.vicinity import VicinityCommands
from .field import ISO15693, FieldTasks

# Request flags: high data rate, addressed to the UID.
_ADDRESSED = 0x22


class VicinityTasks(FieldTasks, VicinityCommands):
    def vicinity_read(self, block: int, count: int = 1, uid: Bytes | None = None) -> bytes:
        """`count` blocks (1 to 256) from `block` on, of the tag `uid` (8
        bytes as the inventory gives them) or of the one in the field."""
        block = byte("block", block)
        count = integer("count", count)
        if not 1 <= count <= 256:
            raise ValueError(f"count must be from 1 to 256, got {count}")
        with self._lock:
            tag = self._tag(uid)
            return self._on_card(
                ISO15693, lambda: self.iso15693_read(_ADDRESSED, tag, block, count - 1)
            )

    def vicinity_write(self, block: int, data: Bytes, uid: Bytes | None = None) -> None:
        """Writes 4 bytes to `block` of the tag `uid` or of the one in the
        field."""
        block = byte("block", block)
        fixed("data", data, 4)
        with self._lock:
            tag = self._tag(uid)
            self._on_card(ISO15693, lambda: self.iso15693_write(_ADDRESSED, tag, block, data))

    def _tag(self, uid: Bytes | None) -> Bytes:
        if uid is not None:
            fixed("uid", uid, 8)
            return uid
        return self._on_card(ISO15693, self.iso15693_inventory)[1:9]
