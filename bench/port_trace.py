"""port_trace.py - what a program run under `corvex-sim run` wrote to and
read from its reader port, taken from strace: the one reader of such traces
for the bench scripts (wire_time.py, line_tasks.py)."""
from __future__ import annotations

import os
import re
import subprocess
import tempfile
from pathlib import Path
from typing import Iterator

CALL = re.compile(r'^(\w+)\((\d+|AT_FDCWD), (?:"((?:[^"\\]|\\.)*)")?.*\)\s+=\s+(-?\d+)')


def unescape(text: str) -> bytes:
    """strace -xx string: every byte as \\xNN."""
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", text))


def port_traffic(sim: str, sim_options: list[str], argv: list[str]
                 ) -> Iterator[tuple[str, bytes | int]]:
    """Runs `argv` on the simulator with `sim_options`, under strace, and
    yields in order ("write", the bytes written) and ("read", the count
    read) for the port: the pseudo-terminal the shim hands the program for
    /dev/ttyUSB0, or the one it opened itself."""
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        subprocess.run(
            [sim, "run", *sim_options, "--", "strace", "-qq", "-xx", "-s", "4096",
             "-o", trace, "-e", "trace=openat,open,write,read,close", *argv],
            check=True, capture_output=True)
        lines = Path(trace).read_text().splitlines()
    port = None
    for line in lines:
        m = CALL.match(line)
        if not m:
            continue
        call, fd, text, result = m.group(1), m.group(2), m.group(3), int(m.group(4))
        if call in ("openat", "open") and result >= 0:
            path = unescape(line.split('"')[1]).decode(errors="replace")
            if path.startswith("/dev/pts/") or path == "/dev/ttyUSB0":
                port = str(result)
        elif call == "close" and fd == port:
            port = None
        elif call == "write" and fd == port and result > 0:
            yield "write", unescape(text)[:result]
        elif call == "read" and fd == port and result > 0:
            yield "read", result
