"""A Reader's life: the port it opens by default, closing on leaving a
`with` block, on close() and on garbage collection (the port is free again
each time), and what the library keeps of its last exchange."""

from __future__ import annotations

import gc
import os
from typing import Callable

import pytest

import corvex
from corvex.simulator import Simulator


def test_the_port_comes_from_the_argument_else_corvex_port(
    simulator: Callable[..., Simulator], monkeypatch: pytest.MonkeyPatch
) -> None:
    port = simulator().port
    monkeypatch.setenv("CORVEX_PORT", port)
    with corvex.Reader() as r:
        assert (r.port, r.baud) == (port, 19200)
        r.commands.beep(1)
    monkeypatch.delenv("CORVEX_PORT")
    if not os.path.exists("/dev/ttyUSB0"):
        with pytest.raises(corvex.OpenError) as caught:
            corvex.Reader()
        assert "; port /dev/ttyUSB0: no such device" in str(caught.value)


def test_the_port_is_free_again_after_exit_close_and_collection(
    simulator: Callable[..., Simulator]
) -> None:
    port = simulator().port
    with corvex.Reader(port) as r:
        r.commands.beep(1)
    assert r.closed
    r = corvex.Reader(port)
    r.close()
    r = corvex.Reader(port)
    number = r.number
    del r
    gc.collect()
    with corvex.Reader(port) as again:
        assert again.number > number  # numbers are never reused
        again.commands.beep(1)


def test_last_request_reply_and_status(reader: Callable[..., corvex.Reader]) -> None:
    r = reader()
    # opening told the reader its line speed: 0x15, code 03 (escaped)
    assert r.last_request() == bytes.fromhex("02000004151003" "1c03")
    assert r.last_reply() == bytes.fromhex("000003150018")
    r.commands.beep(0x0A)
    assert r.last_request() == bytes.fromhex("020000041d0a2b03")
    assert r.last_reply() == bytes.fromhex("0000031d0020")
    assert r.last_status() == 0
