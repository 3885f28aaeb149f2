#!/usr/bin/env python3
"""The Python binding's overhead: calls per second of the same commands
through the corvex package and from C (corvex_call_rate), on readers opened
with corvex_open against one corvex-sim, C and Python runs interleaved
(libver sends nothing, so it shows the cost of a call alone; beep-cffi
calls rfBeep through cffi without the Reader around it); and how long
Ctrl-C takes to reach a Python caller waiting in the library.

    /usr/bin/python3 bench/python_calls.py BUILD_DIR [--seconds S] [--rounds N]

BUILD_DIR is a build with CORVEX_BENCH=ON (the bench preset's build/bench).
"""

from __future__ import annotations

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path


def use_build(build: Path) -> None:
    os.environ["CORVEX_LIBRARY"] = str(build / "lib" / "libcorvex.so.1")
    os.environ["CORVEX_SIM"] = str(build / "sim" / "corvex-sim")
    os.environ["PYTHONPATH"] = str(build / "python")
    sys.path.insert(0, str(build / "python"))


class Rate:
    """Calls, wall seconds and CPU seconds of one timed loop."""

    def __init__(self, calls: int, wall: float, cpu: float) -> None:
        self.per_second = calls / wall
        self.cpu_us = cpu / calls * 1e6


def python_rate(port: str, command: str, seconds: float) -> Rate:
    import corvex

    with corvex.Reader(port) as reader:
        commands = reader.commands
        if command == "read":
            commands.init_type(0x41)
            commands.request(0x52)
            commands.select(commands.anticoll())
            commands.m1_authentication2(0x60, 4, bytes(6 * [0xFF]))
            call = lambda: commands.m1_read(4)  # noqa: E731
        elif command == "apdu":
            commands.init_type(0x41)
            commands.type_a_rst(0x52)
            challenge = bytes.fromhex("0084000008")
            call = lambda: commands.cos_command(challenge)  # noqa: E731
        elif command == "libver":
            call = commands.libver
        elif command == "beep-cffi":  # the C function through cffi, no Reader
            from corvex._binding import lib

            number = reader.number
            call = lambda: lib.rfBeep(number, 1)  # noqa: E731
        else:
            call = lambda: commands.beep(1)  # noqa: E731
        calls = 0
        start, cpu_start = time.monotonic(), time.process_time()
        while True:
            for _ in range(100):
                call()
            calls += 100
            elapsed = time.monotonic() - start
            if elapsed >= seconds:
                return Rate(calls, elapsed, time.process_time() - cpu_start)


def c_rate(program: Path, port: str, command: str, seconds: float) -> Rate:
    out = subprocess.run(
        [str(program), port, command, str(seconds)], check=True, capture_output=True, text=True
    ).stdout.split()
    return Rate(int(out[1]), float(out[2]), float(out[3]))


INTERRUPTED = r"""
import sys, time, corvex
reader = corvex.Reader(sys.argv[1])
reader.commands.beep(1)
print("waiting", flush=True)
try:
    reader.commands.m1_read(4)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def interrupt_latency(port_options: list[str], trials: int) -> list[float]:
    """Seconds from SIGINT to the KeyboardInterrupt's line, one child
    process per trial, each waiting on a read that gets no reply."""
    from corvex.simulator import Simulator

    seconds = []
    for _ in range(trials):
        with Simulator(*port_options) as port:
            child = subprocess.Popen(
                [sys.executable, "-c", INTERRUPTED, port], stdout=subprocess.PIPE, text=True
            )
            assert child.stdout is not None
            assert child.stdout.readline() == "waiting\n"
            time.sleep(0.3)
            os.kill(child.pid, signal.SIGINT)
            sent = time.monotonic()
            line = child.stdout.readline()
            seconds.append(time.monotonic() - sent)
            child.wait()
            assert line == "interrupted\n", line
    return seconds


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--seconds", type=float, default=0.5)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    use_build(args.build.resolve())
    from corvex.simulator import Simulator

    program = args.build / "bench" / "corvex_call_rate"
    print(
        f"{'command':8} {'C calls/s':>11} {'Python calls/s':>15} {'C / Python':>11} {'range':>15}"
        f" {'CPU us/call C':>14} {'Python':>7}   (medians of {args.rounds} interleaved rounds)"
    )
    with Simulator() as port:
        for command in ("libver", "beep", "beep-cffi", "read", "apdu"):
            c_runs, py_runs = [], []
            for _ in range(args.rounds):
                c_runs.append(c_rate(program, port, command.split("-")[0], args.seconds))
                py_runs.append(python_rate(port, command, args.seconds))
            ratios = [c.per_second / py.per_second for c, py in zip(c_runs, py_runs)]
            print(
                f"{command:8} {statistics.median(r.per_second for r in c_runs):11.0f}"
                f" {statistics.median(r.per_second for r in py_runs):15.0f}"
                f" {statistics.median(ratios):11.3f} {min(ratios):7.3f} to {max(ratios):5.3f}"
                f" {statistics.median(r.cpu_us for r in c_runs):14.2f}"
                f" {statistics.median(r.cpu_us for r in py_runs):7.2f}"
            )
    latency = interrupt_latency(["--no-reply@4b"], 10)
    print(
        f"Ctrl-C to KeyboardInterrupt during a 3.5 s wait: median {statistics.median(latency) * 1000:.1f} ms, "
        f"worst {max(latency) * 1000:.1f} ms of {len(latency)}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
