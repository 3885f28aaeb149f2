#!/usr/bin/env python3
"""The PC/SC driver's figures for the events a deployed reader meets, each
for the driver of BUILD_DIR and, with --before DRIVER, for another build of
the driver (an earlier one) against the same simulator:

- comeback: from a device coming back on the reader's stable link (the
  new simulator has re-pointed it) to the first GET CHALLENGE that
  succeeds through pcscd on the SAM slot, ROUNDS times (through a private
  pcscd, the test suite's fixture, tests/pcsc/pcscd_fixture.py);
- removal: from a held card leaving the field (the field control's
  "remove" answered) to pcscd telling a pyscard client the slot is empty:
  an NTAG (checked at each poll) and a Type A CPU card (seen at its next
  exchange, made right after the removal);
- idle: the line time of one presence poll of an empty field at 19200
  baud (the simulator's wire time), the driver's entry point called
  directly (ctypes, the driver loaded as pcscd loads it), over POLLS polls,
  and of the SAM slot's poll;
- sam: GET CHALLENGE round trips to the SAM through pcscd at 19200 baud
  while the field is empty and pcscd polls both slots, for SECONDS: median
  and p99;
- arrival: from a card put into the empty field at a random moment of
  pcscd's polling to a pyscard client's SCardGetStatusChange returning
  with it, ROUNDS times: a MIFARE Classic card (Type A, looked for every
  other poll) and an ISO 15693 tag (every sixth);
- opening: the SAM APDUs of one reader while a second reader is being
  opened by the same driver (its reader answers the line-speed command
  only after HOLD seconds), the entry points called directly: p99 and the
  longest.

    /usr/bin/python3 bench/pcsc_events.py BUILD_DIR [--before DRIVER]
        [--rounds 10] [--polls 60] [--seconds 20] [--hold 2]

BUILD_DIR is any build of the tree (build/default, build/bench).
"""

import argparse
import ctypes
import os
import random
import statistics
import sys
import threading
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "pcsc"))

import pcscd_fixture as fixture  # noqa: E402

GET_CHALLENGE = "00 84 00 00 08"
NTAG = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 00 00 68"
TYPE_A_CPU = "3b 87 80 01 43 4f 52 56 45 58 01 12"
SAM = "3b 68 00 00 43 4f 52 56 45 58 53 4d"
EMPTY_FIELD = ["--classic=none", "--iso15693=none", "--typea-cpu=none",
               "--typeb-cpu=none"]
IFD_SUCCESS = 0
IFD_POWER_UP = 500


def ms(values):
    values = sorted(values)
    p99 = values[min(len(values) - 1, int(0.99 * len(values)))]
    return ("median %.1f ms, mean %.1f, p99 %.1f, min %.1f, max %.1f (%d)" %
            (1e3 * statistics.median(values), 1e3 * statistics.mean(values),
             1e3 * p99, 1e3 * values[0], 1e3 * values[-1], len(values)))


def challenge(card):
    data, sw = card.transmit(GET_CHALLENGE)
    if sw != 0x9000:
        raise AssertionError("SW %04X" % sw)


def comeback(rounds):
    bench = fixture.Bench.start([], links=True)
    times = []
    try:
        from smartcard import scard
        unavailable = scard.SCARD_STATE_UNAVAILABLE
        for _ in range(rounds):
            bench.unplug()
            bench.client.wait_state(bench.slot(1),
                                    lambda flags, _: flags & unavailable)
            bench.plug()
            back = time.monotonic()
            while True:
                try:
                    with bench.client.connect(bench.slot(1), 0) as sam:
                        challenge(sam)
                    break
                except AssertionError:
                    time.sleep(0.005)
            times.append(time.monotonic() - back)
    finally:
        bench.close()
    return times


ARRIVING = (("classic",
             "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 01 00 00 00 00 6a"),
            ("iso15693",
             "3b 8f 80 01 80 4f 0c a0 00 00 03 06 0b 00 14 00 00 00 00 77"))


def arrivals(rounds):
    bench = fixture.Bench.start([])
    out = {}
    try:
        for card, atr in ARRIVING:
            times = []
            for _ in range(rounds):
                bench.field("clear")
                bench.client.wait_empty(bench.slot(0))
                time.sleep(random.uniform(0.5, 3.0))
                bench.field("insert " + card)
                put = time.monotonic()
                bench.client.wait_card(bench.slot(0), atr)
                times.append(time.monotonic() - put)
            out[card] = times
    finally:
        bench.close()
    return out


def removals(rounds):
    bench = fixture.Bench.start(["--all-cards"])
    out = {}
    try:
        for card, atr, exchange in (("ntag", NTAG, False),
                                    ("typea-cpu", TYPE_A_CPU, True)):
            times = []
            for _ in range(rounds):
                with bench.present(card, atr) as held:
                    bench.field("remove " + card)
                    gone = time.monotonic()
                    if exchange:
                        try:
                            challenge(held)
                        except AssertionError:
                            pass
                    bench.client.wait_empty(bench.slot(0))
                    times.append(time.monotonic() - gone)
            out[card] = times
    finally:
        bench.close()
    return out


class Driver:
    """The driver's entry points, loaded as pcscd loads them."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        d = ctypes.c_ulong
        self.lib.IFDHCreateChannelByName.argtypes = [d, ctypes.c_char_p]
        self.lib.IFDHCloseChannel.argtypes = [d]
        self.lib.IFDHICCPresence.argtypes = [d]
        self.lib.IFDHPowerICC.argtypes = [d, d, ctypes.c_char_p,
                                          ctypes.POINTER(d)]

    def open(self, reader, port):
        for slot in (0, 1):
            rv = self.lib.IFDHCreateChannelByName(reader << 16 | slot,
                                                  port.encode())
            if rv != IFD_SUCCESS:
                return rv
        return IFD_SUCCESS

    def close(self, reader):
        for slot in (0, 1):
            self.lib.IFDHCloseChannel(reader << 16 | slot)

    def presence(self, lun):
        return self.lib.IFDHICCPresence(lun)

    def power_up(self, lun):
        atr = ctypes.create_string_buffer(33)
        size = ctypes.c_ulong(33)
        return self.lib.IFDHPowerICC(lun, IFD_POWER_UP, atr,
                                     ctypes.byref(size))

    def sam_apdu(self, lun):
        """GET CHALLENGE through IFDHTransmitToICC."""
        class Header(ctypes.Structure):
            _fields_ = [("Protocol", ctypes.c_ulong),
                        ("Length", ctypes.c_ulong)]
        command = bytes.fromhex(GET_CHALLENGE.replace(" ", ""))
        answer = ctypes.create_string_buffer(300)
        size = ctypes.c_ulong(300)
        received = Header(0, 0)
        return self.lib.IFDHTransmitToICC(
            ctypes.c_ulong(lun), Header(0, 0), command,
            ctypes.c_ulong(len(command)), answer, ctypes.byref(size),
            ctypes.byref(received))


def idle(driver_path, directory, polls):
    sim = fixture.Simulator(EMPTY_FIELD + ["--line-speed=19200"], directory)
    driver = Driver(driver_path)
    try:
        if driver.open(0, sim.port) != IFD_SUCCESS:
            raise AssertionError("the driver does not open " + sim.port)
        driver.presence(0)  # the first poll scans fully
        out = {}
        for lun, name in ((0, "field"), (1, "SAM")):
            times = []
            for _ in range(polls):
                start = time.monotonic()
                driver.presence(lun)
                times.append(time.monotonic() - start)
            out[name] = times
        driver.close(0)
    finally:
        sim.stop()
    return out


def sam_apdus(seconds):
    bench = fixture.Bench.start(EMPTY_FIELD + ["--line-speed=19200"])
    times = []
    try:
        bench.client.wait_card(bench.slot(1), SAM)
        with bench.client.connect(bench.slot(1)) as sam:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                start = time.monotonic()
                challenge(sam)
                times.append(time.monotonic() - start)
    finally:
        bench.close()
    return times


def opening(driver_path, directory, hold):
    serving = fixture.Simulator(EMPTY_FIELD, directory)
    slow = fixture.Simulator(EMPTY_FIELD, directory)
    driver = Driver(driver_path)
    times = []
    try:
        if driver.open(0, serving.port) != IFD_SUCCESS or \
                driver.power_up(1) != IFD_SUCCESS:
            raise AssertionError("the driver does not open " + serving.port)
        slow.control("hold")
        opened = []
        opener = threading.Thread(
            target=lambda: opened.append(driver.open(1, slow.port)))
        opener.start()
        end = time.monotonic() + hold
        while time.monotonic() < end:
            start = time.monotonic()
            if driver.sam_apdu(1) != IFD_SUCCESS:
                raise AssertionError("an APDU failed")
            times.append(time.monotonic() - start)
        slow.control("release")
        opener.join()
        driver.close(1)
        driver.close(0)
    finally:
        serving.stop()
        slow.stop()
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=Path)
    parser.add_argument("--before", type=Path)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--polls", type=int, default=60)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--hold", type=float, default=2)
    args = parser.parse_args()
    build = args.build.resolve()
    os.environ["CORVEX_SIM"] = str(build / "sim" / "corvex-sim")
    fixture.private_namespace()
    drivers = [("this build", build / "pcsc" / "libcorvex_ifd.so")]
    if args.before:
        drivers.append(("before", args.before.resolve()))
    for name, driver in drivers:
        os.environ["CORVEX_IFD"] = str(driver)
        print("== driver %s (%s)" % (name, driver))
        directory = fixture.tempfile.mkdtemp(prefix="corvex-events-")
        try:
            for what, times in idle(str(driver), directory,
                                    args.polls).items():
                print("  idle poll of the %s at 19200 baud: %s" %
                      (what, ms(times)))
            print("  SAM GET CHALLENGE through pcscd at 19200 baud, empty "
                  "field: " + ms(sam_apdus(args.seconds)))
            print("  SAM APDUs of one reader while another opens: " +
                  ms(opening(str(driver), directory, args.hold)))
            for card, times in arrivals(args.rounds).items():
                print("  %s put into the empty field to its event: %s" %
                      (card, ms(times)))
            if name == "this build":
                print("  device back to the first APDU through pcscd: " +
                      ms(comeback(args.rounds)))
                for card, times in removals(args.rounds).items():
                    print("  held %s removed to the empty slot's event: %s" %
                          (card, ms(times)))
        finally:
            fixture.shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
