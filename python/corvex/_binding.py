"""The one cffi handle on libcorvex.so.1, in ABI mode (no compiler needed).

The declarations are those of the corvex.h shipped inside the package (the
header the package was built and installed with), in the form cffi took
them when the package was built (_corvex_h, from python/declare.py), so an
import parses no C. The library is, in this order: the file named by the
environment variable CORVEX_LIBRARY (the test suite points it into the
build tree), the library installed beside the package by `cmake
--install`, or libcorvex.so.1 as the dynamic loader finds it (a `pip
install` onto a system with libcorvex installed).
"""

from __future__ import annotations

import os

from . import _loader

__all__ = ["HEADER", "HEADER_PATH", "LIBRARY_PATH", "ffi", "lib"]

SONAME = "libcorvex.so.1"
HEADER_PATH = os.path.join(os.path.dirname(__file__), "corvex.h")

_declared = _loader.declarations("corvex", "_corvex_h")
HEADER = _declared.HEADER
_LIBRARY = _loader.open_library("corvex", _declared.ffi, "CORVEX_LIBRARY", "LIBRARY", SONAME)
LIBRARY_PATH = _LIBRARY.path
"""What was handed to the dynamic loader."""
ffi = _LIBRARY.ffi
lib = _LIBRARY.lib
