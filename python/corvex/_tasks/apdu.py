"""One APDU to a CPU card in the field or to the SAM, the card activated
first when it is not."""

from __future__ import annotations

from .._args import MAX_PAYLOAD, Bytes, up_to
from .._commands.cpu import CpuCommands
from .._commands.typeb import TypeBCommands
from .field import TYPE_A, TYPE_B, FieldTasks


class ApduTask(FieldTasks, CpuCommands, TypeBCommands):
    def apdu(self, command: Bytes, card: str = "A") -> bytes:
        """Sends the command APDU (4 to 252 bytes) and returns the response
        APDU, status word included. `card`: "A" the Type A CPU card in the
        field, "B" the Type B one, "SAM" the card in the SAM slot. The card
        is activated (or the SAM reset) first when it is not."""
        if card not in ("A", "B", "SAM"):
            raise ValueError(f"card must be 'A', 'B' or 'SAM', got {card!r}")
        up_to("command", command, MAX_PAYLOAD, least=4)
        if card == "SAM":
            return self._on_card(None, lambda: self.sam_cos(command), self.sam_rst)
        if card == "A":
            return self._on_card(
                TYPE_A, lambda: self.cos_command(command), lambda: self.type_a_rst(0x52)
            )
        return self._on_card(TYPE_B, lambda: self.cos_command(command), lambda: self.atqb(0x08))
