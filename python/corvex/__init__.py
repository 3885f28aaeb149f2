"""corvex: the contactless card reader from Python, over libcorvex.

    import corvex

    with corvex.Reader("/dev/ttyUSB0") as reader:
        for card in reader.scan():
            print(card)
        classic = reader.scan(corvex.Probe.TYPE_A)[0]
        block = classic.read_block(4, key=bytes.fromhex("ffffffffffff"))

Each card is an object of its family carrying its own operations
(corvex.cards); reader.commands has every command of the library.
corvex.simulator.Simulator runs the simulated reader for tests.
"""

from ._binding import HEADER
from .cards import (
    Card,
    ClassicCard,
    CpuCard,
    FelicaCard,
    NameCard,
    Ntag,
    Probe,
    SamCard,
    SriCard,
    TypeACard,
    TypeBCard,
    VicinityTag,
)
from .errors import (
    Cancelled,
    CloseError,
    DeviceGone,
    Error,
    Interrupted,
    LinkError,
    NoCardError,
    NoPortError,
    OpenError,
    ParameterError,
    ReplyLengthError,
    StatusError,
    TimedOut,
)
from .reader import Reader

__version__ = str(HEADER.constants["CORVEX_VERSION_STRING"])

__all__ = [
    "Cancelled",
    "Card",
    "ClassicCard",
    "CloseError",
    "CpuCard",
    "DeviceGone",
    "Error",
    "FelicaCard",
    "Interrupted",
    "LinkError",
    "NameCard",
    "NoCardError",
    "NoPortError",
    "Ntag",
    "OpenError",
    "ParameterError",
    "Probe",
    "Reader",
    "ReplyLengthError",
    "SamCard",
    "SriCard",
    "StatusError",
    "TimedOut",
    "TypeACard",
    "TypeBCard",
    "VicinityTag",
]
