"""Where the package's libraries and simulator are, and opening a library
through cffi in ABI mode (no compiler needed) with the declarations built
with the package.

A file is, in this order: the one named by its environment variable, or
the one beside the package: _paths, which cmake writes into the build
tree's package and into the one `cmake --install` installs, records where
the build or the install put it, relative to the package, so neither needs
the environment. A package without _paths (pip's, Debian's) leaves the
library to the dynamic loader and the simulator to the PATH.
"""

from __future__ import annotations

import importlib
import os
from typing import Any, NamedTuple

__all__ = ["Library", "declarations", "installed_path", "open_library"]


def installed_path(variable: str, entry: str) -> str | None:
    """The file the environment variable names, else the entry of that name
    in _paths, else None (a package that cmake neither built nor
    installed)."""
    chosen = os.environ.get(variable)
    if chosen:
        return chosen
    try:
        from . import _paths  # written by cmake
    except ImportError:
        return None
    recorded = getattr(_paths, entry, "")  # empty: this build has none
    return os.path.join(os.path.dirname(__file__), recorded) if recorded else None


def declarations(module: str, name: str) -> Any:
    """The package's module `name`, written from a header when the package
    was built (python/declare.py); ImportError, in the name of `module`,
    for a package that was not built."""
    try:
        return importlib.import_module(f"{__package__}.{name}")
    except ModuleNotFoundError as e:
        if e.name != f"{__package__}.{name}":
            raise
        raise ImportError(
            f"{module}: {name}.py is missing: the package is used as it lies in "
            "the source tree; use the one cmake builds (build/python in the "
            "build tree, or cmake --install), or pip install ./python"
        ) from e


class Library(NamedTuple):
    path: str
    """What was handed to the dynamic loader."""
    ffi: Any
    lib: Any


def open_library(module: str, ffi: Any, variable: str, entry: str, soname: str) -> Library:
    """Opens the library (failing that, the soname as the dynamic loader finds
    it) with the declarations of `ffi`; ImportError, in the name of `module`,
    when it cannot."""
    path = installed_path(variable, entry) or soname
    try:
        lib = ffi.dlopen(path)
    except OSError as e:
        name = soname.split(".so", 1)[0]
        raise ImportError(
            f"{module}: cannot load {path} ({e}); install {name}, or "
            f"point {variable} at {soname}"
        ) from e
    return Library(path, ffi, lib)
