#!/usr/bin/env python3
"""The PC/SC driver's figures, in a private pcscd of their own (the test
suite's fixture, tests/pcsc/pcscd_fixture.py):

- arrival: from a card put into the simulated field (the field control's
  "insert" answered) to pcsc_scan printing "Card inserted", and to a
  pyscard client's SCardGetStatusChange returning with the card; ROUNDS
  arrivals of each card, at random moments of pcscd's 400 ms polling;
- apdu: GET CHALLENGE round trips per second through pcscd and the driver
  (corvex_pcsc_rate, a C client of libpcsclite), through the driver's
  IFDHTransmitToICC called directly (corvex_ifd_rate), and as a direct
  rfCosCommand (corvex_call_rate apdu), the last two on a second simulator
  with the same cards, in alternating rounds of SECONDS each; each ratio is
  the median of the paired ratios.

    /usr/bin/python3 bench/pcsc_figures.py BUILD_DIR [--rounds N] [--seconds S]

BUILD_DIR is a build with CORVEX_BENCH=ON (the bench preset's build/bench).
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "pcsc"))

import pcscd_fixture as fixture  # noqa: E402

ATRS = {
    "classic": "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 01 00 00 00 00 6a",
    "typea-cpu": "3b 87 80 01 43 4f 52 56 45 58 01 12",
}


def arrivals(bench, card, rounds):
    """Seconds from insert to pcsc_scan's line, and to pyscard's wake-up."""
    scan = fixture.PcscScan()
    scan.until("Reader 1: Corvex reader 00 01")
    scan.until("Card state")
    to_scan, to_pyscard = [], []
    slot = bench.slot(0)
    try:
        for _ in range(rounds):
            bench.field("clear")
            bench.client.wait_empty(slot)
            scan.until("Card removed")
            time.sleep(random.uniform(0.1, 0.6))
            bench.field("insert " + card)
            inserted = time.monotonic()
            bench.client.wait_card(slot, ATRS[card])
            to_pyscard.append(time.monotonic() - inserted)
            to_scan.append(scan.until("Card inserted") - inserted)
    finally:
        scan.stop()
    return to_scan, to_pyscard


def rate(command):
    out = subprocess.run(command, check=True, capture_output=True,
                         text=True).stdout.split()
    return int(out[1]) / float(out[2])


def ms(values):
    values = sorted(values)
    p90 = values[int(0.9 * (len(values) - 1))]
    return "median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms" % (
        1e3 * statistics.median(values), 1e3 * p90, 1e3 * values[0],
        1e3 * values[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=Path)
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--seconds", type=float, default=0.5)
    args = parser.parse_args()
    build = args.build.resolve()
    os.environ["CORVEX_IFD"] = str(build / "pcsc" / "libcorvex_ifd.so")
    os.environ["CORVEX_SIM"] = str(build / "sim" / "corvex-sim")
    fixture.private_namespace()

    options = ["--all-cards"]
    bench = fixture.Bench.start(options)
    try:
        for card in ("classic", "typea-cpu"):
            to_scan, to_pyscard = arrivals(bench, card, args.rounds)
            print("arrival of %s, %d times:" % (card, args.rounds))
            print("  to pcsc_scan's line:     " + ms(to_scan))
            print("  to SCardGetStatusChange: " + ms(to_pyscard))

        bench.present("typea-cpu", ATRS["typea-cpu"]).disconnect()
        # The same Type A CPU card alone in the field, for the calls that
        # take the first card they find.
        direct = fixture.Simulator(["--classic=none", "--iso15693=none",
                                    "--typeb-cpu=none"], bench.dir)
        driver = os.environ["CORVEX_IFD"]
        programs = build / "bench"
        pcscd, alone, call = [], [], []
        try:
            for _ in range(args.rounds):
                pcscd.append(rate([str(programs / "corvex_pcsc_rate"),
                                   bench.slot(0), str(args.seconds)]))
                alone.append(rate([str(programs / "corvex_ifd_rate"), driver,
                                   direct.port, str(args.seconds)]))
                call.append(rate([str(programs / "corvex_call_rate"),
                                  direct.port, "apdu", str(args.seconds)]))
        finally:
            direct.stop()
        print("GET CHALLENGE round trip, %d rounds of %.1f s:" %
              (args.rounds, args.seconds))
        for name, rates in (("through pcscd and the driver", pcscd),
                            ("the driver's entry point alone", alone),
                            ("direct rfCosCommand", call)):
            median = statistics.median(rates)
            print("  %-31s %6.1f us (%.0f APDUs/s)" %
                  (name + ":", 1e6 / median, median))
        for name, rates in (("through pcscd / direct", pcscd),
                            ("driver alone / direct", alone)):
            ratios = [c / r for c, r in zip(call, rates)]
            print("  %s: %.3f (rounds %.3f to %.3f)" %
                  (name, statistics.median(ratios), min(ratios), max(ratios)))
    finally:
        bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
