#!/usr/bin/env python3
"""corvex_selfcheck's wall time against its frames' wire time at 19200 baud.

  wire_time.py BUILD_DIR [--runs N] [--baud B]

1. One run with strace on the demo alone records every request frame the
   demo wrote to its port and counts the reply bytes it read.
2. N rounds, each timing one run of the demo and one run of the floor
   (corvex_wire_floor replaying the same request frames with one write each
   and reading each reply to its end byte), both from start to exit and both
   against the simulator emulating each byte's wire time (--line-speed),
   by corvex_wall_timer (a spawn and a wait, nothing else inside the time).
The wire time is 10 bits per byte (8N1) at the line speed, requests and
replies. Printed: medians, wall / wire for both, and demo / floor.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

from port_trace import port_traffic


def program(build, name, subdir):
    path = os.path.join(build, subdir, name)
    if not os.access(path, os.X_OK):
        sys.exit(f"{name} not found under {build}/{subdir}")
    return path


def record(sim, demo):
    requests, read = [], 0
    for call, value in port_traffic(sim, [], [demo]):
        if call == "write":
            requests.append(value)
        else:
            read += value
    if not requests:
        sys.exit("no request frames in the demo's trace")
    return requests, read


def timed(sim, timer, baud, argv):
    out = subprocess.run(
        [sim, "run", f"--line-speed={baud}", "--", timer] + argv,
        check=True, capture_output=True, text=True).stdout
    return float(re.search(r"^WALL (\S+)$", out, re.M).group(1)), out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--baud", type=int, default=19200)
    args = parser.parse_args()
    sim = program(args.build, "corvex-sim", "sim")
    demo = program(args.build, "corvex_selfcheck", "demos")
    floor = program(args.build, "corvex_wire_floor", "bench")
    timer = program(args.build, "corvex_wall_timer", "bench")

    requests, read = record(sim, demo)
    written = sum(len(r) for r in requests)
    wire = (written + read) * 10 / args.baud
    floor_argv = [floor, "/dev/ttyUSB0", str(args.baud)] + [r.hex() for r in requests]
    demo_walls, floor_walls = [], []
    transcript = ""
    for _ in range(args.runs):
        wall, transcript = timed(sim, timer, args.baud, [demo])
        demo_walls.append(wall)
        wall, _ = timed(sim, timer, args.baud, floor_argv)
        floor_walls.append(wall)
    shown = [l for l in transcript.splitlines() if l and not l.startswith("WALL ")]
    d, f = statistics.median(demo_walls), statistics.median(floor_walls)
    print(f"{len(requests)} exchanges: {written} request bytes, {read} reply "
          f"bytes; wire time at {args.baud} baud {wire * 1000:.1f} ms")
    print(f"demo  wall, median of {args.runs}: {d * 1000:.1f} ms "
          f"(min {min(demo_walls) * 1000:.1f}); wall / wire {d / wire:.4f}")
    print(f"floor wall, median of {args.runs}: {f * 1000:.1f} ms "
          f"(min {min(floor_walls) * 1000:.1f}); wall / wire {f / wire:.4f}")
    print(f"demo / floor: {d / f:.4f} ({(d - f) * 1000:.1f} ms)")
    print("the demo's last line: " + (shown[-1] if shown else "(none)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
