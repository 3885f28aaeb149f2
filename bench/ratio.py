#!/usr/bin/env python3
"""Library against floor from one run of corvex_exchange_bench (JSON output).

Reads the per-repetition real times and calling-thread CPU times of library_block_read and
floor_block_read and prints both medians and their ratio, and the median of
the ratios of repetitions run next to each other (random interleaving puts
them in a random order, so no drift favours one side); for paired_block_read
runs, the medians of single exchanges timed back to back, against the plain
floor and against the floor that discards queued input first; for
readers_from_threads and floors_from_threads runs, the exchange rate of two
readers from two threads against one reader from one.
"""
import json
import re
import statistics
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times = {"library_block_read": {}, "floor_block_read": {}}
    cpu = {"library_block_read": {}, "floor_block_read": {}}
    for run in runs:
        name = run["run_name"].split("/")[0]
        if run.get("run_type") == "iteration" and name in times:
            if run.get("error_occurred"):
                print(f"{name}: {run.get('error_message')}")
                return 1
            index = run.get("repetition_index", 0)
            times[name][index] = run["real_time"]
            cpu[name][index] = run["cpu_time"]
    lib, floor = times["library_block_read"], times["floor_block_read"]
    for reader in ("paired_block_read", "paired_block_read_sim_server",
                   "paired_opened_reader"):
        show_pairs(reader, [r for r in runs
                            if r["run_name"].split("/")[0] == reader
                            and r.get("run_type") == "iteration"])
    show_threads([r for r in runs
                  if r["run_name"].startswith(("readers_from_threads",
                                               "floors_from_threads"))
                  and r.get("run_type") == "iteration"])
    if not lib or not floor:
        return 0 if any(r["run_name"].startswith(("paired", "readers_", "floors_"))
                        for r in runs) else 1
    show("wall", lib, floor)
    show("calling thread's CPU", cpu["library_block_read"],
         cpu["floor_block_read"])
    return 0


def show_pairs(name, paired):
    if paired:
        ratios = [r["ratio"] for r in paired]
        flushing = [r["ratio_flush"] for r in paired]
        print(f"{name}, {len(paired)} runs: library median "
              f"{statistics.median(r['library_us'] for r in paired):.2f} us, "
              f"floor median "
              f"{statistics.median(r['floor_us'] for r in paired):.2f} us, "
              f"flushing floor median "
              f"{statistics.median(r['flush_floor_us'] for r in paired):.2f} "
              f"us; library / floor {statistics.median(ratios):.3f} "
              f"(runs from {min(ratios):.3f} to {max(ratios):.3f}); "
              f"library / flushing floor {statistics.median(flushing):.3f} "
              f"(runs from {min(flushing):.3f} to {max(flushing):.3f})")


def show_threads(runs):
    """Exchanges per second of one reader from one thread against two
    readers from two threads, each thread on its own reader, for each
    benchmark of that kind; repetitions with the same index are paired."""
    rates = {}
    for run in runs:
        name = re.sub(r"/threads:\d+$", "", run["run_name"])
        name = name.replace("/real_time", "")
        if run.get("error_occurred"):
            print(f"{run['run_name']}: {run.get('error_message')}")
            continue
        if run["threads"] in (1, 2):
            rates.setdefault(name, {1: {}, 2: {}})[run["threads"]][
                run.get("repetition_index", 0)] = run["items_per_second"]
    for name, by_threads in sorted(rates.items()):
        one, two = by_threads[1], by_threads[2]
        paired = [two[i] / one[i] for i in one if i in two]
        if paired:
            print(f"{name}, {len(paired)} runs: one reader from one thread "
                  f"{statistics.median(one.values()):.0f} exchanges/s, two "
                  f"readers from two threads "
                  f"{statistics.median(two.values()):.0f} exchanges/s in all; "
                  f"two / one {statistics.median(paired):.2f} (runs from "
                  f"{min(paired):.2f} to {max(paired):.2f})")


def show(what, lib, floor):
    lib_median = statistics.median(lib.values())
    floor_median = statistics.median(floor.values())
    paired = [lib[i] / floor[i] for i in lib if i in floor]
    print(f"{what}, {len(lib)} repetitions: library median "
          f"{lib_median / 1000:.2f} us per exchange, floor median "
          f"{floor_median / 1000:.2f} us; library / floor "
          f"{lib_median / floor_median:.3f} (medians), "
          f"{statistics.median(paired):.3f} (median of paired ratios)")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
