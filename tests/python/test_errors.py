"""Every result code the library can return reaches the caller as its own
exception, with the code, the C function's name in the message and, for a
reader's failure status, the status byte. The faults are the simulator's."""

from __future__ import annotations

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
    assert str(caught.value).endswith("; status byte 02")


def test_opening_fails_with_open_and_parameter_errors(simulator: Callable[..., Simulator]) -> None:
    port = simulator().port
    with pytest.raises(corvex.OpenError) as caught:
        corvex.Reader("/nonexistent/ttyUSB9")
    assert caught.value.code == -8 and "corvex_open" in str(caught.value)
    with pytest.raises(corvex.ParameterError) as refused:
        corvex.Reader(port, baud=4800)
    assert refused.value.code == -2
    with corvex.Reader(port):
        with pytest.raises(corvex.OpenError):
            corvex.Reader(port)  # held by the first


def test_a_closed_reader_raises_no_port_error(reader: Callable[..., corvex.Reader]) -> None:
    r = reader()
    r.close()
    assert r.closed
    with pytest.raises(corvex.NoPortError) as caught:
        r.commands.beep(1)
    assert caught.value.code == -4 and caught.value.command == "rfBeep"
    r.close()  # again: nothing happens
