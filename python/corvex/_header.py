"""Reads corvex.h, the library's one public header, for the binding.

The C declarations handed to cffi, the result codes and the command
families all come from the header itself, so the package cannot drift from
the library it binds. No compiler or preprocessor is needed: the few
constructs the header uses (comments, conditionals, object-like macros and
the one X-macro table of result codes) are handled here, and anything else
makes cffi refuse the declarations, loudly, at import.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

__all__ = ["Header", "ResultCode", "Section", "read"]

_SECTION_RULE = re.compile(r"^/\* -{20,} \*/$", re.MULTILINE)
_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.DOTALL)
_DIRECTIVE = re.compile(r"^\s*#\s*(\w+)\s*(.*)$")
_OBJECT_MACRO = re.compile(r"^(\w+)(?:\s+(.*))?$")
_INTEGER = re.compile(r"^-?(?:0[xX][0-9a-fA-F]+|\d+)$")
_RESULT_ENTRY = re.compile(r'X\(\s*(\w+)\s*,\s*(-?\d+)\s*,\s*((?:"[^"]*"\s*)+)\)')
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


@dataclass(frozen=True)
class Header:
    declarations: str
    """The header's declarations in the form cffi's cdef takes."""
    constants: dict[str, int | str]
    """Object-like macros with an integer or string value."""
    result_codes: tuple[ResultCode, ...]
    sections: tuple[Section, ...]


def read(path: str | Path, result_table: str = _RESULT_TABLE) -> Header:
    """Reads and digests the header at `path`, whose result codes are in the
    X-macro table `result_table` (corvex_ndef.h has one of its own)."""
    text = Path(path).read_text(encoding="utf-8")
    joined = text.replace("\\\n", " ")
    codes = _result_codes(joined, result_table)
    declarations, constants = _declarations(joined, codes, result_table)
    return Header(declarations, constants, codes, _sections(text))


def _result_codes(text: str, table: str) -> tuple[ResultCode, ...]:
    start = text.index(f"#define {table}(X)")
    line = text[start : text.index("\n", start)]
    return tuple(
        ResultCode(name, int(value), "".join(re.findall(r'"([^"]*)"', strings)))
        for name, value, strings in _RESULT_ENTRY.findall(line)
    )


def _declarations(
    text: str, codes: tuple[ResultCode, ...], table: str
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
    enumerators = "".join(f"  {c.name} = {c.value},\n" for c in codes)
    code = re.sub(rf"\{{\s*{table}\(\w+\)\s*\}}", "{\n" + enumerators + "}", code)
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
    if macro is None:  # function-like: only the result-code table uses them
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
