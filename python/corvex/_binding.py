"""The one cffi handle on libcorvex.so.1, in ABI mode (no compiler needed).

The declarations are those of the corvex.h shipped inside the package (the
header the package was built and installed with). The library is, in this
order: the file named by the environment variable CORVEX_LIBRARY (the test
suite points it into the build tree), the library installed beside the
package by `cmake --install`, or libcorvex.so.1 as the dynamic loader finds
it (a `pip install` onto a system with libcorvex installed).
"""

from __future__ import annotations

import os
from pathlib import Path

import cffi  # type: ignore[import]

from . import _header

__all__ = ["HEADER", "HEADER_PATH", "LIBRARY_PATH", "ffi", "lib"]

SONAME = "libcorvex.so.1"
HEADER_PATH = Path(__file__).with_name("corvex.h")
HEADER = _header.read(HEADER_PATH)


def _library_path() -> str:
    chosen = os.environ.get("CORVEX_LIBRARY")
    if chosen:
        return chosen
    try:
        from . import _installed  # type: ignore[attr-defined]  # by cmake --install
    except ImportError:
        return SONAME
    return str(Path(__file__).parent / _installed.LIBRARY)


LIBRARY_PATH = _library_path()
"""What was handed to the dynamic loader."""

ffi = cffi.FFI()
ffi.cdef(HEADER.declarations)
try:
    lib = ffi.dlopen(LIBRARY_PATH)
except OSError as e:
    raise ImportError(
        f"corvex: cannot load {LIBRARY_PATH} ({e}); install libcorvex, or "
        "point CORVEX_LIBRARY at libcorvex.so.1"
    ) from e
