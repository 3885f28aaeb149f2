"""Reads corvex.h, the library's one public header, for the binding.

The C declarations handed to cffi, the result codes, the vocabulary tables
and the command families all come from the header itself, so the package
cannot drift from the library it binds. No compiler or preprocessor is
needed: the few constructs the header uses (comments, conditionals,
object-like macros and X-macro tables, with the enums made from them) are
handled here, and anything else makes cffi refuse the declarations, loudly,
at import.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

__all__ = ["Header", "ResultCode", "Row", "Section", "Value", "read"]

_SECTION_RULE = re.compile(r"^/\* -{20,} \*/$", re.MULTILINE)
_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.DOTALL)
_DIRECTIVE = re.compile(r"^\s*#\s*(\w+)\s*(.*)$")
_OBJECT_MACRO = re.compile(r"^(\w+)(?:\s+(.*))?$")
_INTEGER = re.compile(r"^-?(?:0[xX][0-9a-fA-F]+|\d+)$")
_TABLE = re.compile(r"^\s*#\s*define\s+(\w+)\(X\)(.*)$", re.MULTILINE)
_ROW = re.compile(r'\bX\(((?:[^()"]|"[^"]*")*)\)')
_FIELD = re.compile(r'\s*((?:"[^"]*"\s*)+|[^,"]+)\s*(?:,|$)')
_IDENTIFIER = re.compile(r"^[A-Za-z_]\w*$")
_FUNCTION = re.compile(r"\b(\w+)\s*\([^;{]*\)\s*;")
_RESULT_TABLE = "CORVEX_RESULT_CODES"


@dataclass(frozen=True)
class ResultCode:
    """One row of the header's CORVEX_RESULT_CODES table."""

    name: str
    value: int
    text: str


@dataclass(frozen=True)
class Section:
    """A commented section of the header: its title (the first sentence of
    its opening comment) and the functions it declares, in order."""

    title: str
    functions: tuple[str, ...]


Value = int | str
"""One field of a table row: a number, a text, or a name."""
Row = tuple[Value, ...]


@dataclass(frozen=True)
class Header:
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


def read(path: str | Path, result_table: str = _RESULT_TABLE) -> Header:
    """Reads and digests the header at `path`, whose result codes are in the
    X-macro table `result_table` (corvex_ndef.h has one of its own)."""
    text = Path(path).read_text(encoding="utf-8")
    joined = text.replace("\\\n", " ")
    tables = _tables(_COMMENT.sub(" ", joined))
    codes = tuple(
        ResultCode(str(name), int(value), str(text))
        for name, value, text in tables[result_table]
    )
    declarations, constants = _declarations(joined, tables)
    return Header(declarations, constants, codes, _sections(text), tables)


def _tables(text: str) -> dict[str, tuple[Row, ...]]:
    names: dict[str, int] = {}
    tables: dict[str, tuple[Row, ...]] = {}
    for table in _TABLE.finditer(text):
        rows = []
        for body in _ROW.findall(table.group(2)):
            row = tuple(_value(field, names) for field in _FIELD.findall(body))
            if len(row) > 1 and isinstance(row[1], int) and _IDENTIFIER.match(str(row[0])):
                names[str(row[0])] = row[1]
            rows.append(row)
        tables[table.group(1)] = tuple(rows)
    return tables


def _value(field: str, names: dict[str, int]) -> Value:
    field = field.strip()
    if field.startswith('"'):
        return "".join(re.findall(r'"([^"]*)"', field))
    if _INTEGER.match(field):
        return int(field, 0)
    return names.get(field, field)


def _enumerators(rows: tuple[Row, ...]) -> str:
    return "".join(f"  {row[0]} = {row[1]},\n" for row in rows)


def _declarations(
    text: str, tables: dict[str, tuple[Row, ...]]
) -> tuple[str, dict[str, int | str]]:
    """Runs the header's conditionals and macros; returns cdef text and the
    valued object-like macros."""
    defined: set[str] = set()
    empty: set[str] = set()
    constants: dict[str, int | str] = {}
    active: list[bool] = []  # one entry per open conditional
    out: list[str] = []
    for line in _COMMENT.sub(" ", text).splitlines():
        directive = _DIRECTIVE.match(line)
        if directive is None:
            if all(active) and line.strip():
                out.append(line)
            continue
        word, rest = directive.group(1), directive.group(2).strip()
        if word in ("ifdef", "ifndef"):
            active.append((rest in defined) == (word == "ifdef"))
        elif word == "if":
            test = re.fullmatch(r"defined\s*\(\s*(\w+)\s*\)", rest)
            if test is None:
                raise ValueError(f"corvex.h: cannot evaluate #if {rest}")
            active.append(test.group(1) in defined)
        elif word == "else":
            active[-1] = not active[-1]
        elif word == "endif":
            active.pop()
        elif word == "define" and all(active):
            _define(rest, defined, empty, constants, out)
        elif word not in ("undef", "define", "include"):  # cffi knows size_t
            raise ValueError(f"corvex.h: unexpected #{word}")
    code = "\n".join(out)
    for name in empty:
        code = re.sub(rf"\b{name}\b", "", code)
    for name, rows in tables.items():
        code = re.sub(rf"\{{\s*{name}\(\w+\)\s*\}}", "{\n" + _enumerators(rows) + "}", code)
    return code, constants


def _define(
    rest: str,
    defined: set[str],
    empty: set[str],
    constants: dict[str, int | str],
    out: list[str],
) -> None:
    name = re.match(r"\w+", rest)
    assert name is not None
    defined.add(name.group(0))
    macro = _OBJECT_MACRO.match(rest)
    if macro is None:  # function-like: the X-macro tables and their rows
        return
    value = (macro.group(2) or "").strip()
    if not value:
        empty.add(macro.group(1))
    elif _INTEGER.match(value):
        constants[macro.group(1)] = int(value, 0)
        out.append(f"#define {macro.group(1)} {value}")
    elif value.startswith('"') and value.endswith('"'):
        constants[macro.group(1)] = value[1:-1]


def _sections(text: str) -> tuple[Section, ...]:
    sections = []
    for chunk in _SECTION_RULE.split(text)[1:]:
        comment = re.search(r"/\*(.*?)\*/", chunk, re.DOTALL)
        assert comment is not None
        words = " ".join(
            part.strip().lstrip("*").strip() for part in comment.group(1).splitlines()
        ).strip()
        title = re.match(r"(.*?)\.(?:\s|$)", words + " ")
        assert title is not None
        code = _COMMENT.sub(" ", chunk)
        names = tuple(name for name in _FUNCTION.findall(code) if name not in ("defined",))
        sections.append(Section(title.group(1), names))
    return tuple(sections)
