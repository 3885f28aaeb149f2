"""Bad arguments raise ValueError or TypeError before anything is sent: the
last request on the line stays the one before. Bytes-like arguments other
than bytes are taken as they are."""

from __future__ import annotations

from typing import Any, Callable

import pytest

import corvex
from conftest import KEY

UID = bytes.fromhex("78563412000104e0")
APDU = bytes.fromhex("0084000008")

# (method, arguments, exception)
BAD: list[tuple[str, tuple[Any, ...], type[Exception]]] = [
    ("m1_authentication2", (0x60, 4, KEY[:5]), ValueError),
    ("m1_authentication2", (0x60, 4, KEY.hex()), TypeError),
    ("m1_read", (256,), ValueError),
    ("m1_read", (-1,), ValueError),
    ("m1_read", ("4",), TypeError),
    ("m1_read", (True,), TypeError),
    ("m1_write", (4, bytes(15)), ValueError),
    ("m1_write", (4, list(range(16))), TypeError),
    ("download_key", (0x60, bytes(95)), ValueError),
    ("select", (bytes(253),), ValueError),
    ("cos_command", (bytes(253),), ValueError),
    ("sam_cos2", (0, bytes(252)), ValueError),
    ("type_b_cos", (0, bytes(252)), ValueError),
    ("iso15693_read", (0x22, UID[:7], 0, 0), ValueError),
    ("ntag_password_auth", (b"abc",), ValueError),
    ("antenna_sta", (1.0,), TypeError),
    ("read_block", (4, KEY, "C"), ValueError),
    ("read_block", (4, KEY[:5]), ValueError),
    ("read_block", (300, KEY), ValueError),
    ("write_block", (4, bytes(17), KEY), ValueError),
    ("write_value", (5, 2**31, KEY), ValueError),
    ("increment", (5, -1, KEY), ValueError),
    ("apdu", (bytes(253),), ValueError),
    ("apdu", (APDU[:3],), ValueError),
    ("apdu", (APDU, "C"), ValueError),
    ("read_pages", (5, 4), ValueError),
    ("write_page", (4, b"abc"), ValueError),
    ("vicinity_read", (0, 0), ValueError),
    ("vicinity_read", (0, 257), ValueError),
    ("vicinity_read", (0, 1, UID[:4]), ValueError),
    ("vicinity_write", (7, b"abc"), ValueError),
]


def test_bad_arguments_are_refused_before_anything_is_sent(
    reader: Callable[..., corvex.Reader]
) -> None:
    r = reader()
    for name, args, error in BAD:
        r.beep(1)
        before = r.last_request()
        with pytest.raises(error):
            getattr(r, name)(*args)
        assert r.last_request() == before, name


def test_reader_arguments_are_checked(reader: Callable[..., corvex.Reader]) -> None:
    port = reader().port
    with pytest.raises(TypeError):
        corvex.Reader(port, baud="19200")  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        corvex.Reader(5)  # type: ignore[arg-type]


def test_bytearray_and_memoryview_are_taken_in_place(reader: Callable[..., corvex.Reader]) -> None:
    r = reader()
    key = bytearray(KEY)
    r.write_block(4, memoryview(bytes(range(16))), key)
    assert r.read_block(4, key) == bytes(range(16))
    with pytest.raises(TypeError):
        r.m1_write(4, memoryview(bytes(32))[::2])  # not contiguous
