"""A Reader's life: the port it opens by default, closing on leaving a
`with` block, on close() and on garbage collection (the port is free again
each time), what the library keeps of its last exchange, and a device that
goes away and comes back (DeviceGone, reopen())."""

from __future__ import annotations

import gc
import os
import socket
from pathlib import Path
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


@pytest.mark.parametrize("scheme", ["tcp", "rfc2217"])
def test_a_reader_on_the_network_is_opened_by_its_url(
    simulator: Callable[..., Simulator], scheme: str
) -> None:
    url = simulator(f"--listen={scheme}:0", "--all-cards").port
    assert url.startswith(f"{scheme}://127.0.0.1:")
    with corvex.Reader(url, 57600) as r:
        assert (r.port, r.baud) == (url, 57600)
        cards = r.scan()
        assert [card.name for card in cards][:2] == [
            "MIFARE Classic 1K",
            "ISO 14443-4 Type A",
        ]
        assert cards[0].uid == bytes.fromhex("a1b2c3d4")
        assert cards[-1].family == "sam"
    with pytest.raises(corvex.ParameterError):
        corvex.Reader(url + "/", 19200)
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        nobody = f"{scheme}://127.0.0.1:{closed.getsockname()[1]}"
    with pytest.raises(corvex.OpenError, match="no connection .*serial server"):
        corvex.Reader(nobody)


def test_a_descriptor_of_the_programs_own_becomes_a_reader(
    simulator: Callable[..., Simulator]
) -> None:
    host, port = simulator("--listen=tcp:0").port[len("tcp://") :].rsplit(":", 1)
    connection = socket.create_connection((host, int(port)))
    with corvex.Reader.open_fd(connection.detach(), set_speed=True) as r:
        assert r.last_request()[4] == 0x15  # the line speed, as asked
        r.commands.beep(1)
    with pytest.raises(corvex.ParameterError):
        corvex.Reader.open_fd(-1)


def test_last_request_reply_and_status(reader: Callable[..., corvex.Reader]) -> None:
    r = reader()
    # opening told the reader its line speed: 0x15, code 03 (escaped)
    assert r.last_request() == bytes.fromhex("02000004151003" "1c03")
    assert r.last_reply() == bytes.fromhex("000003150018")
    r.commands.beep(0x0A)
    assert r.last_request() == bytes.fromhex("020000041d0a2b03")
    assert r.last_reply() == bytes.fromhex("0000031d0020")
    assert r.last_status() == 0


def test_a_reader_outlives_its_device_going_away_and_coming_back(tmp_path: Path) -> None:
    # The port by a stable name, as /dev/serial/by-id/ links are, which the
    # device that comes back takes over.
    link = tmp_path / "serial-by-id"
    first = Simulator()
    link.symlink_to(first.start())
    with corvex.Reader(str(link)) as r:
        number = r.number
        r.commands.beep(1)
        first.close()  # unplugged: the device and its name go
        link.unlink()
        with pytest.raises(corvex.DeviceGone) as gone:
            r.commands.beep(1)
        assert gone.value.reason is not None
        assert gone.value.reason.name == "CORVEX_REASON_DEVICE_GONE"
        with pytest.raises(corvex.OpenError):
            r.reopen()
        with pytest.raises(corvex.NoPortError):
            r.commands.beep(1)
        with Simulator("--all-cards") as port:  # plugged back
            link.symlink_to(port)
            r.reopen()
            assert (r.number, r.port) == (number, str(link))
            r.commands.beep(1)
            assert any(isinstance(c, corvex.Ntag) for c in r.scan())
    with pytest.raises(corvex.NoPortError):
        r.reopen()


def test_a_held_port_names_its_holder(simulator: Callable[..., Simulator]) -> None:
    port = simulator().port
    assert corvex.Reader.port_holder(port) is None
    with corvex.Reader(port):
        assert corvex.Reader.port_holder(port) == (os.getpid(), _comm())
        with pytest.raises(corvex.OpenError) as held:
            corvex.Reader(port)
        assert "this process holds it: another Reader has it open" in str(held.value)
    assert corvex.Reader.port_holder(port) is None


def _comm() -> str:
    with open("/proc/self/comm") as comm:
        return comm.read().strip()
