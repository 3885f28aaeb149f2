"""MIFARE Ultralight and NTAG: select, page writes, fast reads, version,
counter, password and signature."""

from __future__ import annotations

from .._args import Bytes, byte, fixed
from . import CommandGroup


class UltralightCommands(CommandGroup):
    """MIFARE Ultralight and NTAG."""

    SECTION = "MIFARE Ultralight and NTAG"

    def ul_select(self) -> bytes:
        """Selects an Ultralight or NTAG card; returns its UID (rfULSelect,
        0x33)."""
        return self._counted("rfULSelect")

    def ul_write(self, page: int, data: Bytes) -> None:
        """Writes 4 bytes to a page (rfULWrite, 0x35)."""
        self._status_only("rfULWrite", byte("page", page), fixed("data", data, 4))

    def nfc_select_sector(self, sector: int) -> None:
        """SECTOR_SELECT (rfNFCSelectSector, 0x86)."""
        self._status_only("rfNFCSelectSector", byte("sector", sector))

    def ntag_get_version(self) -> bytes:
        """GET_VERSION (rfNtagGetVersion, 0x87)."""
        return self._counted("rfNtagGetVersion")

    def ntag_fast_read(self, start_page: int, end_page: int) -> bytes:
        """FAST_READ of pages `start_page` to `end_page` (rfNtagFastRead,
        0x88)."""
        return self._counted(
            "rfNtagFastRead", byte("start_page", start_page), byte("end_page", end_page)
        )

    def ntag_read_cnt(self) -> bytes:
        """READ_CNT: the NFC counter (rfNtagReadCNT, 0x89)."""
        return self._counted("rfNtagReadCNT")

    def ntag_password_auth(self, password: Bytes) -> bytes:
        """PWD_AUTH with the 4-byte password; returns the PACK
        (rfNtagPasswordAuth, 0x8A)."""
        return self._counted("rfNtagPasswordAuth", fixed("password", password, 4))

    def ntag_read_signature(self) -> bytes:
        """READ_SIG (rfNtagReadSignature, 0x8B)."""
        return self._counted("rfNtagReadSignature")
