"""Argument checks, run before anything is sent.

A number that travels as one byte must be an int from 0 to 255; byte
strings must be bytes-like (bytes, bytearray, memoryview) of the length the
command carries. Wrong types raise TypeError, wrong values ValueError; the
messages name the argument, never its content (it may be a key).
"""

from __future__ import annotations

from typing import Any, Union

from ._binding import HEADER, ffi

Bytes = Union[bytes, bytearray, memoryview]
"""What every byte-string argument accepts."""

MAX_PAYLOAD = int(HEADER.constants["CORVEX_MAX_PAYLOAD"])
"""The largest request payload one frame can describe."""

__all__ = ["MAX_PAYLOAD", "Bytes", "byte", "fixed", "up_to", "integer"]


def integer(name: str, value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return value


def byte(name: str, value: object) -> int:
    number = integer(name, value)
    if not 0 <= number <= 0xFF:
        raise ValueError(f"{name} must be a byte (0 to 255), got {number}")
    return number


def _sized(name: str, value: object) -> tuple[Any, int]:
    """The argument as cffi takes it for a `const unsigned char *`, and its
    length. Mutable buffers are passed in place, not copied: a key held in
    a bytearray can be wiped by its owner afterwards."""
    if isinstance(value, bytes):
        return value, len(value)
    if not isinstance(value, (bytearray, memoryview)):
        raise TypeError(f"{name} must be bytes, not {type(value).__name__}")
    view = memoryview(value)
    if not view.c_contiguous:
        raise TypeError(f"{name} must be a contiguous buffer")
    return ffi.from_buffer("unsigned char[]", value), view.nbytes


def fixed(name: str, value: object, length: int) -> Any:
    data, size = _sized(name, value)
    if size != length:
        raise ValueError(f"{name} must be {length} bytes, got {size}")
    return data


def up_to(name: str, value: object, most: int, least: int = 0) -> tuple[Any, int]:
    """A byte string of `least` to `most` bytes, and its length."""
    data, size = _sized(name, value)
    if not least <= size <= most:
        raise ValueError(f"{name} must be {least} to {most} bytes, got {size}")
    return data, size
