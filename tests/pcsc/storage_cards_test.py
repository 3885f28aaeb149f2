"""Storage cards through pcscd: their PC/SC Part 3 ATRs (byte for byte, and
as pcsc-tools' ATR list names them), and the CLA FF pseudo-APDUs: get data,
load key, general authenticate, read and update binary."""

import re
import unittest

from pcscd_fixture import Bench, hex_text, main, run

PART3 = "3b 8f 80 01 80 4f 0c a0 00 00 03 06 "
CLASSIC_1K = PART3 + "03 00 01 00 00 00 00 6a"
ULTRALIGHT = PART3 + "03 00 03 00 00 00 00 68"
ICODE_SLI = PART3 + "0b 00 14 00 00 00 00 77"
SRIX4K = PART3 + "07 00 07 00 00 00 00 68"
FELICA = PART3 + "11 00 3b 00 00 00 00 42"
NAME_CARD = PART3 + "00 00 00 00 00 00 00 68"

LOAD_TRANSPORT_KEY = "ff 82 00 00 06 ffffffffffff"  # into key slot 0
LOAD_WRONG_KEY = "ff 82 00 01 06 a0a1a2a3a4a5"  # into key slot 1
WRONG_KEY_SPELLED = r"[\s:,]*(0x)?".join("a%d" % i for i in range(6))


def authenticate(block, key_type, slot):
    return "ff 86 00 00 05 01 00 %02x %02x %02x" % (block, key_type, slot)


class StorageCards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = Bench.start(["--all-cards"])

    @classmethod
    def tearDownClass(cls):
        cls.bench.close()

    def recognised(self, atr, name):
        """pcsc-tools' ATR list knows the ATR as a PC/SC Part 3 card and names it;
        its check byte is right."""
        out = run("ATR_analysis", atr.upper(), home=self.bench.dir)
        self.assertIn("(correct checksum)", out)
        self.assertIn(name + " (as per PCSC std part3)", out)

    def test_classic(self):
        with self.bench.present("classic", CLASSIC_1K) as card:
            self.recognised(card.atr(), "MIFARE Classic 1K")
            self.assertEqual(card.transmit("ff ca 00 00 00"),
                             ([0xA1, 0xB2, 0xC3, 0xD4], 0x9000))
            # Without authentication the sector stays closed.
            self.assertEqual(card.transmit("ff b0 00 04 10"), ([], 0x6982))
            self.assertEqual(card.transmit(LOAD_TRANSPORT_KEY), ([], 0x9000))
            self.assertEqual(card.transmit(authenticate(4, 0x60, 0)),
                             ([], 0x9000))
            data = list(range(0x10, 0x20))
            self.assertEqual(card.transmit("ff b0 00 04 10")[1], 0x9000)
            self.assertEqual(card.transmit([0xFF, 0xD6, 0, 4, 16] + data),
                             ([], 0x9000))
            self.assertEqual(card.transmit("ff b0 00 04 10"), (data, 0x9000))
            # Key B opens the sector too.
            self.assertEqual(card.transmit(authenticate(5, 0x61, 0)),
                             ([], 0x9000))
            self.assertEqual(card.transmit("ff b0 00 05 10")[1], 0x9000)
            # A wrong key fails; the card stays usable, but not
            # authenticated.
            self.assertEqual(card.transmit(LOAD_WRONG_KEY), ([], 0x9000))
            self.assertEqual(card.transmit(authenticate(8, 0x60, 1)),
                             ([], 0x6300))
            self.assertEqual(card.transmit("ff b0 00 08 10"), ([], 0x6982))
            self.assertEqual(card.transmit("ff b0 00 04 10"), ([], 0x6982))
        # Powered down: the loaded keys are gone.
        with self.bench.client.connect(self.bench.slot(0)) as card:
            self.assertEqual(card.transmit(authenticate(4, 0x60, 0)),
                             ([], 0x6988))
            self.assertEqual(card.transmit(LOAD_TRANSPORT_KEY), ([], 0x9000))
            self.assertEqual(card.transmit(authenticate(4, 0x60, 0)),
                             ([], 0x9000))
            self.assertEqual(card.transmit("ff b0 00 04 10"), (data, 0x9000))
        # The driver's lines reach pcscd's log; the key loaded above is not
        # among them, in any spelling.
        log = self.bench.pcscd_log()
        self.assertIn("corvex_ifd: card found: MIFARE Classic 1K", log)
        self.assertIsNone(re.search(WRONG_KEY_SPELLED, log, re.IGNORECASE))

    def test_ultralight_ntag(self):
        with self.bench.present("ntag", ULTRALIGHT) as card:
            self.recognised(card.atr(), "MIFARE Ultralight")
            uid, sw = card.transmit("ff ca 00 00 00")
            self.assertEqual((len(uid), sw), (7, 0x9000))
            # Pages 0 and 1: UID0-2, BCC0 (with the cascade tag 88),
            # UID3-6.
            bcc0 = 0x88 ^ uid[0] ^ uid[1] ^ uid[2]
            self.assertEqual(card.transmit("ff b0 00 00 08"),
                             (uid[:3] + [bcc0] + uid[3:], 0x9000))
            self.assertEqual(card.transmit("ff d6 00 06 08 0102030405060708"),
                             ([], 0x9000))
            data, sw = card.transmit("ff b0 00 04 10")
            self.assertEqual(sw, 0x9000)
            self.assertEqual(hex_text(data[8:]), "01 02 03 04 05 06 07 08")

    def test_iso15693(self):
        with self.bench.present("iso15693", ICODE_SLI) as card:
            self.recognised(card.atr(), "ICODESLI")
            # The UID as the tag sends it, least significant byte first.
            self.assertEqual(card.transmit("ff ca 00 00 00"),
                             (list(bytes.fromhex("78 56 34 12 00 01 04 e0")),
                              0x9000))
            self.assertEqual(card.transmit("ff d6 00 07 08 a1a2a3a4b1b2b3b4"),
                             ([], 0x9000))
            self.assertEqual(card.transmit("ff b0 00 07 08"),
                             (list(bytes.fromhex("a1a2a3a4b1b2b3b4")), 0x9000))

    def test_sri(self):
        with self.bench.present("sri", SRIX4K) as card:
            self.recognised(card.atr(), "SRI X4K")
            self.assertEqual(card.transmit("ff b0 00 20 04"),
                             ([0xFF] * 4, 0x9000))
            self.assertEqual(card.transmit("ff d6 00 20 04 c0ffee00"),
                             ([], 0x9000))
            self.assertEqual(card.transmit("ff b0 00 20 04"),
                             ([0xC0, 0xFF, 0xEE, 0x00], 0x9000))

    def test_uid_only_cards(self):
        cards = [("felica", FELICA, "FeliCa", "012e4c7d1a225b09"),
                 ("namecard", NAME_CARD, "Card name not given",
                  "5e910a37c4682df0")]
        for name, atr, listed, uid in cards:
            with self.subTest(name), self.bench.present(name, atr) as card:
                self.recognised(card.atr(), listed)
                self.assertEqual(card.transmit("ff ca 00 00 00"),
                                 (list(bytes.fromhex(uid)), 0x9000))
                # No memory that read binary could reach.
                self.assertEqual(card.transmit("ff b0 00 00 10"),
                                 ([], 0x6A81))


if __name__ == "__main__":
    main()
