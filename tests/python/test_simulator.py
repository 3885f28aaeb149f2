"""corvex.simulator.Simulator: corvex-sim's own refusal of a bad option
comes back as SimulatorError; closing, or dropping the object, stops and
reaps the process; field commands are refused cleanly."""

from __future__ import annotations

import gc
from pathlib import Path
from typing import Callable

import pytest

import corvex
from corvex.simulator import Simulator, SimulatorError


def test_a_bad_option_is_reported_with_corvex_sims_message() -> None:
    with pytest.raises(SimulatorError, match="unknown option --no-such-option"):
        Simulator("--no-such-option").start()
    with pytest.raises(TypeError):
        Simulator(5)  # type: ignore[arg-type]


def children() -> set[int]:
    """This process's child processes (zombies included)."""
    pids: set[int] = set()
    for task in Path("/proc/self/task").iterdir():
        pids |= {int(pid) for pid in (task / "children").read_text().split()}
    return pids


def test_closing_or_dropping_the_simulator_stops_it() -> None:
    before = children()
    with Simulator() as port:
        assert len(children() - before) == 1
        with corvex.Reader(port) as r:
            r.commands.beep(1)
    assert children() == before
    sim = Simulator()
    sim.start()
    assert len(children() - before) == 1
    del sim
    gc.collect()
    assert children() == before


def test_field_commands_that_cannot_be_done_raise(simulator: Callable[..., Simulator]) -> None:
    sim = simulator()
    with pytest.raises(SimulatorError, match="insert classic: error: "):
        sim.insert("classic")  # it is in the field
    with pytest.raises(SimulatorError, match="remove ntag: error: "):
        sim.remove("ntag")  # not configured
    with pytest.raises(ValueError):
        sim.remove("classic\ninsert sam")  # one card name, one command
    sim.remove("sam")
    sim.insert("sam")
    sim.close()
    with pytest.raises(SimulatorError):
        sim.remove("classic")
