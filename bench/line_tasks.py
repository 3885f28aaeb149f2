#!/usr/bin/env python3
"""The demos and the tool's tasks on a real line, against the wire limit of
the fewest exchanges they need.

    /usr/bin/python3 bench/line_tasks.py BUILD_DIR [--rounds N] [--turnaround MS]
        [--baud B ...] [--task NAME ...]

Every task runs, unmodified, under `corvex-sim run --line-speed
--adapter=ftdi[,16,fixed] --turnaround=MS`: each byte takes its wire time at
the speed the program set, the reader answers MS ms after a request is in,
and an FTDI adapter with its 16 ms latency timer sits between reader and
host; with low latency on the program's request for it is taken (1 ms), off
the adapter refuses it (fixed) and every reply waits out the timer.

1. One run under strace records the task's exchanges: each request frame
   the program wrote to its port, and the reply bytes it read until its
   next request.
2. The limit is the sum, over the exchanges the task needs (NEEDED below:
   the fewest the reader's documented behaviour makes sufficient), of the
   request's wire time, the turnaround, and the time from the reply's first
   byte to its last reaching the host through the adapter (its wire time,
   held back in packets of 62 bytes or the timer, as the model does). Each
   needed exchange is matched, in order, to one the task sent; an exchange
   the task sent beyond them is counted as extra.
3. Rounds of `corvex_wall_timer` runs give each task's time from start to
   exit (median), side by side with the floor (`corvex_wire_floor`
   replaying the task's own request frames, one write each, reading each
   reply to its end byte, after the same request for low latency) and with
   `corvex --version`, the tool started and ended with no exchange, which
   is what starting it costs here.

Printed per task and condition: exchanges sent and needed, the limit, the
time, the floor's time, time / limit, (time - start) / limit for the tool's
tasks, and floor / limit: what the emulated line and the machine cost
beyond the limit whatever program drives them.
"""

from __future__ import annotations

import argparse
import re
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from port_trace import port_traffic


# Command codes, by the library's names, for the NEEDED lists.
LINE_SPEED, ANTENNA, CARD_TYPE = 0x15, 0x05, 0x3A
REQUEST, ANTICOLL, SELECT = 0x46, 0x47, 0x48
AUTH_KEY, READ_BLOCK, WRITE_BLOCK, READ_SECTOR = 0x4A, 0x4B, 0x4C, 0x22
FIELD = [ANTENNA, CARD_TYPE, ANTENNA]  # antenna off, mode, antenna on
TYPE_A = [REQUEST, ANTICOLL, SELECT]


@dataclass
class Exchange:
    code: int
    frame: bytes  # the request as it went on the line
    reply: int  # bytes

    @property
    def request(self) -> int:
        return len(self.frame)


@dataclass
class Task:
    name: str
    argv: Callable[[Path, int, Path], list[str]]  # build, baud, scratch
    sim: list[str]
    needed: Callable[[list[Exchange]], list[int]] | None  # None: what it sent
    tool: bool = True
    bauds: tuple[int, ...] | None = None  # None: every --baud


def decoded_code(frame: bytes) -> int:
    """The command code of a request frame: the fourth decoded byte."""
    body = []
    escaped = False
    for b in frame[1:]:
        if escaped:
            body.append(b)
            escaped = False
        elif b == 0x10:
            escaped = True
        else:
            body.append(b)
    return body[3]


def record(sim: str, sim_options: list[str], argv: list[str]) -> list[Exchange]:
    exchanges: list[Exchange] = []
    for call, value in port_traffic(sim, sim_options, argv):
        if call == "write":
            assert isinstance(value, bytes)
            exchanges.append(Exchange(decoded_code(value), value, 0))
        elif exchanges:
            assert isinstance(value, int)
            exchanges[-1].reply += value
    return exchanges


def classic_needed(sectors_small: int, sectors_large: int) -> list[int]:
    per_sector = [AUTH_KEY] + [READ_BLOCK] * 4
    return ([LINE_SPEED] + FIELD + TYPE_A + per_sector * sectors_small
            + ([AUTH_KEY] + [READ_BLOCK] * 16) * sectors_large)


def classic_restore_needed(sectors_small: int, sectors_large: int) -> list[int]:
    """Every sector's key checked before the first write; then the data
    blocks of every sector (not block 0), then every trailer: each sector
    opened once per pass, but for the one the pass before left open."""
    sectors = sectors_small + sectors_large
    data = [3] * sectors_small + [15] * sectors_large
    data[0] = 2
    out = [LINE_SPEED] + FIELD + TYPE_A + [AUTH_KEY] * sectors
    for s in range(sectors):
        out += ([] if s == 0 else [AUTH_KEY]) + [WRITE_BLOCK] * data[s]
    for s in reversed(range(sectors)):
        out += ([] if s == sectors - 1 else [AUTH_KEY]) + [WRITE_BLOCK]
    return out


def same_as_sent(sent: list[Exchange]) -> list[int]:
    return [e.code for e in sent]


def scan_needed(sent: list[Exchange]) -> list[int]:
    """The scan as it stands, less every field reset after the first: one
    reset before the first family's mode, a mode change for each further
    family (the antenna stays on)."""
    out: list[int] = []
    reset_done = False
    i = 0
    codes = [e.code for e in sent]
    while i < len(codes):
        if codes[i:i + 3] == FIELD:
            out += FIELD if not reset_done else [CARD_TYPE]
            reset_done = True
            i += 3
        else:
            out.append(codes[i])
            i += 1
    return out


def tool(*words: str) -> Callable[[Path, int, Path], list[str]]:
    def argv(build: Path, baud: int, scratch: Path) -> list[str]:
        return [str(build / "tools" / "corvex" / "corvex"), "--baud", str(baud),
                *(w.replace("@", str(scratch)) for w in words)]
    return argv


def demo(name: str) -> Callable[[Path, int, Path], list[str]]:
    return lambda build, baud, scratch: [str(build / "demos" / name)]


TASKS = [
    *(Task(n, demo(n), [], None, tool=False, bauds=(19200,))
      for n in ("corvex_selfcheck", "classic_card_check", "vicinity_card_check",
                "typea_cpu_check", "typeb_cpu_check", "secure_module_check")),
    Task("scan --all-cards", tool("scan"), ["--all-cards"], scan_needed),
    Task("classic dump 1K", tool("classic", "dump", "@/1k.mfd"), [],
         lambda sent: classic_needed(16, 0)),
    Task("classic dump 1K --sector-reads",
         tool("classic", "dump", "@/1k-sectors.mfd", "--sector-reads"), [],
         lambda sent: [LINE_SPEED] + FIELD + TYPE_A
         + [AUTH_KEY, READ_SECTOR, READ_BLOCK] * 16),
    # The faster sequences that rely on what the reader does beyond its
    # documentation (--sector-reads above, and here a mode change taken as
    # the field's reset): each sends only what it needs under that reliance.
    Task("scan --mode-resets-field",
         tool("--mode-resets-field", "scan"), ["--all-cards"], same_as_sent),
    Task("dump 1K sectors, mode resets",
         tool("--mode-resets-field", "classic", "dump", "@/1k-fast.mfd",
              "--sector-reads"), [], same_as_sent),
    Task("classic restore 1K", tool("classic", "restore", "@/1k.mfd"), [],
         lambda sent: classic_restore_needed(16, 0)),
    Task("classic dump 4K", tool("classic", "dump", "@/4k.mfd"), ["--classic=4k"],
         lambda sent: classic_needed(32, 8)),
    Task("classic restore 4K", tool("classic", "restore", "@/4k.mfd"),
         ["--classic=4k"], lambda sent: classic_restore_needed(32, 8)),
    Task("ntag dump (NTAG215)", tool("ntag", "dump", "@/ntag.bin"), ["--ntag=215"],
         same_as_sent),
    Task("iso15693 dump", tool("iso15693", "dump", "@/tag.bin"), [], same_as_sent),
    Task("apdu (GET CHALLENGE)", tool("apdu", "0084000008"), [], same_as_sent),
]


def delivered(reply: int, byte_s: float, latency_s: float) -> float:
    """From the reply's first bit to its last byte at the host, through the
    adapter: the model's packets (62 bytes, or the timer after a packet's
    first byte)."""
    arrival = [byte_s * (i + 1) for i in range(reply)]
    at = 0.0
    i = 0
    while i < reply:
        end = i
        while end < reply and end - i < 62 and arrival[end] <= arrival[i] + latency_s:
            end += 1
        at = arrival[end - 1] if end - i == 62 else arrival[i] + latency_s
        i = end
    return at


def limit(sent: list[Exchange], needed: list[int], baud: int, turnaround_s: float,
          latency_s: float) -> tuple[float, int]:
    """The limit over the needed exchanges, each matched in order to one
    sent; and how many sent exchanges were beyond them."""
    byte_s = 10 / baud
    total = 0.0
    at = 0
    for code in needed:
        while at < len(sent) and sent[at].code != code:
            at += 1
        if at == len(sent):
            sys.exit(f"a needed exchange 0x{code:02x} was not sent")
        e = sent[at]
        total += e.request * byte_s + turnaround_s + delivered(e.reply, byte_s, latency_s)
        at += 1
    return total, len(sent) - len(needed)


def wall(sim: str, timer: str, sim_options: list[str], argv: list[str]) -> float:
    done = subprocess.run([sim, "run", *sim_options, "--", timer, *argv],
                          capture_output=True, text=True)
    found = re.search(r"^WALL (\S+)$", done.stdout, re.M)
    if done.returncode != 0 or not found:
        sys.exit(f"{' '.join(argv)} failed:\n{done.stdout}{done.stderr}")
    return float(found.group(1))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--turnaround", type=int, default=2, help="ms")
    parser.add_argument("--baud", type=int, action="append")
    parser.add_argument("--task", action="append")
    parser.add_argument("--timer", type=int, default=16, help="latency timer, ms")
    args = parser.parse_args()
    build = args.build.resolve()
    sim = str(build / "sim" / "corvex-sim")
    timer = str(build / "bench" / "corvex_wall_timer")
    floor = str(build / "bench" / "corvex_wire_floor")
    bauds = args.baud or [19200, 115200]
    tasks = [t for t in TASKS if not args.task or t.name in args.task]
    turnaround = args.turnaround / 1000
    with tempfile.TemporaryDirectory() as scratch_dir:
        scratch = Path(scratch_dir)
        # The images the restores write back.
        for name, options in (("1k.mfd", []), ("4k.mfd", ["--classic=4k"])):
            subprocess.run([sim, "run", *options, "--", str(build / "tools" / "corvex" / "corvex"),
                            "classic", "dump", str(scratch / name)], check=True,
                           capture_output=True)
        print(f"turnaround {args.turnaround} ms, FTDI adapter with a {args.timer} ms latency "
              f"timer, {args.rounds} rounds; times are medians")
        print(f"{'task':31} {'baud':>6} {'low lat.':>8} {'sent':>5} {'need':>5} "
              f"{'limit ms':>9} {'time ms':>9} {'floor ms':>9} {'t/limit':>8} "
              f"{'(t-start)/limit':>16} {'floor/limit':>12}")
        for baud in bauds:
            for low_latency in (True, False):
                adapter = f"--adapter=ftdi,{args.timer}" + ("" if low_latency else ",fixed")
                line = ["--line-speed", adapter, f"--turnaround={args.turnaround}"]
                latency = 0.001 if low_latency else args.timer / 1000
                start = statistics.median(
                    wall(sim, timer, line, [str(build / "tools" / "corvex" / "corvex"), "--version"])
                    for _ in range(args.rounds))
                for task in tasks:
                    if task.bauds and baud not in task.bauds:
                        continue
                    argv = task.argv(build, baud, scratch)
                    sent = record(sim, line + task.sim, argv)
                    needed = (task.needed or same_as_sent)(sent)
                    lim, extra = limit(sent, needed, baud, turnaround, latency)
                    replay = [floor, "/dev/ttyUSB0", str(baud), *(e.frame.hex() for e in sent)]
                    times, floors = [], []
                    for _ in range(args.rounds):
                        times.append(wall(sim, timer, line + task.sim, argv))
                        floors.append(wall(sim, timer, line + task.sim, replay))
                    t, f = statistics.median(times), statistics.median(floors)
                    net = f"{(t - start) / lim:>16.3f}" if task.tool else f"{'':>16}"
                    print(f"{task.name:31} {baud:>6} {'on' if low_latency else 'off':>8} "
                          f"{len(sent):>5} {len(needed):>5} {lim * 1000:>9.1f} {t * 1000:>9.1f} "
                          f"{f * 1000:>9.1f} {t / lim:>8.3f} {net} {f / lim:>12.3f}", flush=True)
                print(f"{'(corvex --version)':31} {baud:>6} {'on' if low_latency else 'off':>8} "
                      f"{'':>5} {'':>5} {'':>9} {start * 1000:>9.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
