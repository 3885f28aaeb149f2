"""ISO 14443B, ST SRI, FeliCa and name cards."""

from __future__ import annotations

from .._args import MAX_PAYLOAD, Bytes, byte, fixed, up_to
from . import CommandGroup


class TypeBCommands(CommandGroup):
    """ISO 14443B, ST SRI, FeliCa and name cards."""

    SECTION = "ISO 14443B, ST SRI, FeliCa and name cards"

    def atqb(self, mode: int) -> bytes:
        """Requests a Type B card; returns the ATQB (rfAtqb, 0x3B)."""
        return self._counted("rfAtqb", byte("mode", mode))

    def attrib(self, pupi: Bytes, param: int) -> None:
        """ATTRIB for the card with the 4-byte PUPI (rfAttrib, 0x55)."""
        self._status_only("rfAttrib", fixed("pupi", pupi, 4), byte("param", param))

    def hltb(self, pupi: Bytes) -> None:
        """HLTB for the card with the 4-byte PUPI (rfHltb, 0x3D)."""
        self._status_only("rfHltb", fixed("pupi", pupi, 4))

    def type_b_cos(self, param: int, apdu: Bytes) -> bytes:
        """Sends one APDU (up to 251 bytes) to the Type B card behind the
        byte `param`; returns the response APDU (rfTypeBCos, 0x3C)."""
        data, size = up_to("apdu", apdu, MAX_PAYLOAD - 1)
        return self._counted("rfTypeBCos", byte("param", param), data, size)

    def st_select(self) -> int:
        """Selects an ST SRI card; returns its chip id (rfStSelect, 0x60)."""
        return self._uncounted("rfStSelect", length=1)[0]

    def st_completion(self) -> None:
        """Puts the selected ST SRI card to rest (rfStCompletion, 0x61)."""
        self._status_only("rfStCompletion")

    def srix4k_read_block(self, block: int) -> bytes:
        """Reads an SRIX4K block (rfSrix4kReadBlock, 0x65)."""
        return self._counted("rfSrix4kReadBlock", byte("block", block))

    def srix4k_write_block(self, block: int, data: Bytes) -> None:
        """Writes 4 bytes to an SRIX4K block (rfSrix4kWriteBlock, 0x66)."""
        self._status_only("rfSrix4kWriteBlock", byte("block", block), fixed("data", data, 4))

    def srix4k_get_uid(self) -> bytes:
        """The UID of an SRIX4K card (rfSrix4kGetUid, 0x68)."""
        return self._counted("rfSrix4kGetUid")

    def srix4k_write_lock_reg(self, lock_reg: int) -> None:
        """Writes the SRIX4K lock register byte (rfSrix4kWriteLockReg,
        0x69)."""
        self._status_only("rfSrix4kWriteLockReg", byte("lock_reg", lock_reg))

    def sri512_write_lock_reg(self, lock_reg: Bytes) -> None:
        """Writes the 4 SRI512 lock register bytes (rfSri512WriteLockReg,
        0x6C)."""
        self._status_only("rfSri512WriteLockReg", fixed("lock_reg", lock_reg, 4))

    def get_name_card_uid(self, param: int) -> bytes:
        """The UID of a name card (rfGetNameCardUid, 0x82)."""
        return self._counted("rfGetNameCardUid", byte("param", param))

    def felica_get_uid(self) -> bytes:
        """The IDm of a FeliCa card (rfFelicaGetUid, 0x81)."""
        return self._counted("rfFelicaGetUid")
