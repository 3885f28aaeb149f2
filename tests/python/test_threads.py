"""Readers and threads: a call waiting on one reader holds neither the GIL
nor any other reader; threads on one reader take turns and each gets its
own reply; cancel() and close() from another thread end a wait at once and
leave the reader (after cancel) usable."""

from __future__ import annotations

import threading
import time
from typing import Any, Callable

import pytest

import corvex

WAIT_OUT = 3.0  # a wait the library ends by time-out lasts 3.5 s


def in_thread(call: Callable[[], Any]) -> tuple[threading.Thread, dict[str, Any]]:
    """Runs `call` in a new thread; the dict gets its "result" or "error"
    and the "seconds" it took."""
    outcome: dict[str, Any] = {}

    def run() -> None:
        start = time.monotonic()
        try:
            outcome["result"] = call()
        except Exception as e:
            outcome["error"] = e
        outcome["seconds"] = time.monotonic() - start

    thread = threading.Thread(target=run)
    thread.start()
    return thread, outcome


def test_a_waiting_call_holds_neither_the_gil_nor_another_reader(
    reader: Callable[..., corvex.Reader]
) -> None:
    slow = reader("--delay=1500@1d")
    other = reader()
    thread, outcome = in_thread(lambda: slow.commands.beep(1))
    exchanges = 0
    while thread.is_alive():
        other.commands.beep(1)
        exchanges += 1
    thread.join()
    assert "error" not in outcome
    # a call that kept the GIL through its 1.5 s wait would have let
    # through at most the exchange or two before it
    assert exchanges >= 20


def test_threads_on_one_or_two_readers_each_get_their_own_replies(
    reader: Callable[..., corvex.Reader]
) -> None:
    first = reader("--felica=0101010101010101", "--name-card=1111111111111111")
    second = reader("--felica=0202020202020202", "--name-card=2222222222222222")
    failures: list[str] = []

    def hammer(r: corvex.Reader, mark: int) -> None:
        for _ in range(150):
            if (
                r.commands.felica_get_uid() != bytes([mark]) * 8
                or r.commands.get_name_card_uid(0) != bytes([mark * 0x11]) * 8
            ):
                failures.append(f"reader {mark}: a reply of another call")

    threads = [
        threading.Thread(target=hammer, args=args)
        for args in ((first, 1), (first, 1), (second, 2), (second, 2))
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_cancel_from_another_thread_ends_the_wait(reader: Callable[..., corvex.Reader]) -> None:
    r = reader("--no-reply@4b#1")
    thread, outcome = in_thread(lambda: r.commands.m1_read(4))
    # a cancel before the call is under way has no effect, so repeat it
    while thread.is_alive():
        r.cancel()
        thread.join(0.02)
    assert isinstance(outcome.get("error"), corvex.Cancelled), outcome
    assert outcome["error"].code == -7 and outcome["seconds"] < WAIT_OUT
    with pytest.raises(corvex.StatusError):
        r.commands.m1_read(4)  # answered again: no card was authenticated
    r.cancel()  # nothing waits: no effect on what follows
    r.commands.beep(1)


def test_close_from_another_thread_ends_the_wait(reader: Callable[..., corvex.Reader]) -> None:
    r = reader("--no-reply@4b")
    started = threading.Event()

    def wait() -> bytes:
        started.set()
        return r.commands.m1_read(4)

    thread, outcome = in_thread(wait)
    started.wait()
    time.sleep(1.0)  # into the 3.5 s wait
    r.close()
    thread.join(WAIT_OUT)
    assert isinstance(outcome.get("error"), corvex.Cancelled), outcome
    assert outcome["seconds"] < WAIT_OUT
    with pytest.raises(corvex.NoPortError):
        r.commands.beep(1)
