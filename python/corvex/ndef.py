"""NDEF messages, the format of NFC tags, over libcorvex_ndef: built and
parsed as bytes, and read from and written to the tags of an open reader.

    from corvex import ndef

    message = ndef.uri_message("https://example.org/")
    ndef.parse(message)
    # [{'tnf': 'well-known', 'type': 'U', 'id': '', 'payload_length': 13,
    #   'payload': '046578616d706c652e6f72672f', 'uri': 'https://example.org/'}]

    with corvex.Reader(port) as reader:
        card = ndef.find_tag(reader)      # the first NDEF tag, or None
        card.ndef.records()               # [{'tnf': ..., 'uri': ...}]
        card.ndef.write(message)

parse() gives one dict per record, the objects `corvex ndef read --json`
prints: "tnf", "type", "id", "payload_length", "payload" (hex; left out of a
Wi-Fi record, whose payload holds the network key) and what the record's
type says ("uri"; "text", "language", "encoding"; "titles", "action";
"wifi"; "error" for a record of a known type that does not decode). The
builders give a message of one record as bytes, ready for a tag.

`card.ndef` (on Ntag, VicinityTag, CpuCard and ClassicCard: NFC Forum Type
2, 5 and 4 tags and MIFARE Classic cards with the MIFARE Application
Directory) is a Tag: its message read, parsed or replaced through the
card's reader, with the checks and the words of `corvex ndef`. A tag that
cannot do what was asked raises TagError (NotNdefError for a card that is
no NDEF tag), a card that left the field NoCardError, and a failure of the
reader the exception any call on it would raise (a LinkError and its kinds,
KeyboardInterrupt on Ctrl-C).

The declarations are those of the corvex_ndef.h shipped inside the package;
the library is the file named by CORVEX_NDEF_LIBRARY, the one installed
beside the package by `cmake --install`, or libcorvex_ndef.so.1 as the
dynamic loader finds it. libcorvex is loaded first: the tag functions take
its readers, and the dynamic loader then gives libcorvex_ndef that one.
"""

from __future__ import annotations

import json
from typing import Any, Callable
from typing import TYPE_CHECKING

from . import _binding, _loader
from ._args import Bytes, fixed, up_to
from .cards import Card, ClassicCard, CpuCard, NdefCard, Ntag, VicinityTag, card_of
from .errors import NoCardError

if TYPE_CHECKING:
    from .reader import Reader

__all__ = [
    "NdefError",
    "NotNdefError",
    "Tag",
    "TagError",
    "find_tag",
    "mime_message",
    "parse",
    "text_message",
    "uri_message",
]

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
_ERR_NO_TAG = int(_lib.CORVEX_NDEF_ERR_NO_TAG)
_ERR_NOT_NDEF = int(_lib.CORVEX_NDEF_ERR_NOT_NDEF)
_ERR_TAG = int(_lib.CORVEX_NDEF_ERR_TAG)
_ERR_READER = int(_lib.CORVEX_NDEF_ERR_READER)
_MAX_MESSAGE = int(HEADER.constants["CORVEX_NDEF_MAX_MESSAGE"])
# Enough for most messages; a larger result is asked for again at its size.
_FIRST_CAPACITY = 1024
# Room for the reason of a failure.
_WHY_CAPACITY = 1024


class NdefError(ValueError):
    """The bytes are not an NDEF message, or the values cannot be built into
    one (CORVEX_NDEF_ERR_FORMAT); the message says why (the library's own
    words)."""


class TagError(Exception):
    """The tag cannot do what was asked, or refused it: read-only, too small
    for the message, a page or block locked or behind a password not given
    or refused, a container that makes no sense (CORVEX_NDEF_ERR_TAG). A
    write it would refuse anywhere was refused before its first byte. The
    message names the tag and the page, block or offset."""


class NotNdefError(TagError):
    """The card is no NDEF tag: a kind without an NDEF mapping, a blank tag
    (`corvex ndef format` prepares it), or other data where its container
    goes (CORVEX_NDEF_ERR_NOT_NDEF)."""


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


def _password(password: Bytes | None) -> Any:
    return _ffi.NULL if password is None else fixed("password", password, 4)


class Tag:
    """The NDEF tag of a card (`card.ndef`), reached through the card's
    reader. Each call brings the card back first (corvex_activate) and
    reads its capability container, so cards of other kinds may be used in
    between. `password`: the 4-byte password of an NTAG or Ultralight EV1
    whose pages from AUTH0 on need it, given before the tag is read (every
    refused one counts against the tag's AUTHLIM)."""

    def __init__(self, card: Card) -> None:
        self._card = card

    @property
    def card(self) -> Card:
        return self._card

    def read(self, password: Bytes | None = None) -> bytes:
        """The tag's message as bytes (b"" for an empty message)
        (corvex_ndef_read_tag)."""
        key = _password(password)
        buffer = _ffi.new("unsigned char[]", _MAX_MESSAGE)
        length = _ffi.new("size_t *")
        self._run(
            "corvex_ndef_read_tag",
            lambda why: _lib.corvex_ndef_read_tag(
                self._icdev, self._struct, key, buffer, _MAX_MESSAGE, length, why, _WHY_CAPACITY
            ),
        )
        return bytes(_ffi.buffer(buffer, length[0]))

    def read_json(self, password: Bytes | None = None) -> dict[str, Any]:
        """The tag and its records as `corvex ndef read --json` prints them:
        {"tag": {"type", "product", "uid" or "address", "version",
        "capacity", "writable", "read_only_reason", "notes",
        "message_length"}, "records": [the dicts of parse()]}
        (corvex_ndef_read_tag_json). NdefError for a message that does not
        parse (read() gives its bytes)."""
        key = _password(password)
        capacity = _FIRST_CAPACITY
        while True:
            buffer = _ffi.new("char[]", capacity)
            length = _ffi.new("size_t *")
            try:
                self._run(
                    "corvex_ndef_read_tag_json",
                    lambda why: _lib.corvex_ndef_read_tag_json(
                        self._icdev, self._struct, key, buffer, capacity, length, why, _WHY_CAPACITY
                    ),
                )
            except _TooSmall:
                capacity = int(length[0]) + 1
                continue
            found: dict[str, Any] = json.loads(_ffi.string(buffer).decode("utf-8"))
            return found

    def records(self, password: Bytes | None = None) -> list[dict[str, Any]]:
        """The records of the tag's message, as parse() gives them."""
        records: list[dict[str, Any]] = self.read_json(password)["records"]
        return records

    def write(self, message: Bytes, password: Bytes | None = None) -> None:
        """Replaces the tag's message with `message` (b"": an empty one),
        after checking everything the write touches; a write the tag would
        refuse anywhere raises TagError with nothing written. The length
        goes 0 first and for real last: a write cut short leaves an empty
        message (corvex_ndef_write_tag). NdefError, with nothing sent, for
        bytes that are no NDEF message."""
        key = _password(password)
        data, size = up_to("message", message, _MAX_MESSAGE)
        self._run(
            "corvex_ndef_write_tag",
            lambda why: _lib.corvex_ndef_write_tag(
                self._icdev, self._struct, key, data, size, why, _WHY_CAPACITY
            ),
        )

    @property
    def _icdev(self) -> int:
        return self._card.reader.number

    @property
    def _struct(self) -> Any:
        return self._card._struct

    def _run(self, function: str, call: Callable[[Any], Any]) -> None:
        reader = self._card.reader
        with reader._link.lock:
            reader._active = None
            _raise_for(function, reader, _call_with_reason(reader, call))

    def __repr__(self) -> str:
        return f"<corvex.ndef.Tag of {self._card!r}>"


class _TooSmall(Exception):
    """The result needs a larger buffer."""


def _call_with_reason(reader: Reader, call: Callable[[Any], Any]) -> tuple[int, str]:
    """Runs `call(why)` on `reader` (its lock held); its result code and the
    reason the library gave."""
    why = _ffi.new("char[]", _WHY_CAPACITY)
    reader._link.before_call()
    code = int(call(why))
    return code, _ffi.string(why).decode("utf-8", "replace")


def _raise_for(function: str, reader: Reader, outcome: tuple[int, str]) -> None:
    code, why = outcome
    if code == _OK:
        return
    if code == _ERR_SPACE:
        raise _TooSmall()
    if code == _ERR_TAG:
        raise TagError(why)
    if code == _ERR_NOT_NDEF:
        raise NotNdefError(why)
    if code == _ERR_NO_TAG:
        raise NoCardError(function, detail=why)
    if code == _ERR_READER:
        # "the Type 2 tag ...: rfNtagFastRead: CORVEX_ERR_LINK (-7): ...":
        # the exception says the rest itself.
        where = why.split(": CORVEX_", 1)[0]
        raise reader._link.failure_inside(function, f"at {where}")
    if code == _ERR_FORMAT:
        raise NdefError(why)
    if code == _ERR_MEMORY:
        raise MemoryError(f"{function}: out of memory")
    known = _CODES.get(code)
    raise RuntimeError(f"{function}: {known.name if known else code}: {why}")


def find_tag(reader: Reader, password: Bytes | None = None) -> NdefCard | None:
    """The first NDEF tag in the field of `reader`, as `corvex ndef read`
    takes it: Type 2 (Ultralight, NTAG), then Type 5 (ISO 15693), then Type
    4 (the Type A card, then the Type B one), then MIFARE Classic; its card
    object, activated, or None when no card of those kinds is in the field
    (corvex_ndef_find_tag). NotNdefError when those that are hold no NDEF
    (the message says what each one is); TagError for a tag whose container
    makes no sense."""
    key = _password(password)
    found = _binding.ffi.new("struct corvex_card *")
    with reader._link.lock:
        reader._active = None
        try:
            _raise_for(
                "corvex_ndef_find_tag",
                reader,
                _call_with_reason(
                    reader,
                    lambda why: _lib.corvex_ndef_find_tag(
                        reader.number, key, found, why, _WHY_CAPACITY
                    ),
                ),
            )
        except NoCardError:
            return None
        card = card_of(reader, found)
        assert isinstance(card, (Ntag, VicinityTag, CpuCard, ClassicCard))
        reader._active = card
        return card
