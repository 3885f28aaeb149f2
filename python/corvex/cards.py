"""The cards Reader.scan() finds, one object each, by family, carrying their
own operations: ClassicCard.read_block(), CpuCard.apdu(), Ntag.read_pages(),
VicinityTag.read_blocks(), SriCard.read_block(), SamCard.apdu(). What a card
is and how it is found, brought back and checked is the library's card
layer (corvex_scan, corvex_activate, corvex_card_present); the names, the
families and the probes are the header's tables. The cards that NFC Forum
tags are, and MIFARE Classic, have their NDEF message as `card.ndef`
(corvex.ndef.Tag).

Every operation activates its card itself where it is not the reader's
active card (the last one activated), and once more when the reader says
no card answered (status 01: the field was reset, or another card's
operation came between), so cards of several families can be used one
after the other. A card that has left the field raises NoCardError.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, TypeVar, Union

from ._args import MAX_PAYLOAD, Bytes, byte, fixed, integer, up_to
from ._binding import HEADER, ffi, lib
from .errors import NoCardError, StatusError

if TYPE_CHECKING:
    from ._commands.all import Commands
    from .ndef import Tag
    from .reader import Reader

__all__ = [
    "Card",
    "ClassicCard",
    "CpuCard",
    "FelicaCard",
    "NameCard",
    "NdefCard",
    "Ntag",
    "Probe",
    "SamCard",
    "SriCard",
    "TypeACard",
    "TypeBCard",
    "VicinityTag",
    "card_of",
]

T = TypeVar("T")

_FAMILIES = {int(row[1]): str(row[2]) for row in HEADER.tables["CORVEX_FAMILIES"]}
_PRODUCTS = {str(row[0]): int(row[1]) for row in HEADER.tables["CORVEX_PRODUCTS"]}
_PROBES = {str(row[0]): int(row[1]) for row in HEADER.tables["CORVEX_SCAN_FLAGS"]}
_STATUS = {str(row[0]): int(row[1]) for row in HEADER.tables["CORVEX_STATUS_BYTES"]}
_NO_CARD = _STATUS["CORVEX_STATUS_NO_CARD"]
_ANSWERED = int(HEADER.constants["CORVEX_INFORMATION_ANSWERED"])
_THERE = int(HEADER.constants["CORVEX_CARD_THERE"])
_GONE = int(HEADER.constants["CORVEX_CARD_GONE"])
_FOREVER = -1


class Probe:
    """The card layer's probes (the header's CORVEX_SCAN_FLAGS), to combine
    with |: what Reader.scan() and Reader.wait_for_card() look for, in the
    order they look. ALL is every probe, FIELD every one but the SAM slot's,
    FIRST stops at the first card found; MODE_RESETS takes the card-type
    mode command as the field's reset (no switching off first), for a
    reader known to reset its cards at a mode change."""

    TYPE_A = _PROBES["CORVEX_SCAN_TYPE_A"]
    TYPE_A_CPU = _PROBES["CORVEX_SCAN_TYPE_A_CPU"]
    ULTRALIGHT = _PROBES["CORVEX_SCAN_ULTRALIGHT"]
    TYPE_B = _PROBES["CORVEX_SCAN_TYPE_B"]
    ST_SRI = _PROBES["CORVEX_SCAN_ST_SRI"]
    ISO15693 = _PROBES["CORVEX_SCAN_ISO15693"]
    FELICA = _PROBES["CORVEX_SCAN_FELICA"]
    NAME_CARD = _PROBES["CORVEX_SCAN_NAME_CARD"]
    SAM = _PROBES["CORVEX_SCAN_SAM"]
    FIELD = int(HEADER.constants["CORVEX_SCAN_FIELD"])
    ALL = int(HEADER.constants["CORVEX_SCAN_ALL"])
    FIRST = int(HEADER.constants["CORVEX_SCAN_FIRST"])
    MODE_RESETS = int(HEADER.constants["CORVEX_SCAN_MODE_RESETS"])


def _bytes(field: Any, length: int) -> bytes:
    data: bytes = ffi.buffer(field, length)[:]
    return data


class Card:
    """A card the card layer found on `reader`: its `family` ("iso14443a",
    ... as the header names families), its product's `name`, its `uid` in
    the card layer's byte order (as anticollision delivers it; ISO 15693
    and ST SRI most significant byte first; b"" for a card without one).
    Two cards are equal when they are the same card on the same reader
    (corvex_card_same)."""

    family: str
    uid: bytes
    product: int  # CORVEX_PRODUCT_*
    probe: int  # the Probe bit that found it
    _reader: Reader
    _struct: Any

    def __init__(self, reader: Reader, struct: Any) -> None:
        self._fix(
            _reader=reader,
            _struct=struct,
            family=_FAMILIES.get(int(struct.family), "unknown"),
            uid=_bytes(struct.uid, struct.uid_length),
            product=int(struct.product),
            probe=int(struct.probe),
        )

    def _fix(self, **fields: Any) -> None:
        for name, value in fields.items():
            object.__setattr__(self, name, value)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"a card is read-only: cannot set {name!r}")

    @property
    def reader(self) -> Reader:
        return self._reader

    @property
    def name(self) -> str:
        """The product's readable name (corvex_card_name)."""
        name: bytes = ffi.string(lib.corvex_card_name(self._struct))
        return name.decode()

    def activate(self) -> None:
        """Brings the card back to the state where its operations work: the
        field reset, then its own activation (corvex_activate). Raises
        NoCardError when it does not answer as the same card."""
        with self._reader._link.lock:
            self._reader._active = None
            self._reader._link.status_only("corvex_activate", self._struct)
            self._reader._active = self

    def present(self) -> bool | None:
        """Whether the card is still there. The reader's active card (the
        one its last operation used) is checked without disturbing it
        (corvex_card_present): True or False, or None for a card that no
        check leaves alone (MIFARE Classic, ISO 14443-4, the SAM), for which
        nothing is sent. Any other card is activated: True or False."""
        with self._reader._link.lock:
            if self._reader._active is not self:
                try:
                    self.activate()
                except NoCardError:
                    return False
                return True
            answer = self._reader._link.value("corvex_card_present", self._struct)
            if answer == _GONE:
                self._reader._active = None
            return True if answer == _THERE else False if answer == _GONE else None

    def wait_removed(self, timeout: float | None = None) -> bool:
        """Waits until the card has left (corvex_wait_card, polling every
        CORVEX_WAIT_PERIOD_MS): True, or False when `timeout` seconds
        passed first (None: no limit). Cards that no check leaves alone are
        activated again at each poll: wait for a card that is not in use.
        Reader.cancel() from another thread ends the wait (Cancelled)."""
        milliseconds = _FOREVER if timeout is None else max(0, int(timeout * 1000))
        with self._reader._link.lock:
            self._reader._active = None
            gone = self._reader._link.value(
                "corvex_wait_card", self._struct, milliseconds, ffi.NULL, 0
            )
        return gone == 1

    def _shown(self) -> list[tuple[str, Any]]:
        """The identifiers str() shows, after the UID."""
        return []

    def _operate(self, operation: Callable[[], T]) -> T:
        """Runs `operation` on this card, activated first when the reader's
        active card is another, and once more when no card answered."""
        with self._reader._link.lock:
            if self._reader._active is not self:
                self.activate()
            try:
                return operation()
            except StatusError as e:
                if e.status != _NO_CARD:
                    raise
            self.activate()
            return operation()

    def __eq__(self, other: object) -> bool:
        """The same card on the same reader (corvex_card_same)."""
        if not isinstance(other, Card):
            return NotImplemented
        return other._reader is self._reader and bool(
            lib.corvex_card_same(self._struct, other._struct)
        )

    def __hash__(self) -> int:
        return hash((self.family, self.product, self.uid))

    def __str__(self) -> str:
        shown = [("uid", self.uid)] if self.uid else []
        shown += self._shown()
        return f"{self.name}: " + ", ".join(f"{key} {_hex(value)}" for key, value in shown)

    def __repr__(self) -> str:
        return f"<corvex.{type(self).__name__} {self}>"


def _ndef_tag(card: Card) -> Tag:
    # corvex.ndef loads libcorvex_ndef: only for a program that asks.
    from .ndef import Tag

    return Tag(card)


def _hex(value: object) -> str:
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, int):
        return f"{value:02x}"
    return "none"


class TypeACard(Card):
    """An ISO 14443 A card found by anticollision: `atqa`, `sak`."""

    atqa: bytes
    sak: int

    def __init__(self, reader: Reader, struct: Any) -> None:
        super().__init__(reader, struct)
        self._fix(atqa=_bytes(struct.atqa, 2), sak=int(struct.sak))

    def _shown(self) -> list[tuple[str, Any]]:
        return [("atqa", self.atqa), ("sak", self.sak)]


_KEY_MODES = {"A": 0x60, "B": 0x61}


def _key_mode(key_type: object) -> int:
    if not isinstance(key_type, str):
        raise TypeError(f"key_type must be 'A' or 'B', not {type(key_type).__name__}")
    if key_type.upper() not in _KEY_MODES:
        raise ValueError(f"key_type must be 'A' or 'B', got {key_type!r}")
    return _KEY_MODES[key_type.upper()]


def _value(name: str, value: object, least: int) -> bytes:
    number = integer(name, value)
    if not least <= number < 2**31:
        raise ValueError(f"{name} must be from {least} to {2**31 - 1}, got {number}")
    return number.to_bytes(4, "little", signed=True)


class ClassicCard(TypeACard):
    """A MIFARE Classic card: blocks and value blocks, each operation after
    authenticating the block's sector with the 6-byte `key` as key A or
    key B (`key_type`)."""

    @property
    def ndef(self) -> Tag:
        """Its NDEF message as phones read it: the MIFARE Application
        Directory's NDEF sectors, opened with their public keys
        (corvex.ndef.Tag; a Mini's or 2K's raises NotNdefError)."""
        return _ndef_tag(self)

    def read_block(self, block: int, key: Bytes, key_type: str = "A") -> bytes:
        """The 16 bytes of `block`."""
        return self._with_key(block, key, key_type, lambda c: c.m1_read(block))

    def write_block(self, block: int, data: Bytes, key: Bytes, key_type: str = "A") -> None:
        """Writes 16 bytes to `block`."""
        fixed("data", data, 16)
        self._with_key(block, key, key_type, lambda c: c.m1_write(block, data))

    def read_value(self, block: int, key: Bytes, key_type: str = "A") -> int:
        """The signed 32-bit value of value block `block`."""
        raw = self._with_key(block, key, key_type, lambda c: c.m1_read_val(block))
        return int.from_bytes(raw, "little", signed=True)

    def write_value(self, block: int, value: int, key: Bytes, key_type: str = "A") -> None:
        """Makes `block` a value block holding the signed 32-bit `value`."""
        raw = _value("value", value, -(2**31))
        self._with_key(block, key, key_type, lambda c: c.m1_init_val(block, raw))

    def increment(self, block: int, amount: int, key: Bytes, key_type: str = "A") -> None:
        """Adds `amount` (0 to 2**31 - 1) to value block `block`; the
        reader stores the result in the block."""
        raw = _value("amount", amount, 0)
        self._with_key(block, key, key_type, lambda c: c.m1_increment(block, raw))

    def decrement(self, block: int, amount: int, key: Bytes, key_type: str = "A") -> None:
        """Subtracts `amount` (0 to 2**31 - 1) from value block `block`."""
        raw = _value("amount", amount, 0)
        self._with_key(block, key, key_type, lambda c: c.m1_decrement(block, raw))

    def _with_key(
        self, block: int, key: Bytes, key_type: str, operation: Callable[[Commands], T]
    ) -> T:
        block = byte("block", block)
        fixed("key", key, 6)
        mode = _key_mode(key_type)
        commands = self._reader.commands

        def authenticated() -> T:
            try:
                commands.m1_authentication2(mode, block, key)
            except StatusError as e:
                if e.status != _NO_CARD:
                    # A refused key leaves the card idle: activate it again
                    # for whatever comes next.
                    self._reader._active = None
                raise
            return operation(commands)

        return self._operate(authenticated)


class CpuCard(Card):
    """An ISO 14443-4 card (Type A or Type B), carrying APDUs: its `ats`
    (Type A) or `atqb` (Type B), `historical` bytes, `frame_size` and
    `fwi` (0 where its answer gives none)."""

    ats: bytes
    atqb: bytes
    historical: bytes
    frame_size: int
    fwi: int

    def __init__(self, reader: Reader, struct: Any) -> None:
        super().__init__(reader, struct)
        self._fix(
            ats=_bytes(struct.ats, struct.ats_length),
            atqb=_bytes(struct.atqb, struct.atqb_length),
            historical=_bytes(struct.historical, struct.historical_length),
            frame_size=int(struct.frame_size),
            fwi=int(struct.fwi),
        )

    @property
    def ndef(self) -> Tag:
        """Its NDEF message, in the NDEF application of an NFC Forum Type 4
        tag (corvex.ndef.Tag)."""
        return _ndef_tag(self)

    def apdu(self, command: Bytes) -> bytes:
        """Sends the command APDU (4 to 252 bytes) and returns the response
        APDU, status word included (rfCosCommand)."""
        up_to("command", command, MAX_PAYLOAD, least=4)
        return self._operate(lambda: self._reader.commands.cos_command(command))

    def _shown(self) -> list[tuple[str, Any]]:
        return [("ats", self.ats)] if self.ats else [("atqb", self.atqb)]


class TypeBCard(Card):
    """An ISO 14443 B card without ISO 14443-4: its `atqb`."""

    atqb: bytes

    def __init__(self, reader: Reader, struct: Any) -> None:
        super().__init__(reader, struct)
        self._fix(atqb=_bytes(struct.atqb, struct.atqb_length))

    def _shown(self) -> list[tuple[str, Any]]:
        return [("atqb", self.atqb)]


class SamCard(Card):
    """The card in the SAM slot: its `atr` and `historical` bytes."""

    atr: bytes
    historical: bytes

    def __init__(self, reader: Reader, struct: Any) -> None:
        super().__init__(reader, struct)
        self._fix(
            atr=_bytes(struct.atr, struct.atr_length),
            historical=_bytes(struct.historical, struct.historical_length),
        )

    def apdu(self, command: Bytes) -> bytes:
        """Sends the command APDU (4 to 252 bytes) to the SAM and returns
        the response APDU, status word included (rfSamCos)."""
        up_to("command", command, MAX_PAYLOAD, least=4)
        return self._operate(lambda: self._reader.commands.sam_cos(command))

    def _shown(self) -> list[tuple[str, Any]]:
        return [("atr", self.atr)]


class Ntag(Card):
    """A MIFARE Ultralight or NTAG card: its GET_VERSION answer `version`
    (None from a first-generation Ultralight) and its `pages` of 4 bytes (0
    for a version the header's table does not know)."""

    version: bytes | None
    pages: int

    def __init__(self, reader: Reader, struct: Any) -> None:
        super().__init__(reader, struct)
        version = _bytes(struct.version, struct.version_length)
        self._fix(version=version or None, pages=int(struct.pages))

    @property
    def ndef(self) -> Tag:
        """Its NDEF message, an NFC Forum Type 2 tag's (corvex.ndef.Tag)."""
        return _ndef_tag(self)

    def read_pages(self, first: int, last: int | None = None) -> bytes:
        """Pages `first` to `last` (default: `first`), 4 bytes each
        (FAST_READ)."""
        start = byte("first", first)
        end = start if last is None else byte("last", last)
        if end < start:
            raise ValueError(f"last ({end}) must not come before first ({start})")
        return self._operate(lambda: self._reader.commands.ntag_fast_read(start, end))

    def write_page(self, page: int, data: Bytes) -> None:
        """Writes 4 bytes to `page` (WRITE)."""
        page = byte("page", page)
        fixed("data", data, 4)
        self._operate(lambda: self._reader.commands.ul_write(page, data))

    def _shown(self) -> list[tuple[str, Any]]:
        return [("version", self.version)]


_ADDRESSED = int(HEADER.constants["CORVEX_ISO15693_ADDRESSED"])


class VicinityTag(Card):
    """An ISO 15693 tag. `uid` is most significant byte first (E0 first), as
    tags are labelled; `uid_as_sent` the other way round, as the ISO 15693
    commands take it. From its system information: `dsfid`, `afi`,
    `blocks`, `block_size`, `ic_reference` (None where the tag gives
    none)."""

    dsfid: int | None
    afi: int | None
    blocks: int | None
    block_size: int | None
    ic_reference: int | None

    def __init__(self, reader: Reader, struct: Any) -> None:
        super().__init__(reader, struct)
        given = int(struct.information)
        answered = bool(given & _ANSWERED)

        def field(bit: int, value: int) -> int | None:
            return value if answered and given & bit else None

        self._fix(
            dsfid=field(0x01, int(struct.dsfid)),
            afi=field(0x02, int(struct.afi)),
            blocks=field(0x04, int(struct.blocks)),
            block_size=field(0x04, int(struct.block_size)),
            ic_reference=field(0x08, int(struct.ic_reference)),
        )

    @property
    def ndef(self) -> Tag:
        """Its NDEF message, an NFC Forum Type 5 tag's (corvex.ndef.Tag)."""
        return _ndef_tag(self)

    @property
    def uid_as_sent(self) -> bytes:
        return self.uid[::-1]

    def read_blocks(self, block: int, count: int = 1) -> bytes:
        """`count` blocks (1 to 256) from `block` on."""
        block = byte("block", block)
        count = integer("count", count)
        if not 1 <= count <= 256:
            raise ValueError(f"count must be from 1 to 256, got {count}")
        return self._operate(
            lambda: self._reader.commands.iso15693_read(
                _ADDRESSED, self.uid_as_sent, block, count - 1
            )
        )

    def write_block(self, block: int, data: Bytes) -> None:
        """Writes 4 bytes to `block`."""
        block = byte("block", block)
        fixed("data", data, 4)
        self._operate(
            lambda: self._reader.commands.iso15693_write(_ADDRESSED, self.uid_as_sent, block, data)
        )


class SriCard(Card):
    """An ST SRI card (SRIX4K, SRI512): its `chip_id`; `uid` most
    significant byte first (D0 first)."""

    chip_id: int

    def __init__(self, reader: Reader, struct: Any) -> None:
        super().__init__(reader, struct)
        self._fix(chip_id=int(struct.chip_id))

    def read_block(self, block: int) -> bytes:
        """The 4 bytes of `block`."""
        block = byte("block", block)
        return self._operate(lambda: self._reader.commands.srix4k_read_block(block))

    def write_block(self, block: int, data: Bytes) -> None:
        """Writes 4 bytes to `block`."""
        block = byte("block", block)
        fixed("data", data, 4)
        self._operate(lambda: self._reader.commands.srix4k_write_block(block, data))

    def _shown(self) -> list[tuple[str, Any]]:
        return [("chip_id", self.chip_id)]


class FelicaCard(Card):
    """A FeliCa card: its `idm` (its UID)."""

    @property
    def idm(self) -> bytes:
        return self.uid


class NameCard(Card):
    """A name card: its UID."""


# The class of each product where the family alone does not say it.
_TYPE_A_CLASSES: dict[int, type[Card]] = {
    **{
        _PRODUCTS[name]: ClassicCard
        for name in (
            "CORVEX_PRODUCT_CLASSIC_MINI",
            "CORVEX_PRODUCT_CLASSIC_1K",
            "CORVEX_PRODUCT_CLASSIC_1K_INFINEON",
            "CORVEX_PRODUCT_CLASSIC_2K",
            "CORVEX_PRODUCT_CLASSIC_4K",
        )
    },
    **{
        _PRODUCTS[name]: CpuCard
        for name in (
            "CORVEX_PRODUCT_ISO14443_4_A",
            "CORVEX_PRODUCT_ISO14443_4_CLASSIC_1K",
            "CORVEX_PRODUCT_ISO14443_4_CLASSIC_4K",
        )
    },
    **{
        _PRODUCTS[name]: Ntag
        for name in (
            "CORVEX_PRODUCT_ULTRALIGHT_OR_NTAG",
            "CORVEX_PRODUCT_ULTRALIGHT",
            "CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL11",
            "CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL21",
            "CORVEX_PRODUCT_NTAG213",
            "CORVEX_PRODUCT_NTAG215",
            "CORVEX_PRODUCT_NTAG216",
            "CORVEX_PRODUCT_ULTRALIGHT_FAMILY",
        )
    },
}
_CLASSES: dict[str, type[Card]] = {
    "iso14443b": TypeBCard,
    "st-sri": SriCard,
    "iso15693": VicinityTag,
    "felica": FelicaCard,
    "name-card": NameCard,
    "sam": SamCard,
}
_ISO14443_4_B = _PRODUCTS["CORVEX_PRODUCT_ISO14443_4_B"]


NdefCard = Union["Ntag", "VicinityTag", "CpuCard", "ClassicCard"]
"""The cards with an NDEF message (`card.ndef`)."""


def card_of(reader: Reader, struct: Any) -> Card:
    """The card object of a struct corvex_card (`struct` points at it; the
    card keeps a copy of its own)."""
    kept = ffi.new("struct corvex_card *")
    ffi.memmove(kept, struct, ffi.sizeof("struct corvex_card"))
    family = _FAMILIES.get(int(kept.family), "")
    product = int(kept.product)
    if family == "iso14443a":
        cls = _TYPE_A_CLASSES.get(product, TypeACard)
    elif family == "iso14443b" and product == _ISO14443_4_B:
        cls = CpuCard
    else:
        cls = _CLASSES.get(family, Card)
    return cls(reader, kept)
