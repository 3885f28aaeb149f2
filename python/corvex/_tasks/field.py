"""The field as the tasks need it: the card-type mode of a family with the
antenna on, and the card activated, with no exchange spent when this
Reader already left things that way."""

from __future__ import annotations

from typing import Callable, Optional, TypeVar

from .._commands.control import ControlCommands
from ..errors import StatusError

TYPE_A = 0x41
TYPE_B = 0x42
ISO15693 = 0x31
NO_CARD = 0x01
"""The status byte of a command that no card answered."""

T = TypeVar("T")


class FieldTasks(ControlCommands):
    def _on_card(
        self,
        mode: Optional[int],
        operation: Callable[[], T],
        activate: Optional[Callable[[], object]] = None,
    ) -> T:
        """Runs `operation` on a card of `mode`'s family (None: the SAM
        slot, which has no mode). The field is switched to that mode first
        unless this Reader left it there; the card is activated first when
        the field was switched (which powers every card down), and when
        `operation` finds no card (status 01: nothing was done, so it is
        run once more)."""
        with self._lock:
            if mode is not None and self._switch_field(mode):
                if activate is not None:
                    activate()
                return operation()
            if activate is None:
                return operation()
            try:
                return operation()
            except StatusError as e:
                if e.status != NO_CARD:
                    raise
            activate()
            return operation()

    def _switch_field(self, mode: int) -> bool:
        """Antenna on and card-type `mode`; True when anything changed."""
        switched = False
        if self._antenna is not True:
            self.antenna_sta(1)
            switched = True
        if self._mode != mode:
            self.init_type(mode)
            switched = True
        return switched
