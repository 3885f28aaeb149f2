#!/usr/bin/env python3
"""How long `import corvex` takes against the interpreter's own start:
`python3 -c pass` and `python3 -c 'import corvex'` (the build's staged
package, as cmake --install installs it) started one after the other in
rounds, each figure the median of the rounds, the ratio the median of the
rounds' ratios. The interpreter is Debian's /usr/bin/python3 unless
--python names another; byte code is compiled once before the rounds.

    /usr/bin/python3 bench/import_time.py BUILD_DIR [--rounds N]
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path


def started(command: list[str], env: dict[str, str]) -> float:
    begin = time.perf_counter()
    subprocess.run(command, env=env, check=True)
    return time.perf_counter() - begin


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--python", default="/usr/bin/python3")
    args = parser.parse_args()
    build = args.build.resolve()
    with tempfile.TemporaryDirectory() as cache:
        env = {
            key: value
            for key, value in os.environ.items()
            if not key.startswith(("CORVEX_", "PYTHON"))
        }
        env.update(
            PYTHONPATH=str(build / "python"),
            PYTHONPYCACHEPREFIX=cache,
            CORVEX_LIBRARY=str(build / "lib" / "libcorvex.so.1"),
        )
        bare = [args.python, "-c", "pass"]
        package = [args.python, "-c", "import corvex"]
        modules = [args.python, "-c", "import corvex, sys; print(len(sys.modules))"]
        loaded = subprocess.run(modules, env=env, check=True, capture_output=True, text=True)
        bare_modules = subprocess.run(
            [args.python, "-c", "import sys; print(len(sys.modules))"],
            env=env,
            check=True,
            capture_output=True,
            text=True,
        )
        pairs = []
        for i in range(args.rounds):
            # Alternate which goes first, so that neither always finds the
            # other's pages warm.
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
        f"{ratio:.2f}x ({args.rounds} rounds; modules loaded "
        f"{bare_modules.stdout.strip()} and {loaded.stdout.strip()})"
    )


if __name__ == "__main__":
    main()
