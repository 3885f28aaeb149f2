"""MIFARE Classic blocks and value blocks with a key: each task
authenticates the block's sector and then does its one command, activating
the card (request, anticollision, select) when it is not active."""

from __future__ import annotations

from typing import Callable, TypeVar

from .._args import Bytes, byte, fixed, integer
from .._commands.classic import ClassicCommands
from .field import TYPE_A, FieldTasks

T = TypeVar("T")

_KEY_MODES = {"A": 0x60, "B": 0x61}


def _key_mode(key_type: object) -> int:
    if not isinstance(key_type, str):
        raise TypeError(f"key_type must be 'A' or 'B', not {type(key_type).__name__}")
    if key_type.upper() not in _KEY_MODES:
        raise ValueError(f"key_type must be 'A' or 'B', got {key_type!r}")
    return _KEY_MODES[key_type.upper()]


def _value(name: str, value: object, least: int) -> bytes:
    number = integer(name, value)
    if not least <= number < 2**31:
        raise ValueError(f"{name} must be from {least} to {2**31 - 1}, got {number}")
    return number.to_bytes(4, "little", signed=True)


class ClassicTasks(FieldTasks, ClassicCommands):
    def read_block(self, block: int, key: Bytes, key_type: str = "A") -> bytes:
        """The 16 bytes of `block`, read after authenticating its sector
        with the 6-byte `key` as key A or key B."""
        return self._with_key(block, key, key_type, lambda: self.m1_read(block))

    def write_block(self, block: int, data: Bytes, key: Bytes, key_type: str = "A") -> None:
        """Writes 16 bytes to `block` after authenticating its sector."""
        fixed("data", data, 16)
        self._with_key(block, key, key_type, lambda: self.m1_write(block, data))

    def read_value(self, block: int, key: Bytes, key_type: str = "A") -> int:
        """The signed 32-bit value of value block `block`."""
        raw = self._with_key(block, key, key_type, lambda: self.m1_read_val(block))
        return int.from_bytes(raw, "little", signed=True)

    def write_value(self, block: int, value: int, key: Bytes, key_type: str = "A") -> None:
        """Makes `block` a value block holding the signed 32-bit `value`."""
        raw = _value("value", value, -(2**31))
        self._with_key(block, key, key_type, lambda: self.m1_init_val(block, raw))

    def increment(self, block: int, amount: int, key: Bytes, key_type: str = "A") -> None:
        """Adds `amount` (0 to 2**31 - 1) to value block `block`; the
        reader stores the result in the block."""
        raw = _value("amount", amount, 0)
        self._with_key(block, key, key_type, lambda: self.m1_increment(block, raw))

    def decrement(self, block: int, amount: int, key: Bytes, key_type: str = "A") -> None:
        """Subtracts `amount` (0 to 2**31 - 1) from value block `block`."""
        raw = _value("amount", amount, 0)
        self._with_key(block, key, key_type, lambda: self.m1_decrement(block, raw))

    def _with_key(self, block: int, key: Bytes, key_type: str, operation: Callable[[], T]) -> T:
        block = byte("block", block)
        fixed("key", key, 6)
        mode = _key_mode(key_type)
        with self._lock:
            self._on_card(
                TYPE_A,
                lambda: self.m1_authentication2(mode, block, key),
                self._activate_type_a,
            )
            return operation()

    def _activate_type_a(self) -> None:
        self.request(0x52)
        self.select(self.anticoll())
