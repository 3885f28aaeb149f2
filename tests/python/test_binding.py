"""The binding agrees with corvex.h and corvex_ndef.h: the package ships
the tree's headers and was built from them, a C compiler accepts every
declaration as the binding read it, every function is in its library,
every command is a method of reader.commands in the group of its header
section, every card-layer call has its method on the Reader or its cards,
every tag call its method on corvex.ndef, and every result code of either
header has its exception."""

from __future__ import annotations

import inspect
import os
import re
import subprocess
from pathlib import Path
from typing import Any

import pytest

import corvex
import declare
from conftest import COMMAND_GROUPS, public_methods
from corvex import _binding, ndef
from corvex._binding import HEADER, ffi, lib
from corvex._header import Header
from corvex._commands.all import Commands

SOURCE = Path(os.environ["CORVEX_SOURCE_DIR"])
GROUPS: list[type] = [corvex.Reader, *COMMAND_GROUPS]
# Functions of the default port alone (rfInitCom's); a Reader is a reader
# of corvex_open.
DEFAULT_PORT_ONLY = {
    "openCom",
    "serial_set_parity",
    "closePort",
    "SendDataGroup",
    "SendReceData",
    "rfInitCom",
    "rfClosePort",
}
# Not commands: the card layer's calls, and the methods that make them.
CARD_LAYER = "Cards: finding, identifying and following them"
CARD_METHODS: dict[str, list[object]] = {
    "corvex_scan": [corvex.Reader.scan],
    "corvex_card_name": [corvex.Card.name],
    "corvex_card_same": [corvex.Card.__eq__],
    "corvex_activate": [corvex.Card.activate],
    "corvex_card_present": [corvex.Card.present],
    "corvex_wait_card": [corvex.Reader.wait_for_card, corvex.Card.wait_removed],
}
# The tag calls of corvex_ndef.h and what makes them.
TAG_METHODS: dict[str, list[object]] = {
    "corvex_ndef_find_tag": [ndef.find_tag],
    "corvex_ndef_read_tag": [ndef.Tag.read],
    "corvex_ndef_read_tag_json": [ndef.Tag.read_json],
    "corvex_ndef_write_tag": [ndef.Tag.write],
}
# What each result code of corvex_ndef.h raises: None for the codes the
# package handles itself (success, a buffer to grow, an argument it checks
# first), a reader's failure as the reader's own exception.
NDEF_EXCEPTIONS: dict[str, type[BaseException] | None] = {
    "CORVEX_NDEF_OK": None,
    "CORVEX_NDEF_ERR_ARGUMENT": None,
    "CORVEX_NDEF_ERR_SPACE": None,
    "CORVEX_NDEF_ERR_FORMAT": ndef.NdefError,
    "CORVEX_NDEF_ERR_MEMORY": MemoryError,
    "CORVEX_NDEF_ERR_NO_TAG": corvex.NoCardError,
    "CORVEX_NDEF_ERR_NOT_NDEF": ndef.NotNdefError,
    "CORVEX_NDEF_ERR_TAG": ndef.TagError,
    "CORVEX_NDEF_ERR_READER": corvex.Error,
}
# corvex_open is the constructor.
SPECIAL_NAMES = {"corvex_open": "__init__"}


def python_name(c_name: str) -> str:
    """The C name in snake case without its rf or corvex_ prefix: acronyms,
    and letters with their digits, stay one word."""
    if c_name in SPECIAL_NAMES:
        return SPECIAL_NAMES[c_name]
    if c_name.startswith("corvex_"):
        return c_name[len("corvex_") :]
    stem = c_name[2:] if c_name.startswith("rf") else c_name
    words = re.findall(
        r"[A-Z]{2,}\d*(?=[A-Z][a-z]|$)|[A-Z]\d+|[A-Z]?[a-z]+(?:\d+[a-z]*)?|[A-Z]", stem
    )
    assert "".join(words) == stem, c_name
    return "_".join(words).lower()


def test_the_package_ships_the_trees_header() -> None:
    assert Path(_binding.HEADER_PATH).read_bytes() == (SOURCE / "include" / "corvex.h").read_bytes()


def test_the_declarations_were_built_from_the_shipped_headers() -> None:
    """What the package was built with (no header is read at import) is what
    the shipped headers say now: a header changed since the build fails."""
    assert declare.read(_binding.HEADER_PATH) == HEADER
    shipped_ndef = Path(ndef.__file__).with_name("corvex_ndef.h")
    assert declare.read(str(shipped_ndef), "CORVEX_NDEF_RESULT_CODES") == ndef.HEADER


@pytest.mark.parametrize(
    ("header", "declared", "library"),
    [("corvex.h", HEADER, lib), ("corvex_ndef.h", ndef.HEADER, ndef._lib)],
)
def test_a_c_compiler_agrees_with_every_declaration_as_read(
    tmp_path: Path, header: str, declared: Header, library: Any
) -> None:
    """The declarations cffi was given, compiled after the header itself:
    any difference in a type, a qualifier or an argument is a conflicting
    redeclaration. The enumerators and constants are compared by value, the
    structures field by field: offset and size."""
    redeclared = re.sub(
        r"(?:enum|struct) corvex_\w+ \{.*?\};", "", declared.declarations, flags=re.DOTALL
    )
    checks = [f'#include "{header}"', "#include <stddef.h>", redeclared]
    for name, value in declared.constants.items():
        if isinstance(value, int):
            checks.append(
                f'_Static_assert({name} == {value} && {name} == {getattr(library, name)}, "{name}");'
            )
    enumerated = re.findall(r"^\s+(\w+) = (-?\d+),$", declared.declarations, re.MULTILINE)
    assert len(enumerated) > (60 if header == "corvex.h" else 8)
    for name, value in enumerated:
        checks.append(
            f'_Static_assert({name} == {value} && {name} == {getattr(library, name)}, "{name}");'
        )
    for struct in re.findall(r"struct (corvex_\w+) \{", declared.declarations):
        c_type = f"struct {struct}"
        checks.append(f'_Static_assert(sizeof({c_type}) == {ffi.sizeof(c_type)}, "{struct}");')
        for field, info in ffi.typeof(c_type).fields:
            checks.append(
                f"_Static_assert(offsetof({c_type}, {field}) == {info.offset} && "
                f'sizeof((({c_type} *)0)->{field}) == {ffi.sizeof(info.type)}, "{field}");'
            )
    source = tmp_path / "agree.c"
    source.write_text("\n".join(checks) + "\n")
    compiler = os.environ.get("CORVEX_CC", "cc")
    subprocess.run(
        [
            compiler,
            "-std=c11",
            "-fsyntax-only",
            "-Werror",
            "-Wall",
            "-I",
            str(SOURCE / "include"),
            "-I",
            str(SOURCE / "ndef" / "include"),
            str(source),
        ],
        check=True,
    )
    assert redeclared.count("(") > (70 if header == "corvex.h" else 7)


def test_every_declared_function_is_in_the_library() -> None:
    names = [name for section in HEADER.sections for name in section.functions]
    assert len(names) > 70
    for name in names:
        assert getattr(lib, name) is not None, name
    ndef_names = re.findall(r"\b(corvex_ndef_\w+)\s*\(", ndef.HEADER.declarations)
    assert len(ndef_names) == 8
    for name in ndef_names:
        assert getattr(ndef._lib, name) is not None, name


def test_every_tag_call_has_its_method() -> None:
    (section,) = [s for s in ndef.HEADER.sections if s.title.startswith("Tags")]
    assert set(section.functions) == set(TAG_METHODS)
    for c_name, methods in TAG_METHODS.items():
        for method in methods:
            assert re.search(rf"\b{c_name}\b", inspect.getdoc(method) or ""), c_name
    # Where an NDEF mapping exists, and only there.
    with_ndef = {cls for cls in vars(corvex).values() if isinstance(cls, type) and "ndef" in vars(cls)}
    assert with_ndef == {corvex.Ntag, corvex.VicinityTag, corvex.CpuCard, corvex.ClassicCard}


def test_every_ndef_result_code_has_its_exception() -> None:
    assert {code.name for code in ndef.HEADER.result_codes} == set(NDEF_EXCEPTIONS)
    for name, cls in NDEF_EXCEPTIONS.items():
        if cls is not None and cls.__module__ == "corvex.ndef":
            assert name in (cls.__doc__ or ""), name


def test_each_header_section_is_one_method_group_with_the_c_names() -> None:
    groups = {str(getattr(group, "SECTION")): group for group in GROUPS}
    bound = set()
    for section in HEADER.sections:
        functions = [name for name in section.functions if name not in DEFAULT_PORT_ONLY]
        if not functions or section.title == CARD_LAYER:
            continue
        group = groups[section.title]
        bound.add(section.title)
        for c_name in functions:
            method = vars(group)[python_name(c_name)]
            assert re.search(rf"\b{c_name}\b", inspect.getdoc(method) or ""), c_name
        expected = {python_name(name) for name in functions} - {"__init__"}
        if group is corvex.Reader:
            # The Reader has the card layer's methods beside these.
            assert expected <= public_methods(group), section.title
        else:
            assert public_methods(group) == expected, section.title
            assert issubclass(Commands, group)
    assert bound == set(groups)


def test_every_card_layer_call_has_its_methods() -> None:
    (section,) = [s for s in HEADER.sections if s.title == CARD_LAYER]
    assert set(section.functions) == set(CARD_METHODS)
    for c_name, methods in CARD_METHODS.items():
        for method in methods:
            assert re.search(rf"\b{c_name}\b", inspect.getdoc(method) or ""), c_name


def test_every_result_code_has_its_exception() -> None:
    classes = {
        cls.CODE: cls
        for cls in vars(corvex).values()
        if isinstance(cls, type) and issubclass(cls, corvex.Error)
    }
    for code in HEADER.result_codes:
        if code.value == 0:
            continue
        cls = classes[code.value]
        assert code.name in (cls.__doc__ or ""), code.name
        error = cls("rfBeep", code.value)
        assert str(error).startswith(f"rfBeep: {code.name} ({code.value}): {code.text}")


def test_the_package_version_is_the_headers() -> None:
    pyproject = (SOURCE / "python" / "pyproject.toml").read_text()
    declared = re.search(r'^version = "([^"]+)"', pyproject, re.MULTILINE)
    assert declared is not None
    assert corvex.__version__ == HEADER.constants["CORVEX_VERSION_STRING"] == declared.group(1)
