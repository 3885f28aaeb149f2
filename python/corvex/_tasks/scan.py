"""Which cards are in the field: every family's activation in turn, with
the field switched to each family's mode."""

from __future__ import annotations

from typing import Callable, Optional, TypeVar

from .._commands.classic import ClassicCommands
from .._commands.cpu import CpuCommands
from .._commands.typeb import TypeBCommands
from .._commands.ultralight import UltralightCommands
from .._commands.vicinity import VicinityCommands
from ..cards import (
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
from ..errors import StatusError
from .field import ISO15693, TYPE_A, TYPE_B, FieldTasks

T = TypeVar("T")


def _answer(call: Callable[[], T]) -> Optional[T]:
    """The call's result, or None when the reader reports a failure (no
    such card, or a command the card does not have)."""
    try:
        return call()
    except StatusError:
        return None


class ScanTask(
    FieldTasks, ClassicCommands, CpuCommands, TypeBCommands, UltralightCommands, VicinityCommands
):
    def scan(self) -> list[Card]:
        """The cards in the field, one record each: ISO 15693 tags, Type B
        CPU cards, ST SRI, FeliCa and name cards, Type A cards (UID, ATQA,
        SAK), Type A CPU cards (ATS), Ultralight and NTAG (UID, version).
        Every card is activated on the way; the field is left in Type A
        mode with the antenna on, the last card found selected."""
        cards: list[Card] = []
        with self._lock:
            self._switch_field(ISO15693)
            inventory = _answer(self.iso15693_inventory)
            if inventory is not None:
                cards.append(VicinityCard(inventory[1:9]))

            self._switch_field(TYPE_B)
            atqb = _answer(lambda: self.atqb(0x08))
            if atqb is not None:
                cards.append(TypeBCard(atqb))
            chip_id = _answer(self.st_select)
            if chip_id is not None:
                cards.append(SriCard(chip_id, self.srix4k_get_uid()))

            idm = _answer(self.felica_get_uid)
            if idm is not None:
                cards.append(FelicaCard(idm))
            name_uid = _answer(lambda: self.get_name_card_uid(0))
            if name_uid is not None:
                cards.append(NameCard(name_uid))

            self._switch_field(TYPE_A)
            atqa = _answer(lambda: self.request(0x52))
            if atqa is not None:
                uid = self.anticoll()
                cards.append(TypeACard(uid, atqa, self.select(uid)[0]))
            ats = _answer(lambda: self.type_a_rst(0x52))
            if ats is not None:
                cards.append(TypeACpuCard(ats))
            ul_uid = _answer(self.ul_select)
            if ul_uid is not None:
                cards.append(UltralightCard(ul_uid, _answer(self.ntag_get_version)))
        return cards
