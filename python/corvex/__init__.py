"""corvex: the contactless card reader from Python, over libcorvex.

    import corvex

    with corvex.Reader("/dev/ttyUSB0") as reader:
        for card in reader.scan():
            print(card.family, card)
        block = reader.read_block(4, key=bytes.fromhex("ffffffffffff"))

corvex.simulator.Simulator runs the simulated reader for tests.
"""

from ._binding import HEADER
from .cards import (
    Card,
    FelicaCard,
    NameCard,
    SriCard,
    TypeACard,
    TypeACpuCard,
    TypeBCard,
    UltralightCard,
    VicinityCard,
)
from .errors import (
    Cancelled,
    CloseError,
    Error,
    LinkError,
    NoCardError,
    NoPortError,
    OpenError,
    ParameterError,
    ReplyLengthError,
    StatusError,
)
from .reader import Reader

__version__ = str(HEADER.constants["CORVEX_VERSION_STRING"])

__all__ = [
    "Cancelled",
    "Card",
    "CloseError",
    "Error",
    "FelicaCard",
    "LinkError",
    "NameCard",
    "NoCardError",
    "NoPortError",
    "OpenError",
    "ParameterError",
    "Reader",
    "ReplyLengthError",
    "SriCard",
    "StatusError",
    "TypeACard",
    "TypeACpuCard",
    "TypeBCard",
    "UltralightCard",
    "VicinityCard",
]
