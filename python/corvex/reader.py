"""corvex.Reader: one reader on one serial port, every command of the
library as a method, and the everyday tasks on top of them."""

from __future__ import annotations

from ._tasks.apdu import ApduTask
from ._tasks.classic import ClassicTasks
from ._tasks.pages import PageTasks
from ._tasks.scan import ScanTask
from ._tasks.vicinity import VicinityTasks

__all__ = ["Reader"]


class Reader(ScanTask, ClassicTasks, ApduTask, PageTasks, VicinityTasks):
    """A card reader on a serial port, opened by `Reader(port, baud)`.

    `port` defaults to $CORVEX_PORT, else /dev/ttyUSB0; `baud` to 19200.
    A Reader is a context manager and is closed on exit, by close(), or
    when it is garbage collected. Calls on one Reader from several threads
    take turns; Readers on different ports work at once from different
    threads. Every failure raises a corvex.Error subclass.

    The methods come in the groups of the C header (see each family's
    class: ControlCommands, ClassicCommands, CpuCommands, TypeBCommands,
    UltralightCommands, VicinityCommands, and ReaderBase for the reader
    itself), each named after its C function; the tasks are scan(),
    read_block(), write_block(), read_value(), write_value(), increment(),
    decrement(), apdu(), read_pages(), write_page(), vicinity_read() and
    vicinity_write().
    """
