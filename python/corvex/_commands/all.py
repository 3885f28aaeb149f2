"""Every command of the header on one reader: the section classes together,
as a Reader offers them in `reader.commands`."""

from __future__ import annotations

from .classic import ClassicCommands
from .control import ControlCommands
from .cpu import CpuCommands
from .typeb import TypeBCommands
from .ultralight import UltralightCommands
from .vicinity import VicinityCommands

__all__ = ["Commands"]


class Commands(
    ControlCommands,
    ClassicCommands,
    CpuCommands,
    TypeBCommands,
    UltralightCommands,
    VicinityCommands,
):
    """The one-per-command methods of every section of corvex.h, on the
    reader that made this object (see each section's class)."""
