"""corvex.ndef over the build tree's libcorvex_ndef: messages written out
byte by byte after the NFC Forum record definitions parse into the records
`corvex ndef read --json` prints, the builders give those bytes back, and
bytes or values that are no message raise NdefError with the reason."""

from __future__ import annotations

import re

import pytest

from corvex import ndef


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
