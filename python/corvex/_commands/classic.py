"""ISO 14443A activation and MIFARE Classic: request, anticollision,
select, halt, authentication, key loading, block and sector reads and
writes, value blocks."""

from __future__ import annotations

from .._args import MAX_PAYLOAD, Bytes, byte, fixed, up_to
from . import CommandGroup


class ClassicCommands(CommandGroup):
    """ISO 14443A activation and MIFARE Classic."""

    SECTION = "ISO 14443A activation and MIFARE Classic"

    def request(self, mode: int) -> bytes:
        """Requests a Type A card: mode 0x26 (REQA) or 0x52 (WUPA); returns
        the ATQA (rfRequest, 0x46)."""
        return self._uncounted("rfRequest", byte("mode", mode), length=2)

    def anticoll(self) -> bytes:
        """Anticollision; returns the UID. The library always sends 0x04
        (rfAnticoll, 0x47)."""
        return self._counted("rfAnticoll", 0)

    def select(self, uid: Bytes) -> bytes:
        """Selects the card with this UID; returns the SAK (rfSelect, 0x48)."""
        data, size = up_to("uid", uid, MAX_PAYLOAD)
        return self._uncounted("rfSelect", data, size, length=1)

    def halt(self) -> None:
        """Halts the active card (rfHalt, 0x29)."""
        self._status_only("rfHalt")

    def m1_authentication1(self, mode: int, block: int) -> None:
        """Authenticates `block`'s sector with a key of the 0x2A bank
        (rfM1Authentication1, 0x49)."""
        self._status_only("rfM1Authentication1", byte("mode", mode), byte("block", block))

    def m1_authentication2(self, mode: int, block: int, key: Bytes) -> None:
        """Authenticates `block`'s sector with the 6-byte `key`: mode 0x60
        key A, 0x61 key B (rfM1Authentication2, 0x4A)."""
        self._status_only(
            "rfM1Authentication2", byte("mode", mode), byte("block", block), fixed("key", key, 6)
        )

    def m1_authentication3(self, mode: int, block: int) -> None:
        """Authenticates `block`'s sector with the key pair of 0x83
        (rfM1Authentication3, 0x84)."""
        self._status_only("rfM1Authentication3", byte("mode", mode), byte("block", block))

    def download_key(self, mode: int, keys: Bytes) -> None:
        """Loads 96 key bytes into the reader (rfDownloadKey, 0x2A)."""
        self._status_only("rfDownloadKey", byte("mode", mode), fixed("keys", keys, 96))

    def download_key2(self, mode: int, keys: Bytes) -> None:
        """Loads 12 key bytes into the reader (rfDownloadKey2, 0x83)."""
        self._status_only("rfDownloadKey2", byte("mode", mode), fixed("keys", keys, 12))

    def m1_read(self, block: int) -> bytes:
        """Reads a block: 16 bytes (rfM1read, 0x4B)."""
        return self._counted("rfM1read", byte("block", block))

    def m1_read_sector(self, sector: int) -> bytes:
        """Reads a sector: 48 bytes (rfM1readSector, 0x22)."""
        return self._counted("rfM1readSector", byte("sector", sector))

    def m1_write(self, block: int, data: Bytes) -> None:
        """Writes 16 bytes to a block (rfM1Write, 0x4C)."""
        self._status_only("rfM1Write", byte("block", block), fixed("data", data, 16))

    def m1_write_sector(self, sector: int, data: Bytes) -> None:
        """Writes 48 bytes to a sector (rfM1WriteSector, 0x4C)."""
        self._status_only("rfM1WriteSector", byte("sector", sector), fixed("data", data, 48))

    def m1_init_val(self, block: int, value: Bytes) -> None:
        """Makes a block a value block holding the 4 `value` bytes
        (rfM1InitVal, 0x4D)."""
        self._status_only("rfM1InitVal", byte("block", block), fixed("value", value, 4))

    def m1_read_val(self, block: int) -> bytes:
        """Reads a value block's 4 value bytes (rfM1ReadVal, 0x4E)."""
        return self._uncounted("rfM1ReadVal", byte("block", block), length=4)

    def m1_decrement(self, block: int, value: Bytes) -> None:
        """Decrements a value block by the 4 `value` bytes (rfM1Decrement,
        0x4F)."""
        self._status_only("rfM1Decrement", byte("block", block), fixed("value", value, 4))

    def m1_increment(self, block: int, value: Bytes) -> None:
        """Increments a value block by the 4 `value` bytes (rfM1Increment,
        0x50)."""
        self._status_only("rfM1Increment", byte("block", block), fixed("value", value, 4))

    def m1_restore(self, block: int) -> None:
        """Loads a value block into the transfer buffer (rfM1Restore, 0x51)."""
        self._status_only("rfM1Restore", byte("block", block))

    def m1_transfer(self, block: int) -> None:
        """Writes the transfer buffer into a block (rfM1Transfer, 0x52)."""
        self._status_only("rfM1Transfer", byte("block", block))
