"""What Reader.scan() reports: one small record per card found, each with
the identifiers its family has and a `family` name for people."""

from __future__ import annotations

from dataclasses import dataclass, fields

__all__ = [
    "Card",
    "FelicaCard",
    "NameCard",
    "SriCard",
    "TypeACard",
    "TypeACpuCard",
    "TypeBCard",
    "UltralightCard",
    "VicinityCard",
]

# The SAK bytes of the common NXP Type A cards.
_SAK_FAMILIES = {
    0x08: "MIFARE Classic 1K",
    0x09: "MIFARE Mini",
    0x18: "MIFARE Classic 4K",
    0x19: "MIFARE Classic 2K",
    0x20: "ISO 14443-4 Type A",
}
# GET_VERSION's storage-size byte of NTAG21x.
_NTAG_SIZES = {0x0F: "NTAG213", 0x11: "NTAG215", 0x13: "NTAG216"}


@dataclass(frozen=True)
class Card:
    """A card found in the field; str() gives its family and identifiers
    in hex, e.g. "MIFARE Classic 1K: uid a1b2c3d4, atqa 0400, sak 08"."""

    @property
    def family(self) -> str:
        """The family's name: a plain class attribute of the families that
        have one name (not a field: equality and str() go by the
        identifiers)."""
        raise NotImplementedError

    def __str__(self) -> str:
        return f"{self.family}: " + ", ".join(
            f"{f.name} {_hex(getattr(self, f.name))}" for f in fields(self)
        )


def _hex(value: object) -> str:
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, int):
        return f"{value:02x}"
    return "none"


@dataclass(frozen=True)
class TypeACard(Card):
    """A Type A card through request, anticollision and select."""

    uid: bytes
    atqa: bytes
    sak: int

    @property
    def family(self) -> str:
        return _SAK_FAMILIES.get(self.sak, "ISO 14443A")


@dataclass(frozen=True)
class TypeACpuCard(Card):
    """A Type A CPU card (ISO 14443-4), through its activation."""

    ats: bytes

    family = "ISO 14443-4 Type A"


@dataclass(frozen=True)
class UltralightCard(Card):
    """A MIFARE Ultralight or NTAG card; `version` is GET_VERSION's answer,
    None on a card without the command (a plain Ultralight)."""

    uid: bytes
    version: bytes | None

    @property
    def family(self) -> str:
        if self.version is None:
            return "MIFARE Ultralight"
        if len(self.version) > 6:
            return _NTAG_SIZES.get(self.version[6], "NTAG")
        return "NTAG"


@dataclass(frozen=True)
class TypeBCard(Card):
    """A Type B card (ISO 14443-4) by its ATQB."""

    atqb: bytes

    @property
    def pupi(self) -> bytes:
        return self.atqb[1:5]

    family = "ISO 14443-4 Type B"


@dataclass(frozen=True)
class SriCard(Card):
    """An ST SRI card: chip id and UID (least significant byte first)."""

    chip_id: int
    uid: bytes

    family = "ST SRI"


@dataclass(frozen=True)
class VicinityCard(Card):
    """An ISO 15693 tag; `uid` is in the order the tag sends it (least
    significant byte first, E0 last), as the ISO 15693 commands take it."""

    uid: bytes

    family = "ISO 15693"


@dataclass(frozen=True)
class FelicaCard(Card):
    idm: bytes

    family = "FeliCa"


@dataclass(frozen=True)
class NameCard(Card):
    uid: bytes

    family = "name card"
