"""What the package knows of a header beyond cffi's declarations: its
result codes, its valued macros, its X-macro tables and its sections.
python/declare.py reads corvex.h and corvex_ndef.h when the package is built
and writes these into the modules the binding imports (_corvex_h,
_corvex_ndef_h), so that the package cannot drift from the library it binds
and an import parses nothing."""

from __future__ import annotations

from typing import NamedTuple, Union

__all__ = ["Header", "ResultCode", "Row", "Section", "Value"]


class ResultCode(NamedTuple):
    """One row of the header's CORVEX_RESULT_CODES table."""

    name: str
    value: int
    text: str


class Section(NamedTuple):
    """A commented section of the header: its title (the first sentence of
    its opening comment) and the functions it declares, in order."""

    title: str
    functions: tuple[str, ...]


Value = Union[int, str]
"""One field of a table row: a number, a text, or a name."""
Row = tuple[Value, ...]


class Header(NamedTuple):
    declarations: str
    """The header's declarations in the form cffi's cdef takes."""
    constants: dict[str, int | str]
    """Object-like macros with an integer or string value."""
    result_codes: tuple[ResultCode, ...]
    sections: tuple[Section, ...]
    tables: dict[str, tuple[Row, ...]]
    """Every X-macro table, by name: its rows, each field a number, a text
    (adjacent string literals joined) or a name; a name that an earlier
    row's first field defines (an enumerator) is given as its value."""
    includes: tuple[str, ...] = ()
    """The package's other headers it includes ("corvex.h"), whose
    declarations its own take as known."""
