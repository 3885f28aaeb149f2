#!/usr/bin/env python3
"""How long `import corvex` takes against the interpreter's own start.

    /usr/bin/python3 bench/import_time.py BUILD_DIR [--rounds N] [--package DIR]

The package is installed by `cmake --install` into a temporary prefix and
byte-compiled there, as a distribution's package is (`--package DIR` times
a package directory of your own instead). Then rounds of
`python3 -c pass` and `python3 -c 'import corvex'`, started one after the
other (which goes first alternates), with the environment's PYTHON*
variables left out so that neither writes or skips byte code. Printed: the
medians of both, the median of the rounds' ratios, and the modules each
has loaded.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def started(command: list[str], env: dict[str, str]) -> float:
    begin = time.perf_counter()
    subprocess.run(command, env=env, check=True)
    return time.perf_counter() - begin


def installed_package(build: Path, prefix: Path, python: str) -> Path:
    cmake = os.environ.get("CMAKE", "cmake")
    for component in ("Unspecified", "python"):
        subprocess.run(
            [cmake, "--install", str(build), "--prefix", str(prefix), "--component", component],
            check=True,
            capture_output=True,
        )
    (init,) = prefix.glob("lib/**/corvex/__init__.py")
    subprocess.run([python, "-m", "compileall", "-q", str(init.parent)], check=True)
    return init.parent.parent


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--package", type=Path, help="a directory holding corvex/")
    args = parser.parse_args()
    env = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    with tempfile.TemporaryDirectory() as prefix:
        site = args.package or installed_package(args.build.resolve(), Path(prefix), args.python)
        env["PYTHONPATH"] = str(site)
        count = "import sys; print(len(sys.modules))"
        modules = [
            subprocess.run(
                [args.python, "-c", code], env=env, check=True, capture_output=True, text=True
            ).stdout.strip()
            for code in (count, "import corvex; " + count)
        ]
        bare = [args.python, "-c", "pass"]
        package = [args.python, "-c", "import corvex"]
        pairs = []
        for i in range(args.rounds):
            if i % 2:
                b, p = started(bare, env), started(package, env)
            else:
                p, b = started(package, env), started(bare, env)
            pairs.append((b, p))
    bare_ms = statistics.median(b for b, _ in pairs) * 1000
    package_ms = statistics.median(p for _, p in pairs) * 1000
    ratio = statistics.median(p / b for b, p in pairs)
    print(
        f"python3 -c pass {bare_ms:.1f} ms, import corvex {package_ms:.1f} ms: "
        f"{ratio:.2f}x ({args.rounds} rounds; modules loaded {modules[0]} and {modules[1]})"
    )


if __name__ == "__main__":
    main()
