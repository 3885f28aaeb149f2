"""Every result code the library can return reaches the caller as its own
exception, with the code, the C function's name in the message and, for a
reader's failure status, the status byte. The faults are the simulator's."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path
from typing import Callable

import pytest

import corvex
from conftest import KEY
from corvex.simulator import Simulator


def classic(r: corvex.Reader) -> corvex.ClassicCard:
    (card,) = r.scan(corvex.Probe.TYPE_A)
    assert isinstance(card, corvex.ClassicCard)
    return card


def read_block_4(r: corvex.Reader) -> None:
    classic(r).read_block(4, KEY)


# (simulator options, call, exception, code, C function in the message, the
# library's reason for a link failure)
REPLY_FAULTS = [
    (("--fail=03@4b#1",), read_block_4, corvex.StatusError, -6, "rfM1read", None),
    (("--fail=00@4b#1",), read_block_4, corvex.ReplyLengthError, -5, "rfM1read", None),
    (
        ("--bad-checksum@1d#1",),
        lambda r: r.commands.beep(1),
        corvex.LinkError,
        -7,
        "rfBeep",
        "CORVEX_REASON_BAD_FRAME",
    ),
    (
        ("--bad-length=05@1d#1",),
        lambda r: r.commands.beep(1),
        corvex.LinkError,
        -7,
        "rfBeep",
        "CORVEX_REASON_BAD_FRAME",
    ),
    (
        ("--no-reply@1d#1",),
        lambda r: r.commands.beep(1),
        corvex.TimedOut,
        -7,
        "rfBeep",
        "CORVEX_REASON_TIMED_OUT",
    ),
]


@pytest.mark.parametrize("options, call, error, code, command, reason", REPLY_FAULTS)
def test_a_failed_exchange_raises_its_codes_exception(
    reader: Callable[..., corvex.Reader],
    options: tuple[str, ...],
    call: Callable[[corvex.Reader], None],
    error: type[corvex.Error],
    code: int,
    command: str,
    reason: str | None,
) -> None:
    r = reader(*options)
    with pytest.raises(error) as caught:
        call(r)
    assert type(caught.value) is error
    assert caught.value.code == code and caught.value.command == command
    assert str(caught.value).startswith(f"{command}: CORVEX_ERR_")
    if reason is None:
        assert caught.value.reason is None
    else:
        assert caught.value.reason is not None and caught.value.reason.name == reason
        assert str(caught.value).endswith(caught.value.reason.text)
        assert r.last_error().name == reason
    # the fault hit one request; the reader goes on
    call(r)


def test_a_status_error_carries_the_readers_status_byte(
    reader: Callable[..., corvex.Reader]
) -> None:
    r = reader("--classic-key-a", "a0a1a2a3a4a5")
    card = classic(r)
    with pytest.raises(corvex.StatusError) as caught:
        card.read_block(4, KEY)
    assert caught.value.status == 0x02 == r.last_status()
    assert caught.value.command == "rfM1Authentication2"
    # what the reader means by it, as the tool says it
    assert str(caught.value).endswith(
        "; status byte 02 (authentication failed: wrong key or password)"
    )
    with pytest.raises(corvex.StatusError) as undocumented:
        classic(reader("--fail=77@4b#1")).read_block(4, KEY)
    assert undocumented.value.status == 0x77
    assert str(undocumented.value).endswith("; status byte 77 (not one the reader documents)")


def holding(port: str) -> subprocess.Popen[str]:
    """Another process with `port` open, once it says so."""
    program = "import corvex, sys; r = corvex.Reader(sys.argv[1]); print('open', flush=True); input()"
    holder = subprocess.Popen(
        [sys.executable, "-c", program, port], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    assert holder.stdout is not None and holder.stdout.readline() == "open\n"
    return holder


def test_an_open_error_says_what_stands_between_the_caller_and_the_reader(
    simulator: Callable[..., Simulator], tmp_path: Path
) -> None:
    plain = tmp_path / "plain"
    plain.write_text("")
    port = simulator().port
    silent = simulator("--no-reply@15").port
    # (port, what the message ends with after "; port PATH: ")
    cases = [
        (
            str(tmp_path / "ttyUSB9"),
            "no such device; is the reader plugged in? "
            "(see `ls /dev/serial/by-id/` and `corvex doctor`)",
        ),
        (str(tmp_path), "a directory, not a serial port"),
        (str(plain), "not a serial port (not a character device)"),
        ("/dev/null", "not a serial port (a character device, but not a terminal)"),
        (
            silent,
            "the reader did not accept the line-speed command at 19200 baud: "
            "is it powered, and is baud right?",
        ),
    ]
    for path, why in cases:
        with pytest.raises(corvex.OpenError) as caught:
            corvex.Reader(path)
        assert caught.value.code == -8 and caught.value.command == "corvex_open"
        assert str(caught.value).endswith(f"; port {path}: {why}"), path
    with corvex.Reader(port):
        with pytest.raises(corvex.OpenError) as held:
            corvex.Reader(port)
        assert str(held.value).endswith("this process holds it: another Reader has it open")
    holder = holding(port)
    try:
        with pytest.raises(corvex.OpenError) as elsewhere:
            corvex.Reader(port)
        assert f"; port {port}: another program holds it: process {holder.pid} (" in str(
            elsewhere.value
        )
    finally:
        holder.communicate("\n")
    with pytest.raises(corvex.ParameterError) as refused:
        corvex.Reader(port, baud=4800)
    assert refused.value.code == -2


def test_a_closed_reader_raises_no_port_error(reader: Callable[..., corvex.Reader]) -> None:
    r = reader()
    r.close()
    assert r.closed
    with pytest.raises(corvex.NoPortError) as caught:
        r.commands.beep(1)
    assert caught.value.code == -4 and caught.value.command == "rfBeep"
    r.close()  # again: nothing happens
