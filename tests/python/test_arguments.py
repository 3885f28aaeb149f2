"""Bad arguments raise ValueError or TypeError before anything is sent: the
last request on the line stays the one before. Bytes-like arguments other
than bytes are taken as they are."""

from __future__ import annotations

from typing import Any, Callable

import pytest

import corvex
from conftest import EVERY_CARD, KEY
from corvex import Probe

UID = bytes.fromhex("78563412000104e0")
APDU = bytes.fromhex("0084000008")
COMMANDS = 0  # the reader's commands, not a card

# (the commands or the card of a probe, method, arguments, exception)
BAD: list[tuple[int, str, tuple[Any, ...], type[Exception]]] = [
    (COMMANDS, "m1_authentication2", (0x60, 4, KEY[:5]), ValueError),
    (COMMANDS, "m1_authentication2", (0x60, 4, KEY.hex()), TypeError),
    (COMMANDS, "m1_read", (256,), ValueError),
    (COMMANDS, "m1_read", (-1,), ValueError),
    (COMMANDS, "m1_read", ("4",), TypeError),
    (COMMANDS, "m1_read", (True,), TypeError),
    (COMMANDS, "m1_write", (4, bytes(15)), ValueError),
    (COMMANDS, "m1_write", (4, list(range(16))), TypeError),
    (COMMANDS, "download_key", (0x60, bytes(95)), ValueError),
    (COMMANDS, "select", (bytes(253),), ValueError),
    (COMMANDS, "cos_command", (bytes(253),), ValueError),
    (COMMANDS, "sam_cos2", (0, bytes(252)), ValueError),
    (COMMANDS, "type_b_cos", (0, bytes(252)), ValueError),
    (COMMANDS, "iso15693_read", (0x22, UID[:7], 0, 0), ValueError),
    (COMMANDS, "ntag_password_auth", (b"abc",), ValueError),
    (COMMANDS, "antenna_sta", (1.0,), TypeError),
    (Probe.TYPE_A, "read_block", (4, KEY, "C"), ValueError),
    (Probe.TYPE_A, "read_block", (4, KEY[:5]), ValueError),
    (Probe.TYPE_A, "read_block", (300, KEY), ValueError),
    (Probe.TYPE_A, "write_block", (4, bytes(17), KEY), ValueError),
    (Probe.TYPE_A, "write_value", (5, 2**31, KEY), ValueError),
    (Probe.TYPE_A, "increment", (5, -1, KEY), ValueError),
    (Probe.TYPE_A_CPU, "apdu", (bytes(253),), ValueError),
    (Probe.TYPE_A_CPU, "apdu", (APDU[:3],), ValueError),
    (Probe.ULTRALIGHT, "read_pages", (5, 4), ValueError),
    (Probe.ULTRALIGHT, "write_page", (4, b"abc"), ValueError),
    (Probe.ISO15693, "read_blocks", (0, 0), ValueError),
    (Probe.ISO15693, "read_blocks", (0, 257), ValueError),
    (Probe.ISO15693, "write_block", (7, b"abc"), ValueError),
]


def test_bad_arguments_are_refused_before_anything_is_sent(
    reader: Callable[..., corvex.Reader]
) -> None:
    r = reader(*EVERY_CARD)
    for where, name, args, error in BAD:
        target = r.commands if where == COMMANDS else r.scan(where)[0]
        r.commands.beep(1)
        before = r.last_request()
        with pytest.raises(error):
            getattr(target, name)(*args)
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
    (card,) = r.scan(Probe.TYPE_A)
    assert isinstance(card, corvex.ClassicCard)
    card.write_block(4, memoryview(bytes(range(16))), key)
    assert card.read_block(4, key) == bytes(range(16))
    with pytest.raises(TypeError):
        r.commands.m1_write(4, memoryview(bytes(32))[::2])  # not contiguous
