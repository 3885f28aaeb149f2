"""The reader in pcscd as clients see it: both slots listed, cards coming
and going at run time (pcsc_scan, and pyscard's state changes), an empty
SAM slot, and presence polling that leaves a powered card alone."""

import subprocess
import time
import unittest

from pcscd_fixture import Bench, PcscScan, TIMEOUT, main

CLASSIC_1K = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 01 00 00 00 00 6a"
ULTRALIGHT = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 00 00 68"
TYPE_A_CPU = "3b 87 80 01 43 4f 52 56 45 58 01 12"
SAM = "3b 68 00 00 43 4f 52 56 45 58 53 4d"


class Events(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = Bench.start(["--all-cards"])

    @classmethod
    def tearDownClass(cls):
        cls.bench.close()

    def test_pcsc_scan_lists_both_slots(self):
        out = subprocess.run(["pcsc_scan", "-r"], capture_output=True,
                             text=True, timeout=TIMEOUT).stdout
        self.assertIn("0: Corvex reader 00 00", out)
        self.assertIn("1: Corvex reader 00 01", out)

    def test_card_put_into_the_field_and_taken_away(self):
        bench = self.bench
        bench.field("clear")
        bench.client.wait_empty(bench.slot(0))
        scan = PcscScan()
        try:
            scan.expect("Reader 0: Corvex reader 00 00", "Card removed")
            bench.field("insert typea-cpu")
            scan.expect("Reader 0: Corvex reader 00 00", "Card inserted",
                        "ATR: " + TYPE_A_CPU.upper())
            bench.field("remove typea-cpu")
            scan.expect("Reader 0: Corvex reader 00 00", "Card removed")
        finally:
            scan.stop()

    def test_another_card_in_the_place_of_the_first(self):
        bench = self.bench
        with bench.present("classic", CLASSIC_1K):
            pass
        # Swapped between two presence polls: pcscd still sees the card
        # go, then reads the newcomer's ATR.
        bench.field("remove classic", "insert ntag")
        bench.client.wait_card(bench.slot(0), ULTRALIGHT)
        with bench.client.connect(bench.slot(0)) as card:
            self.assertEqual(card.atr(), ULTRALIGHT)

    def test_empty_sam_slot_reads_as_absent(self):
        bench = self.bench
        bench.field("remove sam")
        try:
            bench.client.wait_empty(bench.slot(1))
        finally:
            bench.field("insert sam")
        bench.client.wait_card(bench.slot(1), SAM)

    def test_authenticated_sector_outlasts_presence_polls(self):
        with self.bench.present("classic", CLASSIC_1K) as card:
            self.assertEqual(card.transmit("ff 82 00 00 06 ffffffffffff")[1],
                             0x9000)
            self.assertEqual(card.transmit("ff 86 00 00 05 01 00 04 60 00")[1],
                             0x9000)
            # pcscd polls each slot every 400 ms; these are several polls.
            time.sleep(2)
            data, sw = card.transmit("ff b0 00 04 10")
            self.assertEqual(sw, 0x9000)
            self.assertEqual(len(data), 16)

    def test_iso14443_4_session_outlasts_presence_polls(self):
        # The Type A CPU card's NDEF application keeps its selected file
        # until the card is activated again.
        with self.bench.present("typea-cpu", TYPE_A_CPU) as card:
            self.assertEqual(card.transmit("00 a4 04 00 07 d2760000850101 00"),
                             ([], 0x9000))
            self.assertEqual(card.transmit("00 a4 00 0c 02 e103"),
                             ([], 0x9000))
            time.sleep(2)
            data, sw = card.transmit("00 b0 00 00 0f")
            self.assertEqual((len(data), sw), (15, 0x9000))

    def test_powered_card_taken_away_fails_its_next_exchange(self):
        bench = self.bench
        with bench.present("typea-cpu", TYPE_A_CPU) as card:
            bench.field("remove typea-cpu")
            with self.assertRaises(AssertionError):
                card.transmit("00 84 00 00 08")
            bench.client.wait_empty(bench.slot(0))


if __name__ == "__main__":
    main()
