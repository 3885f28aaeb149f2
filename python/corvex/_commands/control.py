"""Port lifecycle and reader control: version, antenna, card-type mode,
LED and buzzer."""

from __future__ import annotations

from .._args import byte
from . import CommandGroup


class ControlCommands(CommandGroup):
    """Port lifecycle and reader control."""

    SECTION = "Port lifecycle and reader control"

    def libver(self) -> bytes:
        """The library's version bytes, 00 01; nothing is sent (rfLibver)."""
        return self._uncounted("rfLibver", length=2)

    def antenna_sta(self, state: int) -> None:
        """Switches the antenna off (0) or on (1) (rfAntennaSta, 0x05)."""
        self._status_only("rfAntennaSta", byte("state", state))

    def init_type(self, card_type: int) -> None:
        """Sets the card-type mode: 0x41 Type A, 0x42 Type B, 0x31 ISO 15693
        (rfInitType, 0x3A)."""
        self._status_only("rfInitType", byte("card_type", card_type))

    def light(self, light: int) -> None:
        """Sets the LED (rfLight, 0x6A)."""
        self._status_only("rfLight", byte("light", light))

    def beep(self, beep: int) -> None:
        """Sounds the buzzer (rfBeep, 0x1D)."""
        self._status_only("rfBeep", byte("beep", beep))
