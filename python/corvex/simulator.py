"""corvex.simulator.Simulator: the simulated reader for tests.

Runs `corvex-sim`, the reader simulator shipped with libcorvex, as a child
process serving a pseudo-terminal, so that code written against Reader can
be tested without hardware:

    from corvex import Reader
    from corvex.simulator import Simulator

    with Simulator("--all-cards", "--fail=03@4b") as port:
        with Reader(port) as reader:
            ...

The options are corvex-sim's own (`corvex-sim --help`: cards, their keys
and memory, and faults on the line); they are passed as arguments, never
through a shell. The program is $CORVEX_SIM if set, else the corvex-sim
installed with the package, else the one on PATH.
"""

from __future__ import annotations

import os
import selectors
import shutil
import signal
import socket
import subprocess
import tempfile
import weakref

from . import _loader

__all__ = ["Simulator", "SimulatorError"]

_START_TIMEOUT = 10.0
_STOP_TIMEOUT = 5.0


class SimulatorError(RuntimeError):
    """corvex-sim could not be started, or refused a field command."""


def _program() -> str:
    chosen = _loader.installed_path("CORVEX_SIM", "SIMULATOR")
    if chosen:
        return chosen
    found = shutil.which("corvex-sim")
    if found is None:
        raise SimulatorError("corvex-sim not found: set CORVEX_SIM or put it on PATH")
    return found


def _stop(process: subprocess.Popen[bytes], workdir: tempfile.TemporaryDirectory[str]) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(_STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process.stdout is not None:
        process.stdout.close()
    workdir.cleanup()


class Simulator:
    """A running corvex-sim; a context manager whose `with` yields the
    port for Reader: the pseudo-terminal's path, or with --listen the URL
    of its TCP port."""

    def __init__(self, *options: str, program: str | os.PathLike[str] | None = None) -> None:
        for option in options:
            if not isinstance(option, str):
                raise TypeError(f"options must be str, not {type(option).__name__}")
        self._options = list(options)
        self._program = os.fspath(program) if program is not None else None
        self._port: str | None = None
        self._control: str | None = None
        self._finalizer: weakref.finalize | None = None

    @property
    def port(self) -> str:
        """The serial device or URL to open; the simulator must be
        running."""
        if self._port is None:
            raise SimulatorError("the simulator is not running")
        return self._port

    def start(self) -> str:
        """Starts corvex-sim and returns its port."""
        if self._port is not None:
            return self._port
        workdir = tempfile.TemporaryDirectory(prefix="corvex-sim-")
        control = os.path.join(workdir.name, "control")
        errors = tempfile.TemporaryFile()
        try:
            process = subprocess.Popen(
                [self._program or _program(), f"--control={control}", *self._options],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=errors,
            )
        except BaseException:
            errors.close()
            workdir.cleanup()
            raise
        self._finalizer = weakref.finalize(self, _stop, process, workdir)
        with errors:
            line = _first_line(process)
            if not line.startswith(("/", "tcp://", "rfc2217://")):
                self.close()
                errors.seek(0)
                why = errors.read().decode(errors="replace").strip()
                raise SimulatorError(f"corvex-sim did not start: {why or 'no port printed'}")
        self._port = line
        self._control = control
        return line

    def close(self) -> None:
        """Stops the simulator; closing again does nothing."""
        if self._finalizer is not None:
            self._finalizer()
        self._port = None
        self._control = None

    def remove(self, card: str) -> None:
        """Takes `card` out of the field (or the SAM out of its slot): one
        of classic, iso15693, typea-cpu, typeb-cpu, ntag, sri, felica,
        namecard, sam. Whatever was selected or authenticated on it is
        gone; commands to it then find no card."""
        self._field_command("remove", card)

    def insert(self, card: str) -> None:
        """Puts `card` back, its memory as it was, powered up afresh."""
        self._field_command("insert", card)

    def __enter__(self) -> str:
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _field_command(self, verb: str, card: str) -> None:
        if not isinstance(card, str):
            raise TypeError(f"card must be str, not {type(card).__name__}")
        if not card or not card.replace("-", "").isalnum():
            raise ValueError(f"card must be one card name, got {card!r}")
        if self._control is None:
            raise SimulatorError("the simulator is not running")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(_START_TIMEOUT)
            s.connect(self._control)
            s.sendall(f"{verb} {card}\n".encode())
            answer = s.makefile("rb").readline().decode(errors="replace").strip()
        if answer != "ok":
            raise SimulatorError(f"{verb} {card}: {answer or 'no answer'}")


def _first_line(process: subprocess.Popen[bytes]) -> str:
    """The first line corvex-sim prints, or "" when it ends or stays silent."""
    assert process.stdout is not None
    line = b""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while not line.endswith(b"\n"):
            if not selector.select(_START_TIMEOUT):
                return ""
            chunk = os.read(process.stdout.fileno(), 256)
            if not chunk:
                return ""
            line += chunk
    return line.decode(errors="replace").strip()
