"""What Reader.scan() reports: one small record per card found, each with
the identifiers its family has and a `family` name for people."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable

if TYPE_CHECKING:
    from dataclasses import dataclass
else:

    def dataclass(*, frozen: bool) -> Callable[[type], type]:
        """What dataclasses.dataclass(frozen=True) makes of these records, for
        the fields they annotate: __init__ (positional or by name), __eq__,
        __hash__, __repr__ and __match_args__, and no assignment. Importing
        the dataclasses module (and the inspect module it pulls in) would
        cost as much as importing the rest of the package; type checkers see
        the real one."""
        assert frozen
        return _frozen_record

    def _frozen_record(cls: type) -> type:
        names: list[str] = []
        for klass in reversed(cls.__mro__):
            for name in klass.__dict__.get("__annotations__", {}):
                if name not in names:
                    names.append(name)
        fields = tuple(names)

        def __init__(self: Any, *args: Any, **kwargs: Any) -> None:
            if len(args) > len(fields):
                raise TypeError(f"{cls.__name__}() takes {len(fields)} arguments")
            values = dict(zip(fields, args))
            for name, value in kwargs.items():
                if name not in fields or name in values:
                    raise TypeError(f"{cls.__name__}() got a wrong or repeated argument {name!r}")
                values[name] = value
            missing = [name for name in fields if name not in values]
            if missing:
                raise TypeError(f"{cls.__name__}() is missing {', '.join(missing)}")
            for name in fields:
                object.__setattr__(self, name, values[name])

        def values(self: Any) -> tuple[Any, ...]:
            return tuple(getattr(self, name) for name in fields)

        def __eq__(self: Any, other: object) -> bool:
            if other.__class__ is not self.__class__:
                return NotImplemented
            return bool(values(self) == values(other))

        def __repr__(self: Any) -> str:
            shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in fields)
            return f"{cls.__qualname__}({shown})"

        def refuse(self: Any, name: str, *_: Any) -> None:
            raise AttributeError(f"cannot assign to field {name!r}")

        for name, method in (
            ("__init__", __init__),
            ("__eq__", __eq__),
            ("__hash__", lambda self: hash(values(self))),
            ("__repr__", __repr__),
            ("__setattr__", refuse),
            ("__delattr__", refuse),
        ):
            method.__qualname__ = f"{cls.__qualname__}.{name}"
            setattr(cls, name, method)
        setattr(cls, "__match_args__", fields)
        return cls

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
            f"{name} {_hex(getattr(self, name))}"
            # The fields in order: each record class's own __match_args__.
            for name in getattr(self, "__match_args__")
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
