"""corvex.ndef over the build tree's libcorvex_ndef: messages written out
byte by byte after the NFC Forum record definitions parse into the records
`corvex ndef read --json` prints, the builders give those bytes back, and
bytes or values that are no message raise NdefError with the reason. Tags
through a Reader on corvex-sim: each tag type's card.ndef read and written,
the first NDEF tag found, and what a tag refuses, a card that left and a
line that failed raised as their exceptions."""

from __future__ import annotations

import re
from typing import Callable

import pytest

import corvex
from corvex import ClassicCard, CpuCard, Ntag, Probe, VicinityTag, ndef
from corvex.simulator import Simulator


def test_a_uri_message_parses_into_its_record() -> None:
    message = bytes.fromhex("d1 01 08 55 01 6e 66 63 2e 63 6f 6d")
    assert ndef.parse(message) == [
        {
            "tnf": "well-known",
            "type": "U",
            "id": "",
            "payload_length": 8,
            "payload": "016e66632e636f6d",
            "uri": "http://www.nfc.com",
        }
    ]


@pytest.mark.parametrize(
    ("built", "expected"),
    [
        (lambda: ndef.uri_message("http://www.nfc.com"), "d1 01 08 55 01 6e 66 63 2e 63 6f 6d"),
        (
            lambda: ndef.text_message("Hello, world!"),
            "d1 01 10 54 02 65 6e 48656c6c6f2c20776f726c6421",
        ),
        (lambda: ndef.text_message("Hi", "de-CH"), "d1 01 08 54 05 64 65 2d 43 48 48 69"),
        (lambda: ndef.mime_message("text/plain", b"ab"), "d2 0a 02 746578742f706c61696e 61 62"),
    ],
)
def test_builders_give_the_bytes_of_the_record_definitions(built: object, expected: str) -> None:
    assert built() == bytes.fromhex(expected)  # type: ignore[operator]


def test_text_in_any_script_round_trips() -> None:
    (record,) = ndef.parse(ndef.text_message("Grüße, 世界", "de"))
    assert (record["text"], record["language"], record["encoding"]) == (
        "Grüße, 世界",
        "de",
        "UTF-8",
    )


def test_a_message_larger_than_the_first_buffer_comes_whole() -> None:
    data = bytes(range(256)) * 20
    (record,) = ndef.parse(ndef.mime_message("application/octet-stream", data))
    assert record["payload_length"] == len(data)
    assert bytes.fromhex(record["payload"]) == data


@pytest.mark.parametrize(
    ("message", "reason"),
    [
        (b"", "the message is empty"),
        (bytes.fromhex("d1 01 09 55 00 61"), "record 1: type, ID and payload of 1 + 0 + 9 bytes"),
        (bytes.fromhex("b1 01 01 55 00"), "chunked records"),
    ],
)
def test_bytes_that_are_no_message_say_why(message: bytes, reason: str) -> None:
    with pytest.raises(ndef.NdefError, match=re.escape(reason)):
        ndef.parse(message)


def test_values_that_cannot_be_built_say_why() -> None:
    with pytest.raises(ndef.NdefError, match="the URI is empty"):
        ndef.uri_message("")
    with pytest.raises(ndef.NdefError, match="language code"):
        ndef.text_message("x", "not a code")
    with pytest.raises(ndef.NdefError, match="MIME type"):
        ndef.mime_message("plain", b"")
    with pytest.raises(ValueError, match="NUL"):
        ndef.uri_message("a\0b")


# Tags through a reader: (probe, what the simulator's tag holds, its class,
# its JSON "type").
URL_RECORD = "https://example.org/corvex"
TEXT_RECORD = "Hello, corvex!"
EACH_TAG = [
    (Probe.ULTRALIGHT, "uri", URL_RECORD, Ntag, "Type 2"),
    (Probe.ISO15693, "text", TEXT_RECORD, VicinityTag, "Type 5"),
    (Probe.TYPE_A_CPU, "uri", URL_RECORD, CpuCard, "Type 4"),
    (Probe.TYPE_A, "text", TEXT_RECORD, ClassicCard, "MIFARE Classic"),
]


@pytest.mark.parametrize(("probe", "kind", "holds", "cls", "tag_type"), EACH_TAG)
def test_card_ndef_reads_and_writes_each_tag_type(
    reader: Callable[..., corvex.Reader],
    probe: int,
    kind: str,
    holds: str,
    cls: type,
    tag_type: str,
) -> None:
    r = reader("--all-cards", "--classic-ndef=text")
    (card,) = r.scan(probe)
    assert isinstance(card, cls) and isinstance(card, (Ntag, VicinityTag, CpuCard, ClassicCard))
    assert [record[kind] for record in card.ndef.records()] == [holds]
    found = card.ndef.read_json()
    assert (found["tag"]["type"], found["tag"]["writable"]) == (tag_type, True)
    assert found["records"] == ndef.parse(card.ndef.read())
    message = ndef.text_message("written from Python")
    card.ndef.write(message)
    # Another card's command between, then the tag again.
    r.scan(Probe.ST_SRI)
    assert card.ndef.read() == message
    card.ndef.write(b"")
    assert card.ndef.read() == b"" and card.ndef.records() == []


def test_find_tag_takes_the_first_ndef_tag_in_the_tools_order(
    reader: Callable[..., corvex.Reader],
) -> None:
    card = ndef.find_tag(reader("--all-cards"))
    assert isinstance(card, Ntag) and card.name == "NTAG215"
    assert card.ndef.records()[0]["uri"] == URL_RECORD
    assert isinstance(ndef.find_tag(reader("--all-cards", "--ntag=none")), VicinityTag)
    assert ndef.find_tag(reader("--no-card")) is None
    with pytest.raises(ndef.NotNdefError, match=r"found:\n  the Type 5 tag .* is blank"):
        ndef.find_tag(reader())


def test_what_a_tag_refuses_raises_with_its_words_and_leaves_it_as_it_was(
    reader: Callable[..., corvex.Reader],
) -> None:
    password = bytes.fromhex("11223344")
    r = reader("--all-cards", "--ntag-auth0", "16", "--ntag-password", password.hex())
    (ntag,) = r.scan(Probe.ULTRALIGHT)
    (tag,) = r.scan(Probe.ISO15693)
    assert isinstance(ntag, Ntag) and isinstance(tag, VicinityTag)
    before = ntag.ndef.read()
    big = ndef.mime_message("text/plain", b"A" * 300)
    with pytest.raises(ndef.TagError, match=re.escape("page 16 needs the password (AUTH0 is 16)")):
        ntag.ndef.write(big)
    with pytest.raises(ndef.TagError, match="the tag refused the password"):
        ntag.ndef.write(big, password=bytes(4))
    with pytest.raises(ndef.TagError, match="takes at most 102; nothing was written"):
        tag.ndef.write(big)
    with pytest.raises(ndef.NdefError, match="record 1"):
        ntag.ndef.write(bytes.fromhex("d1 01 09 55 00"))
    with pytest.raises(ValueError, match="password must be 4 bytes"):
        ntag.ndef.read(password=b"123")
    assert ntag.ndef.read() == before
    ntag.ndef.write(big, password=password)
    assert ntag.ndef.read(password=password) == big
    (sri,) = r.scan(Probe.ST_SRI)
    assert not hasattr(sri, "ndef")
    (classic,) = reader().scan(Probe.TYPE_A)
    assert isinstance(classic, ClassicCard)
    with pytest.raises(ndef.NotNdefError, match=r"MIFARE Classic 1K, UID a1b2c3d4 is blank"):
        classic.ndef.read()


def test_a_card_that_left_and_a_failing_line_raise_the_readers_exceptions(
    simulator: Callable[..., Simulator],
) -> None:
    sim = simulator("--all-cards", "--bad-checksum@88")
    with corvex.Reader(sim.port) as r:
        (ntag,) = r.scan(Probe.ULTRALIGHT)
        assert isinstance(ntag, Ntag)
        where = "at the Type 2 tag, UID 046e215a9b3480: rfNtagFastRead"
        with pytest.raises(corvex.LinkError, match=re.escape(where)) as failed:
            ntag.ndef.read()
        assert failed.value.reason is not None
        assert failed.value.reason.name == "CORVEX_REASON_BAD_FRAME"
        (tag,) = r.scan(Probe.ISO15693)
        assert isinstance(tag, VicinityTag)
        assert tag.ndef.records()[0]["text"] == TEXT_RECORD
        sim.remove("iso15693")
        with pytest.raises(corvex.NoCardError, match="the card e004010012345678 did not answer"):
            tag.ndef.read()
