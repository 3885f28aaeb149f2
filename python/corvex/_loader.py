"""Where the package's libraries and simulator are, and opening a library
through cffi in ABI mode (no compiler needed).

A file is, in this order: the one named by its environment variable (the
test suite points them into the build tree), or the one `cmake --install`
put beside the package, as _installed records it.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any, NamedTuple

import cffi  # type: ignore[import]

__all__ = ["Library", "installed_path", "open_library"]


def installed_path(variable: str, entry: str) -> str | None:
    """The file the environment variable names, else the installed entry of
    that name, else None (the package was not installed by cmake)."""
    chosen = os.environ.get(variable)
    if chosen:
        return chosen
    try:
        from . import _installed  # type: ignore[attr-defined]  # by cmake --install
    except ImportError:
        return None
    return str(Path(__file__).parent / getattr(_installed, entry))


class Library(NamedTuple):
    path: str
    """What was handed to the dynamic loader."""
    ffi: Any
    lib: Any


def open_library(module: str, declarations: str, variable: str, entry: str, soname: str) -> Library:
    """Opens the library (failing that, the soname as the dynamic loader finds
    it) with `declarations`; ImportError, in the name of `module`, when it
    cannot."""
    path = installed_path(variable, entry) or soname
    ffi = cffi.FFI()
    ffi.cdef(declarations)
    try:
        lib = ffi.dlopen(path)
    except OSError as e:
        name = soname.split(".so", 1)[0]
        raise ImportError(
            f"{module}: cannot load {path} ({e}); install {name}, or "
            f"point {variable} at {soname}"
        ) from e
    return Library(path, ffi, lib)
