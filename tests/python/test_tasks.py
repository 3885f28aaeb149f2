"""The everyday tasks against the simulator, one card family after the
other and mixed: scanning the field, Classic blocks and values, APDUs to
the CPU cards and the SAM, NTAG pages, ISO 15693 blocks; and a card taken
from the field and put back between tasks."""

from __future__ import annotations

from typing import Callable

import pytest

import corvex
from corvex import (
    FelicaCard,
    NameCard,
    SriCard,
    TypeACard,
    TypeACpuCard,
    TypeBCard,
    UltralightCard,
    VicinityCard,
)
from conftest import EVERY_CARD, KEY, TAG
from corvex.simulator import Simulator

h = bytes.fromhex
KEY_B = h("b0b1b2b3b4b5")
BLOCK = h("00112233445566778899aabbccddeeff")
CHALLENGE = h("0084000008")
SELECT_PPSE = h("00a404000e325041592e5359532e444446303100")


def test_scan_reports_every_card_of_every_family(reader: Callable[..., corvex.Reader]) -> None:
    r = reader(*EVERY_CARD)
    expected = [
        VicinityCard(TAG),
        TypeBCard(h("501122334400000000008171")),
        SriCard(0x5A, h("9a785634120c02d0")),
        FelicaCard(h("012e4c7d1a225b09")),
        NameCard(h("5e910a37c4682df0")),
        TypeACard(h("a1b2c3d4"), h("0400"), 0x08),
        TypeACpuCard(h("0c78807002434f5256455801")),
        UltralightCard(h("046e215a9b3480"), h("0004040201000f03")),
    ]
    assert r.scan() == expected
    assert r.scan() == expected  # the field left usable for the next scan
    assert [card.family for card in expected] == [
        "ISO 15693",
        "ISO 14443-4 Type B",
        "ST SRI",
        "FeliCa",
        "name card",
        "MIFARE Classic 1K",
        "ISO 14443-4 Type A",
        "NTAG213",
    ]
    assert str(expected[5]) == "MIFARE Classic 1K: uid a1b2c3d4, atqa 0400, sak 08"
    assert TypeBCard(h("501122334400000000008171")).pupi == h("11223344")
    # Records: equal by their fields and class, hashable, fixed, and shown
    # as they are made.
    found = r.scan()
    assert set(found) == set(expected) and len(set(found)) == len(expected)
    assert TypeACard(uid=h("a1b2c3d4"), atqa=h("0400"), sak=8) == expected[5]
    same_bytes: list[corvex.Card] = [NameCard(TAG), FelicaCard(TAG)]
    assert same_bytes[0] != same_bytes[1]
    assert repr(expected[0]) == f"VicinityCard(uid={TAG!r})"
    classic = TypeACard(h("a1b2c3d4"), h("0400"), 0x08)
    with pytest.raises(AttributeError):
        classic.sak = 0x18  # type: ignore[misc]


def test_scan_names_the_card_variants(reader: Callable[..., corvex.Reader]) -> None:
    r = reader("--no-card", "--classic=4k", "--ultralight")
    assert [card.family for card in r.scan()] == ["MIFARE Classic 4K", "MIFARE Ultralight"]
    assert reader("--no-card").scan() == []


def test_classic_blocks_and_values_with_either_key(reader: Callable[..., corvex.Reader]) -> None:
    r = reader("--classic-key-b", KEY_B.hex())
    r.write_block(4, BLOCK, KEY)
    assert r.read_block(4, KEY) == BLOCK
    assert r.read_block(4, KEY_B, key_type="B") == BLOCK
    r.write_value(5, -100, KEY)
    r.increment(5, 250, KEY)
    r.decrement(5, 50, KEY_B, "B")
    assert r.read_value(5, KEY) == 100
    with pytest.raises(corvex.StatusError) as caught:
        r.read_block(8, KEY_B)  # key B given as key A
    assert caught.value.status == 0x02
    # the failed authentication left the card idle; the next task wakes it
    assert r.read_block(4, KEY) == BLOCK


def test_apdus_go_to_each_cpu_card_and_the_sam(reader: Callable[..., corvex.Reader]) -> None:
    r = reader()
    for card in ("A", "SAM", "B", "A"):
        assert r.apdu(SELECT_PPSE, card) == h("9000"), card
        response = r.apdu(CHALLENGE, card)
        assert len(response) == 10 and response[-2:] == h("9000"), card
    assert r.apdu(h("00ee0000"), "B") == h("6d00")  # status words are the card's


def test_ntag_pages(reader: Callable[..., corvex.Reader]) -> None:
    r = reader("--ntag=215")
    assert r.read_pages(3) == h("e1103e00")
    r.write_page(5, h("01020304"))
    r.write_page(6, h("05060708"))
    assert r.read_pages(4, 6) == h("0300fe00" "01020304" "05060708")


def test_vicinity_blocks_of_the_tag_in_the_field_or_a_given_uid(
    reader: Callable[..., corvex.Reader]
) -> None:
    r = reader()
    r.vicinity_write(7, h("11223344"))
    assert r.vicinity_read(6, 3) == bytes(4) + h("11223344") + bytes(4)
    r.vicinity_write(8, h("55667788"), uid=TAG)
    assert r.vicinity_read(8, uid=TAG) == h("55667788")
    with pytest.raises(corvex.StatusError) as caught:
        r.vicinity_read(8, uid=bytes(8))
    assert caught.value.status == 0x01


def test_tasks_of_different_families_follow_each_other(
    reader: Callable[..., corvex.Reader]
) -> None:
    r = reader(*EVERY_CARD)
    for _ in range(2):
        assert r.read_block(0, KEY)[:4] == h("a1b2c3d4")
        assert r.vicinity_read(0) == bytes(4)
        assert r.apdu(SELECT_PPSE, "B") == h("9000")
        assert r.read_pages(0)[:3] == h("046e21")
        assert r.apdu(SELECT_PPSE, "SAM") == h("9000")
        assert r.apdu(SELECT_PPSE, "A") == h("9000")
    r.init_type(0x42)  # a raw mode change is followed too
    assert r.read_block(0, KEY)[:4] == h("a1b2c3d4")


def test_a_task_finds_a_card_put_back_into_the_field(simulator: Callable[..., Simulator]) -> None:
    sim = simulator(*EVERY_CARD)
    with corvex.Reader(sim.port) as r:
        assert r.read_block(4, KEY) == bytes(16)
        assert r.read_pages(4) == h("0300fe00")
        sim.remove("classic")
        sim.remove("ntag")
        with pytest.raises(corvex.StatusError) as caught:
            r.read_block(4, KEY)
        assert caught.value.status == 0x01
        assert [card.family for card in r.scan()].count("MIFARE Classic 1K") == 0
        sim.insert("classic")
        sim.insert("ntag")
        assert r.read_block(4, KEY) == bytes(16)
        assert r.read_pages(4) == h("0300fe00")
