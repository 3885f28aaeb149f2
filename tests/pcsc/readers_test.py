"""Two readers side by side in one pcscd, each on a port of its own (one
at 115200 baud), and one of them vanishing: its slots become unavailable
while pcscd stays up, answers clients and keeps serving the other."""

import unittest

from pcscd_fixture import Bench, Client, PcscError, main
from smartcard import scard

GET_CHALLENGE = "00 84 00 00 08"
TYPE_A_CPU = "3b 87 80 01 43 4f 52 56 45 58 01 12"
SAM = "3b 68 00 00 43 4f 52 56 45 58 53 4d"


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


if __name__ == "__main__":
    main()
