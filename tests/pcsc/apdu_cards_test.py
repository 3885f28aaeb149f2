"""ISO 7816-4 APDUs through pcscd: the Type A and Type B CPU cards on the
contactless slot and the SAM, from pyscard and from opensc-tool."""

import unittest

from pcscd_fixture import Bench, main, run
from smartcard import scard

TYPE_A_CPU = "3b 87 80 01 43 4f 52 56 45 58 01 12"  # ATS history "CORVEX" 01
TYPE_B_CPU = "3b 88 80 01 00 00 00 00 00 81 71 00 f9"  # ATQB info, MBLI 0
SAM = "3b 68 00 00 43 4f 52 56 45 58 53 4d"  # as the reader reports it

SELECT_PSE = "00 a4 04 00 0e 315041592e5359532e4444463031"  # 1PAY.SYS.DDF01
SELECT_UNKNOWN = "00 a4 04 00 05 a000000099"
GET_CHALLENGE = "00 84 00 00 08"


class ApduCards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = Bench.start()

    @classmethod
    def tearDownClass(cls):
        cls.bench.close()

    def check_card_os(self, card):
        self.assertEqual(card.transmit(SELECT_PSE), ([], 0x9000))
        self.assertEqual(card.transmit(SELECT_UNKNOWN), ([], 0x6A82))
        first, sw = card.transmit(GET_CHALLENGE)
        self.assertEqual(sw, 0x9000)
        self.assertEqual(len(first), 8)
        second, _ = card.transmit(GET_CHALLENGE)
        self.assertNotEqual(first, second)

    def test_type_a_cpu_card(self):
        with self.bench.present("typea-cpu", TYPE_A_CPU) as card:
            self.assertEqual(card.atr(), TYPE_A_CPU)
            # The ATR offers T=0 and T=1; pcscd takes T=1.
            self.assertEqual(card.protocol, scard.SCARD_PROTOCOL_T1)
            self.check_card_os(card)
            self.assertEqual(card.transmit("ff ca 01 00 00"),
                             (list(b"CORVEX\x01"), 0x9000))
            # Alone in the field it answers anticollision: its UID.
            self.assertEqual(card.transmit("ff ca 00 00 00"),
                             ([0x08, 0x5C, 0x91, 0x3E], 0x9000))

    def test_type_b_cpu_card(self):
        with self.bench.present("typeb-cpu", TYPE_B_CPU) as card:
            self.assertEqual(card.atr(), TYPE_B_CPU)
            self.check_card_os(card)
            # The UID of a Type B card is its PUPI.
            self.assertEqual(card.transmit("ff ca 00 00 00"),
                             ([0x11, 0x22, 0x33, 0x44], 0x9000))

    def test_sam(self):
        self.bench.client.wait_card(self.bench.slot(1), SAM)
        with self.bench.client.connect(self.bench.slot(1)) as card:
            self.assertEqual(card.atr(), SAM)
            self.check_card_os(card)

    def test_opensc_tool(self):
        bench = self.bench
        with bench.present("typea-cpu", TYPE_A_CPU):
            pass
        atr = run("opensc-tool", "--reader", "0", "--atr", home=bench.dir)
        self.assertEqual(atr.strip(), TYPE_A_CPU.replace(" ", ":"))
        out = run("opensc-tool", "--reader", "0", "--send-apdu",
                  "00:84:00:00:08", home=bench.dir)
        self.assertIn("Received (SW1=0x90, SW2=0x00)", out)
        out = run("opensc-tool", "--reader", "0", "--send-apdu",
                  SELECT_UNKNOWN.replace(" ", ""), home=bench.dir)
        self.assertIn("Received (SW1=0x6A, SW2=0x82)", out)


if __name__ == "__main__":
    main()
