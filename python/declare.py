"""Reads the package's two headers and turns them into the modules the
binding imports.

    python3 python/declare.py PACKAGE_DIR OUT_DIR

reads PACKAGE_DIR/corvex.h and PACKAGE_DIR/corvex_ndef.h and writes
OUT_DIR/_corvex_h.py and OUT_DIR/_corvex_ndef_h.py. Each holds cffi's
out-of-line ABI form of the header's declarations (`ffi`, which needs only
cffi's small C backend at import: no compiler, no C parser) and what the
package takes from the header itself (`HEADER`: the declarations as cffi
was given them, the result codes, the valued macros and the sections). cmake
runs it when the tree is built and setup.py when pip builds the package, so
an import parses nothing.

No compiler or preprocessor is needed here either: the few constructs the
headers use (comments, conditionals, object-like macros and X-macro tables,
with the enums made from them) are handled below, and anything else makes
cffi refuse the declarations, loudly, when the package is built. A header
that includes another of the package's ("corvex.h" in quotes) takes that
one's declarations from its module (cffi's include), so that both modules
share the types: corvex_ndef.h's tag functions take libcorvex's struct
corvex_card.
"""

from __future__ import annotations

import contextlib
import importlib.util
import io
import os
import re
import sys
import tempfile
from types import ModuleType
from typing import TYPE_CHECKING

# (header, result-code table, module written)
HEADERS = (
    ("corvex.h", "CORVEX_RESULT_CODES", "_corvex_h"),
    ("corvex_ndef.h", "CORVEX_NDEF_RESULT_CODES", "_corvex_ndef_h"),
)


def _types() -> ModuleType:
    """corvex/_header.py beside this file, loaded on its own: importing the
    package would need the very modules written here."""
    here = os.path.dirname(os.path.abspath(__file__))
    found = importlib.util.spec_from_file_location(
        "corvex_declared_types", os.path.join(here, "corvex", "_header.py")
    )
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


if TYPE_CHECKING:
    from corvex._header import Header, ResultCode, Row, Section, Value
else:
    _loaded = _types()
    Header, ResultCode, Section = _loaded.Header, _loaded.ResultCode, _loaded.Section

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
_QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
_RESULT_TABLE = "CORVEX_RESULT_CODES"


def read(path: str, result_table: str = _RESULT_TABLE) -> Header:
    """Reads and digests the header at `path`, whose result codes are in the
    X-macro table `result_table` (corvex_ndef.h has one of its own)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    joined = text.replace("\\\n", " ")
    tables = _tables(_COMMENT.sub(" ", joined))
    codes = tuple(
        ResultCode(str(name), int(value), str(text))
        for name, value, text in tables[result_table]
    )
    declarations, constants = _declarations(joined, tables)
    includes = tuple(_QUOTED_INCLUDE.findall(_COMMENT.sub(" ", text)))
    return Header(declarations, constants, codes, _sections(text), tables, includes)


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


def _ffi(declarations: str, name: str, included: list[object]) -> object:
    """cffi's declarations of module `name`, with those of the `included`
    modules' known to them."""
    import cffi  # type: ignore[import]

    ffi = cffi.FFI()
    for other in included:
        ffi.include(other)
    ffi.cdef(declarations)
    ffi.set_source(name, None)
    return ffi


def _cffi_module(ffi: object) -> str:
    """cffi's out-of-line ABI module for `ffi`, as source text."""
    with tempfile.TemporaryDirectory() as scratch:
        target = os.path.join(scratch, "module.py")
        with contextlib.redirect_stdout(io.StringIO()):  # "generating ..."
            ffi.emit_python_code(target)  # type: ignore[attr-defined]
        with open(target, encoding="utf-8") as f:
            return f.read()


def module_text(header: Header, header_name: str, name: str, ffi: object) -> str:
    """The module `name` for the header `header_name`, digested as `header`
    and declared to cffi as `ffi`."""
    generated = _cffi_module(ffi)
    body = generated.split("import _cffi_backend\n", 1)[1].strip()
    return (
        f'"""{header_name} as the binding takes it, written by python/declare.py '
        'when the\npackage was built (not to be edited)."""\n'
        "\n"
        "import _cffi_backend  # type: ignore[import]\n"
        "\n"
        "from ._header import Header, ResultCode, Section\n"
        "\n"
        f"{body}\n"
        "\n"
        f"HEADER = {header!r}\n"
    )


def declare(package_dir: str, out_dir: str) -> list[str]:
    """Writes the modules for the headers in `package_dir` into `out_dir`;
    returns their paths."""
    written = []
    declared: dict[str, object] = {}
    for header_name, table, name in HEADERS:
        header = read(os.path.join(package_dir, header_name), table)
        ffi = _ffi(
            header.declarations,
            f"corvex.{name}",
            [declared[included] for included in header.includes],
        )
        declared[header_name] = ffi
        path = os.path.join(out_dir, name + ".py")
        with open(path + ".new", "w", encoding="utf-8") as f:
            f.write(module_text(header, header_name, name, ffi))
        os.replace(path + ".new", path)
        written.append(path)
    return written


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: declare.py PACKAGE_DIR OUT_DIR")
    declare(sys.argv[1], sys.argv[2])
