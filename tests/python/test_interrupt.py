"""Ctrl-C during a wait: SIGINT sent to a process waiting in a call raises
KeyboardInterrupt there (the library's reason: interrupted, not the
time-out that would have come 3.5 s later), and the reader goes on
working; another signal with a Python handler ends the wait as
Interrupted. The same for a wait for a card that never comes, whether the
signal finds it in an exchange or in its pause between polls. The waiting
process is a child, so that the signal reaches a process exactly as
Ctrl-C does, and it is signalled once the kernel shows it blocked in the
library's wait."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from typing import Callable

import pytest

from corvex.simulator import Simulator

CHILD = r"""
import signal, sys, corvex
signal.signal(signal.SIGUSR1, lambda number, frame: None)
reader = corvex.Reader(sys.argv[1])
reader.commands.beep(1)
print("waiting", flush=True)
try:
    if sys.argv[2] == "read":
        reader.commands.m1_read(4)
    else:
        reader.wait_for_card(probes=corvex.Probe.ISO15693)
    print("returned", flush=True)
except (KeyboardInterrupt, corvex.Error) as e:
    print(type(e).__name__, reader.last_error().name, flush=True)
print(reader.scan(corvex.Probe.TYPE_A)[0].read_block(4, bytes(6 * [0xFF])).hex(), flush=True)
"""


def wait_until_polling(pid: int) -> None:
    """Until the child's one thread sleeps in poll: the library's wait
    (ppoll), where nothing else in the child waits."""
    deadline = time.monotonic() + 20  # "it never got there", on a loaded machine
    while True:
        with open(f"/proc/{pid}/wchan") as f:
            if "poll" in f.read():
                return
        assert time.monotonic() < deadline, "the child never waited in the library"
        time.sleep(0.001)


# The call that waits, and the simulator that keeps it waiting: a read
# without a reply, a wait for a tag that is not in the field.
CALLS = {"read": "--no-reply@4b#1", "wait_for_card": "--iso15693=none"}


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize(
    "sent, raised", [(signal.SIGINT, "KeyboardInterrupt"), (signal.SIGUSR1, "Interrupted")]
)
def test_a_signal_during_a_wait_ends_it_at_once_and_the_reader_goes_on(
    simulator: Callable[..., Simulator], call: str, sent: int, raised: str
) -> None:
    port = simulator(CALLS[call]).port
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, port, call], stdout=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout is not None
        assert child.stdout.readline() == "waiting\n"
        wait_until_polling(child.pid)
        os.kill(child.pid, sent)
        # Ended by the signal: a time-out would say TimedOut
        # CORVEX_REASON_TIMED_OUT, a signal before the wait no reason.
        assert child.stdout.readline() == raised + " CORVEX_REASON_INTERRUPTED\n"
        assert child.stdout.readline() == "00" * 16 + "\n"
        assert child.wait(10) == 0
    finally:
        child.kill()
        child.wait()
