"""NDEF messages, the format of NFC tags, over libcorvex_ndef.

    from corvex import ndef

    message = ndef.uri_message("https://example.org/")
    ndef.parse(message)
    # [{'tnf': 'well-known', 'type': 'U', 'id': '', 'payload_length': 13,
    #   'payload': '046578616d706c652e6f72672f', 'uri': 'https://example.org/'}]

parse() gives one dict per record, the objects `corvex ndef read --json`
prints: "tnf", "type", "id", "payload_length", "payload" (hex; left out of a
Wi-Fi record, whose payload holds the network key) and what the record's
type says ("uri"; "text", "language", "encoding"; "titles", "action";
"wifi"; "error" for a record of a known type that does not decode). The
builders give a message of one record as bytes, ready for a tag.

The declarations are those of the corvex_ndef.h shipped inside the package;
the library is the file named by CORVEX_NDEF_LIBRARY, the one installed
beside the package by `cmake --install`, or libcorvex_ndef.so.1 as the
dynamic loader finds it.
"""

from __future__ import annotations

import json
from typing import Any, Callable

from . import _loader

__all__ = ["NdefError", "mime_message", "parse", "text_message", "uri_message"]

SONAME = "libcorvex_ndef.so.1"
_declared = _loader.declarations("corvex.ndef", "_corvex_ndef_h")
HEADER = _declared.HEADER
_LIBRARY = _loader.open_library(
    "corvex.ndef", _declared.ffi, "CORVEX_NDEF_LIBRARY", "NDEF_LIBRARY", SONAME
)
LIBRARY_PATH = _LIBRARY.path
"""What was handed to the dynamic loader."""
_ffi = _LIBRARY.ffi
_lib = _LIBRARY.lib

_CODES = {c.value: c for c in HEADER.result_codes}
_OK = 0
_ERR_FORMAT = int(_lib.CORVEX_NDEF_ERR_FORMAT)
_ERR_SPACE = int(_lib.CORVEX_NDEF_ERR_SPACE)
_ERR_MEMORY = int(_lib.CORVEX_NDEF_ERR_MEMORY)
# Enough for most messages; a larger result is asked for again at its size.
_FIRST_CAPACITY = 1024


class NdefError(ValueError):
    """The bytes are not an NDEF message, or the values cannot be built into
    one; the message says why (the library's own words)."""


def _call(function: str, make: Callable[[Any, int, Any], int], text: bool) -> bytes:
    """Runs `make(buffer, capacity, length)` until the buffer is large
    enough; the result's bytes (without the NUL of a text)."""
    capacity = _FIRST_CAPACITY
    while True:
        buffer = _ffi.new("unsigned char[]", capacity)
        length = _ffi.new("size_t *")
        code = make(buffer, capacity, length)
        if code == _OK:
            return bytes(_ffi.buffer(buffer, length[0]))
        if code == _ERR_SPACE:
            capacity = int(length[0]) + (1 if text else 0)
            continue
        if code == _ERR_FORMAT:
            raise NdefError(_ffi.string(_ffi.cast("char *", buffer)).decode("utf-8"))
        if code == _ERR_MEMORY:
            raise MemoryError(f"{function}: out of memory")
        known = _CODES.get(code)
        raise RuntimeError(f"{function}: {known.name if known else code}")


def _utf8(value: str, what: str) -> bytes:
    if "\0" in value:
        raise ValueError(f"{what}: a NUL character cannot be part of it")
    return value.encode("utf-8")


def parse(message: bytes) -> list[dict[str, Any]]:
    """The records of `message`, one dict each; NdefError when the bytes are
    not a message (an empty one included)."""
    data = bytes(message)
    text = _call(
        "corvex_ndef_parse_json",
        lambda out, capacity, length: int(
            _lib.corvex_ndef_parse_json(data, len(data), _ffi.cast("char *", out), capacity, length)
        ),
        text=True,
    )
    records: list[dict[str, Any]] = json.loads(text.decode("utf-8"))
    return records


def uri_message(uri: str) -> bytes:
    """A message of one URI record, its prefix abbreviated."""
    encoded = _utf8(uri, "uri")
    return _call(
        "corvex_ndef_build_uri",
        lambda out, capacity, length: int(
            _lib.corvex_ndef_build_uri(encoded, out, capacity, length)
        ),
        text=False,
    )


def text_message(text: str, language: str = "en") -> bytes:
    """A message of one Text record in UTF-8; `language` is an IANA code
    such as "en" or "de-CH"."""
    encoded, lang = _utf8(text, "text"), _utf8(language, "language")
    return _call(
        "corvex_ndef_build_text",
        lambda out, capacity, length: int(
            _lib.corvex_ndef_build_text(encoded, lang, out, capacity, length)
        ),
        text=False,
    )


def mime_message(mime_type: str, data: bytes) -> bytes:
    """A message of one MIME record of `mime_type` ("text/vcard", ...)
    holding `data`."""
    encoded, payload = _utf8(mime_type, "mime_type"), bytes(data)
    return _call(
        "corvex_ndef_build_mime",
        lambda out, capacity, length: int(
            _lib.corvex_ndef_build_mime(encoded, payload, len(payload), out, capacity, length)
        ),
        text=False,
    )
