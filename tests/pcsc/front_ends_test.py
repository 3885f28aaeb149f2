"""One simulated field through the three front ends of the card layer: the
corvex tool (`corvex scan --json`), the Python package (Reader.scan()) and
the PC/SC driver in a private pcscd must report the same cards, by the same
names and the same UIDs.

The simulator is given its cards' identifiers here, so the UIDs have an
oracle of their own: what the field was given. The names have none (the
card layer's own tests pin them); here they must agree. Each card is also
left alone in the field, where the Type A CPU card, which the Classic card
hides from anticollision in the full field, shows its UID too. The tool and
the package open the simulator's port first; pcscd then takes it over.
"""

import json
import os
import subprocess
import sys
import unittest

from pcscd_fixture import TIMEOUT, Bench, main, wait_for
from smartcard import scard

# Field control name, family, the identifier the simulator is given (most
# significant byte first, as the card layer gives it), its option.
CARDS = [
    ("classic", "iso14443a", "0a0b0c0d", "--classic-uid=0a0b0c0d"),
    ("typea-cpu", "iso14443a", "1a2b3c4d", "--typea-cpu-uid=1a2b3c4d"),
    ("ntag", "iso14443a", "04a1a2a3a4a5a6", "--ntag-uid=04a1a2a3a4a5a6"),
    ("typeb-cpu", "iso14443b", "5a6b7c8d", "--typeb-pupi=5a6b7c8d"),
    ("sri", "st-sri", "d0020c0102030405", "--sri-uid=d0020c0102030405"),
    ("iso15693", "iso15693", "e004010011223344",
     "--iso15693-uid=e004010011223344"),
    ("felica", "felica", "0102030405060708", "--felica=0102030405060708"),
    ("namecard", "name-card", "a0a1a2a3a4a5a6a7",
     "--name-card=a0a1a2a3a4a5a6a7"),
]
OPTIONS = ["--all-cards"] + [option for *_, option in CARDS]
# PC/SC readers give these UIDs least significant byte first (FF CA).
REVERSED_IN_PCSC = {"iso15693", "st-sri"}
FOUND = "corvex_ifd: card found: "

PYTHON_SCAN = """
import json, sys, corvex
with corvex.Reader(sys.argv[1]) as reader:
    print(json.dumps([[c.family, c.name, c.uid.hex()] for c in reader.scan()]))
"""


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True,
                          timeout=TIMEOUT, **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s exited %d:\n%s%s" % (
            " ".join(args), done.returncode, done.stdout, done.stderr))
    return done.stdout


def tool_scan(port):
    """(family, name, identifier) of each card `corvex scan` finds."""
    out = json.loads(run([os.environ["CORVEX_TOOL"], "--port", port, "scan",
                          "--json"]))
    return [(c["family"], c["card"],
             c.get("uid") or c.get("pupi") or c.get("idm") or "")
            for c in out["cards"]]


def python_scan(port):
    env = dict(os.environ, PYTHONPATH=os.environ["CORVEX_PYTHON_STAGE"])
    out = run([os.environ["CORVEX_PYTHON"], "-c", PYTHON_SCAN, port], env=env)
    return [tuple(card) for card in json.loads(out)]


class FrontEnds(unittest.TestCase):
    def test_every_front_end_reports_the_same_cards(self):
        bench = Bench.prepare(OPTIONS)
        try:
            self.check(bench)
        finally:
            bench.close()

    def check(self, bench):
        port = bench.simulators[0].port
        # The full field, the SAM slot's card included.
        field = tool_scan(port)
        self.assertEqual(python_scan(port), field)
        self.assertEqual([family for family, *_ in field],
                         [family for _, family, *_ in CARDS] + ["sam"])
        # Each card alone (the SAM stays in its slot, not in the field).
        alone = {}
        for control, family, uid, _ in CARDS:
            bench.field("clear", "insert " + control)
            found = [c for c in tool_scan(port) if c[0] != "sam"]
            with self.subTest(card=control):
                self.assertEqual(
                    [c for c in python_scan(port) if c[0] != "sam"], found)
                self.assertEqual(len(found), 1, found)
                self.assertEqual(found[0][0], family)
                self.assertEqual(found[0][2], uid)
                self.assertTrue(found[0][1])
            alone[control] = found[0]
        # In the full field, each card with a UID is the one found alone
        # (the Type A CPU card, which the Classic card hides from
        # anticollision there, and the SAM have none).
        for family, name, uid in field:
            if uid:
                self.assertIn((family, name, uid), alone.values())

        bench.serve()
        client, slot = bench.client, bench.slot(0)
        for control, family, uid, _ in CARDS:
            bench.field("clear")
            client.wait_empty(slot)
            logged = bench.pcscd_log().count(FOUND)
            bench.field("insert " + control)
            client.wait_state(slot, lambda f, _: f & scard.SCARD_STATE_PRESENT)
            with client.connect(slot) as card:
                data, sw = card.transmit("ff ca 00 00 00")
            wait_for(lambda: bench.pcscd_log().count(FOUND) > logged,
                     "the driver's line on the %s card" % control)
            name = bench.pcscd_log().split(FOUND)[-1].splitlines()[0]
            if family in REVERSED_IN_PCSC:
                data = data[::-1]
            with self.subTest(card=control):
                self.assertEqual(sw, 0x9000)
                self.assertEqual(bytes(data).hex(), uid)
                self.assertEqual(name, alone[control][1])


if __name__ == "__main__":
    for needed in ("CORVEX_TOOL", "CORVEX_PYTHON", "CORVEX_PYTHON_STAGE"):
        if needed not in os.environ:
            sys.exit("%s is not set (the CTest entry sets it)" % needed)
    main()
