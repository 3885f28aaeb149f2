"""ISO 15693 vicinity cards. `uid` is the tag's 8-byte UID in the order
the inventory returns it (least significant byte first); `mode` is the
request flags byte."""

from __future__ import annotations

from typing import Any

from .._args import Bytes, byte, fixed
from . import CommandGroup


def _uid(uid: Bytes) -> Any:
    return fixed("uid", uid, 8)


class VicinityCommands(CommandGroup):
    """ISO 15693 vicinity cards."""

    SECTION = "ISO 15693 vicinity cards"

    def iso15693_inventory(self) -> bytes:
        """Inventory: the flags byte, then the UID (ISO15693Inventory,
        0x70)."""
        return self._counted("ISO15693Inventory")

    def iso15693_stay_quiet(self, uid: Bytes) -> None:
        """Stay quiet (ISO15693StayQuiet, 0x71)."""
        self._status_only("ISO15693StayQuiet", _uid(uid))

    def iso15693_select(self, uid: Bytes) -> None:
        """Select (ISO15693Select, 0x72)."""
        self._status_only("ISO15693Select", _uid(uid))

    def iso15693_reset_to_ready(self, mode: int, uid: Bytes) -> None:
        """Reset to ready (ISO15693ResetToReady, 0x73)."""
        self._status_only("ISO15693ResetToReady", byte("mode", mode), _uid(uid))

    def iso15693_read(self, mode: int, uid: Bytes, block: int, number: int) -> bytes:
        """Reads blocks `block` to `block` + `number` (the count less one,
        as ISO 15693 codes it) (ISO15693Read, 0x74)."""
        return self._counted(
            "ISO15693Read",
            byte("mode", mode),
            _uid(uid),
            byte("block", block),
            byte("number", number),
        )

    def iso15693_write(self, mode: int, uid: Bytes, block: int, data: Bytes) -> None:
        """Writes 4 bytes to a block (ISO15693Write, 0x75)."""
        self._status_only(
            "ISO15693Write",
            byte("mode", mode),
            _uid(uid),
            byte("block", block),
            fixed("data", data, 4),
        )

    def iso15693_lock_block(self, mode: int, uid: Bytes, block: int) -> None:
        """Locks a block (ISO15693LockBlock, 0x76)."""
        self._status_only("ISO15693LockBlock", byte("mode", mode), _uid(uid), byte("block", block))

    def iso15693_write_afi(self, mode: int, uid: Bytes, afi: int) -> None:
        """Writes the AFI (ISO15693WriteAFI, 0x77)."""
        self._status_only("ISO15693WriteAFI", byte("mode", mode), _uid(uid), byte("afi", afi))

    def iso15693_lock_afi(self, mode: int, uid: Bytes) -> None:
        """Locks the AFI (ISO15693LockAFI, 0x78)."""
        self._status_only("ISO15693LockAFI", byte("mode", mode), _uid(uid))

    def iso15693_write_dsfid(self, mode: int, uid: Bytes, dsfid: int) -> None:
        """Writes the DSFID (ISO15693WriteDSFID, 0x79)."""
        self._status_only("ISO15693WriteDSFID", byte("mode", mode), _uid(uid), byte("dsfid", dsfid))

    def iso15693_lock_dsfid(self, mode: int, uid: Bytes) -> None:
        """Locks the DSFID (ISO15693LockDSFID, 0x7A)."""
        self._status_only("ISO15693LockDSFID", byte("mode", mode), _uid(uid))

    def iso15693_get_system_information(self, mode: int, uid: Bytes) -> bytes:
        """Get system information (ISO15693GetSystemInformation, 0x7B)."""
        return self._counted("ISO15693GetSystemInformation", byte("mode", mode), _uid(uid))

    def iso15693_get_block_security(self, mode: int, uid: Bytes, block: int, number: int) -> bytes:
        """Security status of blocks `block` to `block` + `number`
        (ISO15693GetBlockSecurity, 0x7C)."""
        return self._counted(
            "ISO15693GetBlockSecurity",
            byte("mode", mode),
            _uid(uid),
            byte("block", block),
            byte("number", number),
        )

    def iso15693_set_eas_icode(self, mode: int, uid: Bytes) -> None:
        """Sets EAS on an ICODE tag (ISO15693SetEasIcode, 0x7D)."""
        self._status_only("ISO15693SetEasIcode", byte("mode", mode), _uid(uid))

    def iso15693_reset_eas_icode(self, mode: int, uid: Bytes) -> None:
        """Resets EAS on an ICODE tag (ISO15693ResetEasIcode, 0x7E)."""
        self._status_only("ISO15693ResetEasIcode", byte("mode", mode), _uid(uid))

    def iso15693_lock_eas_icode(self, mode: int, uid: Bytes) -> None:
        """Locks EAS on an ICODE tag (ISO15693LockEasIcode, 0x7F)."""
        self._status_only("ISO15693LockEasIcode", byte("mode", mode), _uid(uid))

    def iso15693_eas_alarm_icode(self, mode: int, uid: Bytes) -> bytes:
        """EAS alarm of an ICODE tag (ISO15693EasAlarmIcode, 0x80)."""
        return self._counted("ISO15693EasAlarmIcode", byte("mode", mode), _uid(uid))
