"""The cards Reader.scan() gives, against the simulator: one object of its
family per card, with the card layer's identifiers and names; each
family's operations (Classic blocks and values, APDUs to the CPU cards and
the SAM, NTAG pages, ISO 15693 and SRI blocks), each card activating itself
when another card was used between; and cards leaving the field and coming
back, checked, waited for and refused."""

from __future__ import annotations

import threading
from typing import Callable

import pytest

import corvex
from conftest import EVERY_CARD, KEY
from corvex import (
    ClassicCard,
    CpuCard,
    FelicaCard,
    NameCard,
    Ntag,
    Probe,
    SamCard,
    SriCard,
    VicinityTag,
)
from corvex.simulator import Simulator

h = bytes.fromhex
KEY_B = h("b0b1b2b3b4b5")
BLOCK = h("00112233445566778899aabbccddeeff")
CHALLENGE = h("0084000008")
SELECT_PPSE = h("00a404000e325041592e5359532e444446303100")

# Every family as the card layer names it, in its order: (class, family,
# name, uid in the card layer's order: ISO 15693 and ST SRI E0/D0 first).
EVERY_FAMILY = [
    (ClassicCard, "iso14443a", "MIFARE Classic 1K", "a1b2c3d4"),
    (CpuCard, "iso14443a", "ISO 14443-4 Type A", ""),
    (Ntag, "iso14443a", "NTAG213", "046e215a9b3480"),
    (CpuCard, "iso14443b", "ISO 14443-4 Type B", "11223344"),
    (SriCard, "st-sri", "ST SRIX4K", "d0020c123456789a"),
    (VicinityTag, "iso15693", "NXP ICODE SLI", "e004010012345678"),
    (FelicaCard, "felica", "FeliCa", "012e4c7d1a225b09"),
    (NameCard, "name-card", "name card", "5e910a37c4682df0"),
    (SamCard, "sam", "ISO 7816 card", ""),
]


def test_scan_gives_every_family_its_card_object(reader: Callable[..., corvex.Reader]) -> None:
    r = reader(*EVERY_CARD)
    cards = r.scan()
    assert [(type(c), c.family, c.name, c.uid.hex()) for c in cards] == EVERY_FAMILY
    classic, cpu_a, ntag, cpu_b, sri, tag, felica, _, sam = cards
    assert isinstance(classic, ClassicCard) and isinstance(ntag, Ntag)
    assert (classic.atqa, classic.sak) == (h("0400"), 0x08)
    assert isinstance(cpu_a, CpuCard) and isinstance(cpu_b, CpuCard)
    assert cpu_a.ats == h("0c78807002434f5256455801")
    assert (cpu_a.historical, cpu_a.frame_size, cpu_a.fwi) == (b"CORVEX\x01", 256, 7)
    assert cpu_b.atqb == h("501122334400000000008171")
    assert (ntag.version, ntag.pages) == (h("0004040201000f03"), 45)
    assert isinstance(sri, SriCard) and sri.chip_id == 0x5A
    assert isinstance(tag, VicinityTag)
    assert tag.uid_as_sent == h("78563412000104e0")
    assert (tag.dsfid, tag.afi, tag.blocks, tag.block_size, tag.ic_reference) == (0, 0, 28, 4, 1)
    assert isinstance(felica, FelicaCard) and felica.idm == h("012e4c7d1a225b09")
    assert isinstance(sam, SamCard) and sam.historical == b"CORVEXSM"
    assert str(classic) == "MIFARE Classic 1K: uid a1b2c3d4, atqa 0400, sak 08"
    # The same cards again, equal (corvex_card_same) and hashable; a card's
    # fields are fixed.
    again = r.scan()
    assert again == cards and set(again) == set(cards) and len(set(cards)) == 9
    assert cards[0] != cards[2]
    with pytest.raises(AttributeError):
        classic.sak = 0x18
    # One probe finds one family.
    assert r.scan(Probe.ISO15693 | Probe.SAM) == [tag, sam]
    assert reader("--no-card", "--sam=none").scan() == []


def test_classic_blocks_and_values_with_either_key(reader: Callable[..., corvex.Reader]) -> None:
    r = reader("--classic-key-b", KEY_B.hex())
    (card,) = r.scan(Probe.TYPE_A)
    assert isinstance(card, ClassicCard)
    card.write_block(4, BLOCK, KEY)
    assert card.read_block(4, KEY) == BLOCK
    assert card.read_block(4, KEY_B, key_type="B") == BLOCK
    card.write_value(5, -100, KEY)
    card.increment(5, 250, KEY)
    card.decrement(5, 50, KEY_B, "B")
    assert card.read_value(5, KEY) == 100
    with pytest.raises(corvex.StatusError) as caught:
        card.read_block(8, KEY_B)  # key B given as key A
    assert caught.value.status == 0x02
    # the failed authentication left the card idle; the next task wakes it
    assert card.read_block(4, KEY) == BLOCK


def test_apdus_go_to_each_cpu_card_and_the_sam(reader: Callable[..., corvex.Reader]) -> None:
    r = reader()
    cpu_a, cpu_b, sam = (c for c in r.scan() if isinstance(c, (CpuCard, SamCard)))
    for card in (cpu_a, sam, cpu_b, cpu_a):
        assert isinstance(card, (CpuCard, SamCard))
        assert card.apdu(SELECT_PPSE) == h("9000"), card
        response = card.apdu(CHALLENGE)
        assert len(response) == 10 and response[-2:] == h("9000"), card
    assert isinstance(cpu_b, CpuCard)
    assert cpu_b.apdu(h("00ee0000")) == h("6d00")  # status words are the card's
    with pytest.raises(ValueError):
        cpu_b.apdu(h("00ee00"))


def test_ntag_pages_and_iso15693_and_sri_blocks(reader: Callable[..., corvex.Reader]) -> None:
    r = reader("--ntag=215", "--sri=srix4k")
    ntag, sri, tag = (c for c in r.scan() if isinstance(c, (Ntag, SriCard, VicinityTag)))
    assert isinstance(ntag, Ntag)
    assert ntag.read_pages(3) == h("e1103e00")
    ntag.write_page(5, h("01020304"))
    ntag.write_page(6, h("05060708"))
    assert ntag.read_pages(4, 6) == h("0300fe00" "01020304" "05060708")
    assert isinstance(tag, VicinityTag)
    tag.write_block(7, h("11223344"))
    assert tag.read_blocks(6, 3) == bytes(4) + h("11223344") + bytes(4)
    assert isinstance(sri, SriCard)
    sri.write_block(32, h("c0ffee00"))
    assert sri.read_block(32) == h("c0ffee00")


def test_cards_of_different_families_follow_each_other(
    reader: Callable[..., corvex.Reader]
) -> None:
    r = reader(*EVERY_CARD)
    cards = r.scan()
    classic, _, ntag, cpu_b, sri, tag, _, _, sam = cards
    assert isinstance(classic, ClassicCard) and isinstance(ntag, Ntag)
    assert isinstance(cpu_b, CpuCard) and isinstance(sam, SamCard)
    assert isinstance(tag, VicinityTag) and isinstance(sri, SriCard)
    for _ in range(2):
        assert classic.read_block(0, KEY)[:4] == h("a1b2c3d4")
        assert tag.read_blocks(0) == bytes(4)
        assert cpu_b.apdu(SELECT_PPSE) == h("9000")
        assert ntag.read_pages(0)[:3] == h("046e21")
        assert sam.apdu(SELECT_PPSE) == h("9000")
        assert sri.read_block(0) == h("ffffffff")
    r.commands.init_type(0x42)  # a raw command in between is followed too
    assert classic.read_block(0, KEY)[:4] == h("a1b2c3d4")


def test_a_card_that_leaves_is_told_and_waited_for(simulator: Callable[..., Simulator]) -> None:
    sim = simulator(*EVERY_CARD)
    with corvex.Reader(sim.port) as r:
        classic, _, ntag = r.scan()[:3]
        assert isinstance(classic, ClassicCard) and isinstance(ntag, Ntag)
        assert classic.read_block(4, KEY) == bytes(16)
        assert classic.present() is None  # no check leaves a Classic alone
        assert ntag.read_pages(4) == h("0300fe00")
        assert ntag.present() is True  # GET_VERSION, the card left as it is
        sim.remove("classic")
        sim.remove("ntag")
        assert ntag.present() is False
        with pytest.raises(corvex.NoCardError):
            classic.read_block(4, KEY)
        assert classic.present() is False
        assert ntag.wait_removed(timeout=0) is True
        sim.insert("classic")
        sim.insert("ntag")
        assert classic.read_block(4, KEY) == bytes(16)
        assert ntag.read_pages(4) == h("0300fe00")
        # Waiting for a card to come: the field empty, then the NTAG back.
        for name in ("classic", "typea-cpu", "ntag", "typeb-cpu", "sri", "iso15693"):
            sim.remove(name)
        sim.remove("felica")
        sim.remove("namecard")
        assert r.wait_for_card(timeout=0) is None
        came: list[corvex.Card | None] = []
        waiting = threading.Thread(target=lambda: came.append(r.wait_for_card()))
        waiting.start()
        sim.insert("ntag")
        waiting.join(10)
        assert came == [ntag]
        assert ntag.wait_removed(timeout=0) is False
        # A wait cancelled from another thread.
        sim.remove("ntag")
        failed: list[corvex.Cancelled] = []

        def wait() -> None:
            try:
                r.wait_for_card()
            except corvex.Cancelled as e:
                failed.append(e)

        waiting = threading.Thread(target=wait)
        waiting.start()
        while waiting.is_alive():  # a cancel before the wait began is lost
            r.cancel()
            waiting.join(0.05)
        assert len(failed) == 1 and failed[0].command == "corvex_wait_card"
