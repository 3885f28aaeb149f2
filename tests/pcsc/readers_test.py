"""Two readers side by side in one pcscd, each on a port of its own (one
at 115200 baud), and one of them vanishing: its slots become unavailable
while pcscd stays up, answers clients and keeps serving the other. A
reader on a stable link that goes away and comes back, one whose node is
touched, and one whose port another program holds. A reader on the network
through an rfc2217 URL, whose far side goes away and comes back."""

import fcntl
import os
import unittest

from pcscd_fixture import Bench, Client, PcscError, main, run, wait_for
from smartcard import scard

GET_CHALLENGE = "00 84 00 00 08"
TYPE_A_CPU = "3b 87 80 01 43 4f 52 56 45 58 01 12"
SAM = "3b 68 00 00 43 4f 52 56 45 58 53 4d"
with open("/proc/self/comm") as _comm:
    COMM = _comm.read().strip()


class Readers(unittest.TestCase):
    def setUp(self):
        self.bench = Bench.start(readers=[[], []], suffixes=["", ":115200"])
        self.addCleanup(self.bench.close)

    def challenge(self, slot, reader):
        with self.bench.client.connect(self.bench.slot(slot, reader)) as card:
            data, sw = card.transmit(GET_CHALLENGE)
            self.assertEqual((len(data), sw), (8, 0x9000))

    def test_two_readers_then_one_vanishes(self):
        bench = self.bench
        client = bench.client
        self.assertEqual(len(set(bench.slot(s, r) for r in (0, 1)
                                 for s in (0, 1))), 4)
        for reader in (0, 1):
            bench.present("typea-cpu", TYPE_A_CPU, reader=reader).disconnect()
            self.challenge(0, reader)
            self.challenge(1, reader)

        bench.simulators[0].kill()
        unavailable = scard.SCARD_STATE_UNAVAILABLE
        for slot in (0, 1):
            client.wait_state(bench.slot(slot, 0),
                              lambda flags, _: flags & unavailable)
            with self.assertRaises(PcscError):
                client.connect(bench.slot(slot, 0))
        self.assertTrue(bench.pcscd.alive())
        # pcscd answers a new client, and the other reader works on.
        newcomer = Client()
        try:
            self.assertEqual(sorted(newcomer.readers()),
                             sorted(bench.slot(s, r) for r in (0, 1)
                                    for s in (0, 1)))
            with newcomer.connect(bench.slot(1, 1)) as card:
                self.assertEqual(card.atr(), SAM)
        finally:
            newcomer.close()
        self.challenge(0, 1)
        self.challenge(1, 1)
        # SIGINT: pcscd closes every channel, then ends by itself (status 1
        # after SIGINT), not by a crash.
        self.assertGreaterEqual(bench.pcscd.stop(), 0)


class Reconnect(unittest.TestCase):
    """A reader on a stable link (as /dev/serial/by-id/ names are) whose
    device goes away and comes back: pcscd keeps running, and the reader
    is back with its cards."""

    def setUp(self):
        self.bench = Bench.start([])
        self.addCleanup(self.bench.close)

    def test_unplugged_and_back_on_its_stable_link(self):
        bench = self.bench
        client = bench.client
        card = bench.present("typea-cpu", TYPE_A_CPU)
        self.assertEqual(card.transmit(GET_CHALLENGE)[1], 0x9000)
        unavailable = scard.SCARD_STATE_UNAVAILABLE
        for _ in range(2):
            # pcscd counts card events; an unavailable slot shows none.
            events = client.state(bench.slot(0)) >> 16
            bench.unplug()
            for slot in (0, 1):
                client.wait_state(bench.slot(slot),
                                  lambda flags, _: flags & unavailable)
            with self.assertRaises(PcscError):
                card.transmit(GET_CHALLENGE)
            # pcscd shows a card it could not power down as present (and
            # mute) until its next poll finds the reader still gone.
            card.disconnect()
            client.wait_state(bench.slot(0),
                              lambda flags, _: flags & unavailable)
            bench.plug()  # with every card it started with
            # Clients that follow state changes see the old card go before
            # the new one comes: the slot is empty for a poll first, which
            # pcscd counts as a removal, then an insertion.
            client.wait_state(bench.slot(0),
                              lambda flags, _: flags &
                              scard.SCARD_STATE_PRESENT)
            self.assertEqual(client.state(bench.slot(0)) >> 16, events + 2)
            card = bench.present("typea-cpu", TYPE_A_CPU)
            data, sw = card.transmit(GET_CHALLENGE)
            self.assertEqual((len(data), sw), (8, 0x9000))
            self.challenge(1, 0)
            out = run("opensc-tool", "--reader", "0", "--send-apdu",
                      "00:84:00:00:08", home=bench.dir)
            self.assertIn("Received (SW1=0x90, SW2=0x00)", out)
        card.disconnect()
        self.assertTrue(bench.pcscd.alive())

    def test_a_touched_node_is_the_same_device(self):
        # udev's change events, a chmod or a touch change the node's times;
        # the device is the same, and a client's session with it goes on.
        bench = self.bench
        port = bench.simulators[0].port
        with bench.client.connect(bench.slot(1)) as sam:
            self.assertEqual(sam.atr(), SAM)
            mode = os.stat(port).st_mode & 0o7777
            for change in (lambda: os.chmod(port, mode),
                           lambda: os.utime(port),
                           lambda: os.chmod(port, mode ^ 0o004)):
                change()
                # Polls go on meanwhile: the empty field's quick looks.
                polled = bench.simulators[0].count() + 10
                wait_for(lambda: bench.simulators[0].count() >= polled,
                         "ten more requests")
                data, sw = sam.transmit(GET_CHALLENGE)
                self.assertEqual((len(data), sw), (8, 0x9000))
        self.assertFalse(bench.client.state(bench.slot(0)) &
                         scard.SCARD_STATE_UNAVAILABLE)

    challenge = Readers.challenge


class HeldPort(unittest.TestCase):
    """One reader, one owner: a port another program holds when pcscd
    starts is named in pcscd's log with its holder, its slots read empty
    (pcscd adds no reader whose first poll fails), and it is taken once
    free."""

    def test_taken_once_the_other_program_lets_go(self):
        bench = self.bench = Bench.prepare([])
        self.addCleanup(bench.close)
        held = os.open(bench.simulators[0].port, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            bench.serve()
            for slot in (0, 1):
                bench.client.wait_empty(bench.slot(slot))
            holder = "is held by process %d (%s)" % (os.getpid(), COMM)
            wait_for(lambda: holder in bench.pcscd_log(), "the holder")
        finally:
            os.close(held)
        bench.client.wait_card(bench.slot(1), SAM)
        self.challenge(1, 0)

    challenge = Readers.challenge


class Network(unittest.TestCase):
    """A reader on the network, its DEVICENAME an rfc2217 URL with the line
    speed after it (/baud=; the simulator's own Telnet listener in front of
    it): pyscard's APDUs reach its cards, and when the far side goes away
    and comes back on its port, so does the reader, pcscd running on."""

    def setUp(self):
        self.bench = Bench.start(["--listen=rfc2217:0"],
                                 suffixes=["/baud=57600"])
        self.addCleanup(self.bench.close)

    def test_apdus_through_an_rfc2217_url_and_back_after_the_far_side(self):
        bench = self.bench
        client = bench.client
        url = bench.simulators[0].port
        self.assertTrue(url.startswith("rfc2217://127.0.0.1:"), url)
        self.assertIn("reader on %s at 57600 baud" % url, bench.pcscd_log())
        card = bench.present("typea-cpu", TYPE_A_CPU)
        data, sw = card.transmit(GET_CHALLENGE)
        self.assertEqual((len(data), sw), (8, 0x9000))
        self.challenge(1, 0)
        card.disconnect()
        # The far side restarts on the same port.
        bench.simulators[0].options = ["--listen=rfc2217:" +
                                       url.rsplit(":", 1)[1]]
        bench.unplug()
        unavailable = scard.SCARD_STATE_UNAVAILABLE
        client.wait_state(bench.slot(1), lambda flags, _: flags & unavailable)
        bench.plug()
        client.wait_state(bench.slot(1), lambda flags, _:
                          flags & scard.SCARD_STATE_PRESENT)
        self.challenge(1, 0)
        card = bench.present("typea-cpu", TYPE_A_CPU)
        data, sw = card.transmit(GET_CHALLENGE)
        self.assertEqual((len(data), sw), (8, 0x9000))
        card.disconnect()
        self.assertTrue(bench.pcscd.alive())

    challenge = Readers.challenge


if __name__ == "__main__":
    main()
