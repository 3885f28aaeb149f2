"""The one cffi handle on libcorvex.so.1, in ABI mode (no compiler needed).

The declarations are those of the corvex.h shipped inside the package (the
header the package was built and installed with). The library is, in this
order: the file named by the environment variable CORVEX_LIBRARY (the test
suite points it into the build tree), the library installed beside the
package by `cmake --install`, or libcorvex.so.1 as the dynamic loader finds
it (a `pip install` onto a system with libcorvex installed).
"""

from __future__ import annotations

from pathlib import Path

from . import _header, _loader

__all__ = ["HEADER", "HEADER_PATH", "LIBRARY_PATH", "ffi", "lib"]

SONAME = "libcorvex.so.1"
HEADER_PATH = Path(__file__).with_name("corvex.h")
HEADER = _header.read(HEADER_PATH)


_LIBRARY = _loader.open_library("corvex", HEADER.declarations, "CORVEX_LIBRARY", "LIBRARY", SONAME)
LIBRARY_PATH = _LIBRARY.path
"""What was handed to the dynamic loader."""
ffi = _LIBRARY.ffi
lib = _LIBRARY.lib
