"""The README's Python example runs as printed, against the simulator."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

README = Path(os.environ["CORVEX_SOURCE_DIR"]) / "README.md"


def test_the_readme_example_runs_and_prints_what_it_says() -> None:
    section = README.read_text().split("\n## Python\n", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.DOTALL)
    assert example is not None
    printed = subprocess.run(
        [sys.executable, "-c", example.group(1)], check=True, capture_output=True, text=True
    ).stdout.splitlines()
    assert "MIFARE Classic 1K: uid a1b2c3d4, atqa 0400, sak 08" in printed
    for line in example.group(1).splitlines():
        said = re.search(r"print\(.*# (\w+)$", line)
        if said:
            assert said.group(1) in printed, line
