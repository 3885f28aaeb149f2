"""Contactless CPU cards (ISO 14443-4) and the SAM slot (ISO 7816): card
activation and APDUs, carried unchanged."""

from __future__ import annotations

from .._args import MAX_PAYLOAD, Bytes, byte, up_to
from . import CommandGroup


class CpuCommands(CommandGroup):
    """Contactless CPU cards (ISO 14443-4) and the SAM slot (ISO 7816)."""

    SECTION = "Contactless CPU cards (ISO 14443-4) and the SAM slot (ISO 7816)"

    def type_a_rst(self, mode: int) -> bytes:
        """Activates a Type A CPU card (mode 0x26 or 0x52); returns its
        answer, the ATS (rfTypeARst, 0x53)."""
        return self._counted("rfTypeARst", byte("mode", mode))

    def cos_command(self, apdu: Bytes) -> bytes:
        """Sends one APDU (up to 252 bytes) to the activated contactless
        card; returns the response APDU (rfCosCommand, 0x54)."""
        data, size = up_to("apdu", apdu, MAX_PAYLOAD)
        return self._counted("rfCosCommand", data, size)

    def cl_deselect(self) -> None:
        """Deselects the ISO 14443-4 card (rfClDeselect, 0x6B)."""
        self._status_only("rfClDeselect")

    def init_sam(self, param: int) -> None:
        """Prepares the SAM slot (rfInitSam, 0x36)."""
        self._status_only("rfInitSam", byte("param", param))

    def sam_rst(self) -> bytes:
        """Resets the SAM; returns its answer to reset (rfSamRst, 0x37)."""
        return self._counted("rfSamRst")

    def sam_cos(self, apdu: Bytes) -> bytes:
        """Sends one APDU (up to 252 bytes) to the SAM; returns the response
        APDU (rfSamCos, 0x38)."""
        data, size = up_to("apdu", apdu, MAX_PAYLOAD)
        return self._counted("rfSamCos", data, size)

    def sam_rst2(self, data: Bytes) -> bytes:
        """Resets the SAM with up to 252 request bytes; returns its answer
        to reset (rfSamRst2, 0x19)."""
        request, size = up_to("data", data, MAX_PAYLOAD)
        return self._counted("rfSamRst2", request, size)

    def sam_cos2(self, param: int, apdu: Bytes) -> bytes:
        """Sends one APDU (up to 251 bytes) to the SAM behind the byte
        `param`; returns the response APDU (rfSamCos2, 0x1A)."""
        data, size = up_to("apdu", apdu, MAX_PAYLOAD - 1)
        return self._counted("rfSamCos2", byte("param", param), data, size)
