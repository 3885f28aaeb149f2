"""The reader in pcscd as clients see it: both slots listed, cards coming
and going at run time (pcsc_scan, and pyscard's state changes), an empty
SAM slot, presence polling that leaves a powered card alone and still
sees it go, a quick re-tap, a lost reply, the attributes and the control
codes."""

import subprocess
import time
import unittest

from pcscd_fixture import Bench, PcscScan, TIMEOUT, hex_text, main, wait_for

CLASSIC_1K = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 01 00 00 00 00 6a"
ULTRALIGHT = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 00 00 68"
TYPE_A_CPU = "3b 87 80 01 43 4f 52 56 45 58 01 12"
SAM = "3b 68 00 00 43 4f 52 56 45 58 53 4d"
ICODE_SLI = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 0b 00 14 00 00 00 00 77"
SRIX4K = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 07 00 07 00 00 00 00 68"
FELICA = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 11 00 3b 00 00 00 00 42"
NAME_CARD = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 00 00 00 00 00 00 00 68"
# SCardStatus's state bits (pcsc-lite's own, which pyscard does not name).
PCSCD_PRESENT = 0x0004
PCSCD_POWERED = 0x0010
HELD_CHECKED = (("ntag", ULTRALIGHT), ("iso15693", ICODE_SLI),
                ("sri", SRIX4K), ("felica", FELICA), ("namecard", NAME_CARD))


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

    def test_held_card_taken_away_is_reported_at_the_next_poll(self):
        # The families with a check that leaves a powered card as it is:
        # no exchange is needed for pcscd to see them go.
        bench = self.bench
        for name, atr in HELD_CHECKED:
            with self.subTest(card=name):
                with bench.present(name, atr) as card:
                    bench.field("remove " + name)
                    bench.client.wait_empty(bench.slot(0))
                    with self.assertRaises(AssertionError):
                        card.transmit("ff ca 00 00 00")

    def test_held_sam_taken_away_and_put_back(self):
        bench = self.bench
        bench.client.wait_card(bench.slot(1), SAM)
        with bench.client.connect(bench.slot(1)) as sam:
            bench.field("remove sam")
            with self.assertRaises(AssertionError):
                sam.transmit("00 84 00 00 08")
            bench.client.wait_empty(bench.slot(1))
        bench.field("insert sam")
        with bench.client.connect(bench.slot(1)) as sam:
            self.assertEqual(sam.atr(), SAM)

    def test_quick_retap_is_a_removal_then_an_insertion(self):
        # Out and back in between two polls, its session gone: pcscd still
        # sees it leave, then powers it afresh, and a connect succeeds at
        # once.
        from smartcard import scard
        bench = self.bench
        for name, atr in (("typea-cpu", TYPE_A_CPU), ("ntag", ULTRALIGHT)):
            with self.subTest(card=name):
                card = bench.present(name, atr)
                before = bench.client.state(bench.slot(0)) >> 16
                bench.field("retap " + name)
                if name == "typea-cpu":
                    with self.assertRaises(AssertionError):
                        card.transmit("00 84 00 00 08")
                # A removal and an insertion, counted by pcscd.
                bench.client.wait_state(
                    bench.slot(0), lambda flags, _: flags >> 16 >= before + 2
                    and flags & scard.SCARD_STATE_PRESENT)
                self.assertEqual(bench.client.state(bench.slot(0)) >> 16,
                                 before + 2)
                card.disconnect()
                hresult, handle, protocol = scard.SCardConnect(
                    bench.client.context, bench.slot(0),
                    scard.SCARD_SHARE_SHARED,
                    scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
                self.assertEqual(hresult, scard.SCARD_S_SUCCESS)
                scard.SCardDisconnect(handle, scard.SCARD_UNPOWER_CARD)

    def test_one_lost_reply_during_a_poll_is_no_event(self):
        bench = self.bench
        sim = bench.simulators[0]
        for powered in (False, True):
            with self.subTest(powered=powered):
                card = bench.present("ntag", ULTRALIGHT)
                if not powered:
                    card.disconnect()
                before = bench.client.state(bench.slot(0))
                sim.control("once --no-reply")
                lost = sim.count() + 1
                # The lost reply, its retry and several polls after it.
                wait_for(lambda: sim.count() >= lost + 8, "more polls")
                self.assertEqual(bench.client.state(bench.slot(0)) >> 16,
                                 before >> 16)
                card.disconnect()

    def test_attributes_agree_with_the_status(self):
        from smartcard import scard
        bench = self.bench
        port = bench.simulators[0].port
        channel = 0x00010000 | int(port[port.rfind("/") + 1:])
        for slot, card, atr in ((0, "typea-cpu", TYPE_A_CPU),
                                (1, None, SAM)):
            with self.subTest(slot=slot):
                if card:
                    connection = bench.present(card, atr)
                else:
                    bench.client.wait_card(bench.slot(1), SAM)
                    connection = bench.client.connect(bench.slot(1))
                with connection:
                    hresult, _, state, _, status_atr = scard.SCardStatus(
                        connection.handle)
                    self.assertEqual(hresult, scard.SCARD_S_SUCCESS)

                    def attribute(tag):
                        hresult, value = scard.SCardGetAttrib(
                            connection.handle, tag)
                        self.assertEqual(hresult, scard.SCARD_S_SUCCESS, tag)
                        return list(value)

                    def dword(tag):
                        return int.from_bytes(bytes(attribute(tag)),
                                              "little")

                    self.assertEqual(attribute(scard.SCARD_ATTR_ATR_STRING),
                                     list(status_atr))
                    self.assertEqual(hex_text(status_atr), atr)
                    self.assertTrue(state & PCSCD_PRESENT)
                    self.assertEqual(
                        attribute(scard.SCARD_ATTR_ICC_PRESENCE), [2])
                    self.assertTrue(state & PCSCD_POWERED)
                    self.assertEqual(
                        attribute(scard.SCARD_ATTR_ICC_INTERFACE_STATUS), [1])
                    self.assertEqual(
                        bytes(attribute(scard.SCARD_ATTR_VENDOR_NAME)),
                        b"Corvex\0")
                    self.assertEqual(
                        dword(scard.SCARD_ATTR_VENDOR_IFD_VERSION) >> 16,
                        0x0101)
                    self.assertEqual(dword(scard.SCARD_ATTR_CHANNEL_ID),
                                     channel)
                    self.assertEqual(dword(scard.SCARD_ATTR_MAXINPUT), 252)
                    hresult, _ = scard.SCardGetAttrib(
                        connection.handle,
                        scard.SCARD_ATTR_VENDOR_IFD_SERIAL_NO)
                    self.assertNotEqual(hresult, scard.SCARD_S_SUCCESS)

    def test_a_raw_connection_carries_apdus(self):
        # pcscd grants the RAW protocol at connect without asking the
        # driver; its APDUs go as any other's.
        from smartcard import scard
        bench = self.bench
        with bench.present("typea-cpu", TYPE_A_CPU):
            pass
        for slot in (0, 1):
            with self.subTest(slot=slot):
                hresult, handle, protocol = scard.SCardConnect(
                    bench.client.context, bench.slot(slot),
                    scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_RAW)
                self.assertEqual((hresult, protocol),
                                 (scard.SCARD_S_SUCCESS,
                                  scard.SCARD_PROTOCOL_RAW))
                try:
                    hresult, response = scard.SCardTransmit(
                        handle, scard.SCARD_PROTOCOL_RAW,
                        [0x00, 0x84, 0x00, 0x00, 0x08])
                    self.assertEqual(hresult, scard.SCARD_S_SUCCESS)
                    self.assertEqual((len(response), response[-2:]),
                                     (10, [0x90, 0x00]))
                finally:
                    scard.SCardDisconnect(handle, scard.SCARD_UNPOWER_CARD)

    def test_beep_through_scard_control(self):
        from smartcard import scard
        bench = self.bench
        bench.client.wait_card(bench.slot(1), SAM)
        sim = bench.simulators[0]
        beeps = sim.count("1d")
        with bench.client.connect(bench.slot(1)) as sam:
            hresult, answer = scard.SCardControl(
                sam.handle, scard.SCARD_CTL_CODE(1), [0x1D, 0x0A])
            self.assertEqual((hresult, list(answer)),
                             (scard.SCARD_S_SUCCESS, [0x00]))
            self.assertEqual(sim.count("1d"), beeps + 1)
            # Anything but the reader's own controls is refused.
            hresult, _ = scard.SCardControl(
                sam.handle, scard.SCARD_CTL_CODE(1), [0x4B, 0x04])
            self.assertNotEqual(hresult, scard.SCARD_S_SUCCESS)
            # The feature list leads to the reader's limits.
            hresult, features = scard.SCardControl(
                sam.handle, scard.SCARD_CTL_CODE(3400), [])
            self.assertEqual(hresult, scard.SCARD_S_SUCCESS)
            self.assertEqual(features[:2], [0x12, 4])
            code = int.from_bytes(bytes(features[2:6]), "big")
            hresult, properties = scard.SCardControl(sam.handle, code, [])
            self.assertEqual((hresult, list(properties)),
                             (scard.SCARD_S_SUCCESS, [10, 4, 246, 0, 0, 0]))


if __name__ == "__main__":
    main()
