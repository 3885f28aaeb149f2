"""Fixtures of the Python package's tests: corvex-sim as a process (through
the package's own Simulator) and Readers opened on it, all stopped and
closed when the test ends. The build tree is found through CORVEX_LIBRARY,
CORVEX_SIM and PYTHONPATH, which CTest sets."""

from __future__ import annotations

from typing import Callable, Iterator

import pytest

import corvex
from corvex._commands.classic import ClassicCommands
from corvex._commands.control import ControlCommands
from corvex._commands.cpu import CpuCommands
from corvex._commands.typeb import TypeBCommands
from corvex._commands.ultralight import UltralightCommands
from corvex._commands.vicinity import VicinityCommands
from corvex.simulator import Simulator

# The key every Classic sector of corvex-sim has unless told otherwise.
KEY = bytes.fromhex("ffffffffffff")
# corvex-sim's ISO 15693 tag's UID, in the order the tag sends it.
TAG = bytes.fromhex("78563412000104e0")
# Every card corvex-sim has, with the memory they ship with (no NDEF
# content beyond an NTAG's empty message), for tests that read it.
EVERY_CARD = (
    "--all-cards",
    "--ntag=213",
    "--ntag-ndef=empty",
    "--iso15693-ndef=blank",
    "--typea-cpu-ndef=none",
)

# The Reader's command methods, one class per section of corvex.h.
COMMAND_GROUPS = [
    ControlCommands,
    ClassicCommands,
    CpuCommands,
    TypeBCommands,
    UltralightCommands,
    VicinityCommands,
]


def public_methods(group: type) -> set[str]:
    """The methods `group` itself defines for callers, alternate
    constructors (class methods) among them."""
    return {
        name
        for name, value in vars(group).items()
        if (callable(value) or isinstance(value, classmethod)) and not name.startswith("_")
    }


@pytest.fixture
def simulator() -> Iterator[Callable[..., Simulator]]:
    """simulator(*options) starts a corvex-sim with those options."""
    started: list[Simulator] = []

    def start(*options: str) -> Simulator:
        sim = Simulator(*options)
        started.append(sim)
        sim.start()
        return sim

    yield start
    for sim in started:
        sim.close()


@pytest.fixture
def reader(simulator: Callable[..., Simulator]) -> Iterator[Callable[..., corvex.Reader]]:
    """reader(*options) opens a Reader on a new simulator with those
    options."""
    opened: list[corvex.Reader] = []

    def open_reader(*options: str) -> corvex.Reader:
        r = corvex.Reader(simulator(*options).port)
        opened.append(r)
        return r

    yield open_reader
    for r in opened:
        r.close()
