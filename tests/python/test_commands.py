"""Every command method against the simulator: the request frame the library
put on the line for it (corvex_last_request) must be the frame the C
function sends for those arguments, encoded here by hand from the frame
layout, and the method must return the reply's data as the card gave it.

The rows run in order on one simulated reader with every card, so each
row finds the card in the state the rows before it left.
"""

from __future__ import annotations

from typing import Any, Callable

import pytest

import corvex
from conftest import COMMAND_GROUPS, EVERY_CARD, TAG, public_methods

def frame(code: int, payload: bytes) -> bytes:
    """02, then address 00 00, L = n + 3, code, payload and the sum of L,
    code and payload, each 02, 03 or 10 escaped by a 10; then 03."""
    length = len(payload) + 3
    body = bytes([0, 0, length, code]) + payload
    body += bytes([(length + code + sum(payload)) % 256])
    escaped = b"".join(
        b"\x10" + bytes([b]) if b in (0x02, 0x03, 0x10) else bytes([b]) for b in body
    )
    return b"\x02" + escaped + b"\x03"


def h(text: str) -> bytes:
    return bytes.fromhex(text)


WIPED = "wiped"  # the frame carried a key or password: the library wipes it
NOTHING = "nothing"  # the call sends nothing


def status(byte: int) -> Callable[[Any], bool]:
    return lambda outcome: isinstance(outcome, corvex.StatusError) and outcome.status == byte


def answer(length: int) -> Callable[[Any], bool]:
    """A response APDU of `length` bytes with status word 90 00 (the data is
    random)."""
    return (
        lambda outcome: isinstance(outcome, bytes)
        and len(outcome) == length
        and outcome[-2:] == h("9000")
    )


KEY_A = h("a0a1a2a3a4a5")
KEY_B = h("b0b1b2b3b4b5")
BLOCK = h("00112233445566778899aabbccddeeff")
SECTOR = bytes(range(48))
CHALLENGE = h("0084000008")
PUPI = h("11223344")
ATS = h("0c788070024" "34f5256455801")
ATR = h("3b680000434f52564558534d")

# (method, arguments, command code, payload | WIPED | NOTHING, result)
# A result is the value returned, or a predicate of the value or exception.
ROWS: list[tuple[str, tuple[Any, ...], int, Any, Any]] = [
    ("libver", (), 0, NOTHING, h("0001")),
    ("antenna_sta", (1,), 0x05, h("01"), None),
    ("init_type", (0x41,), 0x3A, h("41"), None),
    ("light", (2,), 0x6A, h("02"), None),
    ("beep", (0x0A,), 0x1D, h("0a"), None),
    # ISO 14443A activation and MIFARE Classic
    ("request", (0x52,), 0x46, h("52"), h("0400")),
    ("anticoll", (), 0x47, h("04"), h("a1b2c3d4")),
    ("select", (h("a1b2c3d4"),), 0x48, h("a1b2c3d4"), h("08")),
    ("m1_authentication2", (0x60, 4, KEY_A), 0x4A, WIPED, None),
    ("m1_write", (4, BLOCK), 0x4C, h("04") + BLOCK, None),
    ("m1_read", (4,), 0x4B, h("04"), BLOCK),
    ("m1_write_sector", (1, SECTOR), 0x4C, h("01") + SECTOR, None),
    ("m1_read_sector", (1,), 0x22, h("01"), SECTOR),
    ("m1_init_val", (5, h("64000000")), 0x4D, h("0564000000"), None),
    ("m1_increment", (5, h("32000000")), 0x50, h("0532000000"), None),
    ("m1_decrement", (5, h("64000000")), 0x4F, h("0564000000"), None),
    ("m1_read_val", (5,), 0x4E, h("05"), h("32000000")),
    ("m1_restore", (5,), 0x51, h("05"), None),
    ("m1_transfer", (6,), 0x52, h("06"), None),
    ("m1_read_val", (6,), 0x4E, h("06"), h("32000000")),
    # the keys reach the reader whole: authentication with them works
    ("download_key", (0x60, KEY_A * 16), 0x2A, WIPED, None),
    ("m1_authentication1", (0x60, 8), 0x49, h("6008"), None),
    ("download_key2", (0, KEY_A + KEY_B), 0x83, WIPED, None),
    ("m1_authentication3", (0x61, 12), 0x84, h("610c"), None),
    ("halt", (), 0x29, b"", None),
    # Contactless CPU cards and the SAM slot
    ("type_a_rst", (0x52,), 0x53, h("52"), ATS),
    ("cos_command", (CHALLENGE,), 0x54, CHALLENGE, answer(10)),
    ("cl_deselect", (), 0x6B, b"", None),
    ("init_sam", (0,), 0x36, h("00"), None),
    ("sam_rst", (), 0x37, b"", ATR),
    ("sam_cos", (CHALLENGE,), 0x38, CHALLENGE, answer(10)),
    ("sam_rst2", (h("10"),), 0x19, h("10"), ATR),
    ("sam_cos2", (3, h("0084000004")), 0x1A, h("030084000004"), answer(6)),
    # ISO 14443B, ST SRI, FeliCa and name cards
    ("init_type", (0x42,), 0x3A, h("42"), None),
    ("atqb", (0x08,), 0x3B, h("08"), h("50") + PUPI + h("00000000008171")),
    ("attrib", (PUPI, 1), 0x55, PUPI + h("01"), None),
    ("type_b_cos", (0, CHALLENGE), 0x3C, h("00") + CHALLENGE, answer(10)),
    ("hltb", (PUPI,), 0x3D, PUPI, None),
    ("st_select", (), 0x60, b"", 0x5A),
    ("srix4k_get_uid", (), 0x68, b"", h("9a78563412" "0c02d0")),
    ("srix4k_write_block", (16, h("02031003")), 0x66, h("1002031003"), None),
    ("srix4k_read_block", (16,), 0x65, h("10"), h("02031003")),
    ("srix4k_write_lock_reg", (0,), 0x69, h("00"), None),
    ("sri512_write_lock_reg", (h("00000000"),), 0x6C, h("00000000"), status(0x05)),
    ("st_completion", (), 0x61, b"", None),
    ("felica_get_uid", (), 0x81, b"", h("012e4c7d1a225b09")),
    ("get_name_card_uid", (7,), 0x82, h("07"), h("5e910a37c4682df0")),
    # MIFARE Ultralight and NTAG
    ("init_type", (0x41,), 0x3A, h("41"), None),
    ("ul_select", (), 0x33, b"", h("046e215a9b3480")),
    ("ul_write", (5, b"abcd"), 0x35, b"\x05abcd", None),
    ("ntag_fast_read", (5, 6), 0x88, h("0506"), b"abcd" + bytes(4)),
    ("nfc_select_sector", (0,), 0x86, h("00"), None),
    ("ntag_get_version", (), 0x87, b"", h("0004040201000f03")),
    ("ntag_read_cnt", (), 0x89, b"", h("010000")),
    ("ntag_password_auth", (h("ffffffff"),), 0x8A, WIPED, h("0000")),
    ("ntag_read_signature", (), 0x8B, b"", lambda data: len(data) == 32),
    # ISO 15693 vicinity cards
    ("init_type", (0x31,), 0x3A, h("31"), None),
    ("iso15693_inventory", (), 0x70, b"", h("00") + TAG),
    ("iso15693_write", (0x22, TAG, 7, h("11223344")), 0x75, h("22") + TAG + h("0711223344"), None),
    ("iso15693_read", (0x22, TAG, 6, 1), 0x74, h("22") + TAG + h("0601"), bytes(4) + h("11223344")),
    ("iso15693_lock_block", (0x22, TAG, 7), 0x76, h("22") + TAG + h("07"), None),
    ("iso15693_get_block_security", (0x22, TAG, 6, 1), 0x7C, h("22") + TAG + h("0601"), h("0001")),
    ("iso15693_write_afi", (0x22, TAG, 0x21), 0x77, h("22") + TAG + h("21"), None),
    ("iso15693_lock_afi", (0x22, TAG), 0x78, h("22") + TAG, None),
    ("iso15693_write_dsfid", (0x22, TAG, 0x34), 0x79, h("22") + TAG + h("34"), None),
    ("iso15693_lock_dsfid", (0x22, TAG), 0x7A, h("22") + TAG, None),
    (
        "iso15693_get_system_information",
        (0x22, TAG),
        0x7B,
        h("22") + TAG,
        h("0f") + TAG + h("34211b0301"),
    ),
    ("iso15693_set_eas_icode", (0x22, TAG), 0x7D, h("22") + TAG, None),
    ("iso15693_eas_alarm_icode", (0x22, TAG), 0x80, h("22") + TAG, lambda data: len(data) == 32),
    ("iso15693_reset_eas_icode", (0x22, TAG), 0x7E, h("22") + TAG, None),
    ("iso15693_lock_eas_icode", (0x22, TAG), 0x7F, h("22") + TAG, None),
    ("iso15693_select", (TAG,), 0x72, TAG, None),
    ("iso15693_reset_to_ready", (0x22, TAG), 0x73, h("22") + TAG, None),
    ("iso15693_stay_quiet", (TAG,), 0x71, TAG, None),
]


def test_every_command_method_has_a_row() -> None:
    assert {row[0] for row in ROWS} == {
        name for group in COMMAND_GROUPS for name in public_methods(group)
    }


def test_each_request_is_the_c_functions_frame_and_each_reply_comes_back(
    reader: Callable[..., corvex.Reader]
) -> None:
    r = reader(*EVERY_CARD, "--classic-key-a", KEY_A.hex(), "--classic-key-b", KEY_B.hex())
    for name, args, code, payload, expected in ROWS:
        before = r.last_request()
        try:
            outcome: Any = getattr(r.commands, name)(*args)
        except corvex.StatusError as e:
            outcome = e
        sent = r.last_request()
        if payload is NOTHING:
            assert sent == before, name
        elif payload is WIPED:
            assert sent == b"", name
        else:
            assert sent == frame(code, payload), name
        if callable(expected):
            assert expected(outcome), (name, outcome)
        else:
            assert outcome == expected, name
