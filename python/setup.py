"""pip's build of the package: the sources as they are, and the two modules
declare.py writes from the shipped headers (cffi's out-of-line ABI mode:
cffi at build time, no compiler ever). Everything else is in
pyproject.toml."""

import os
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import declare  # noqa: E402


class BuildWithDeclarations(build_py):  # type: ignore[misc]
    def run(self) -> None:
        super().run()
        package = os.path.join(self.build_lib, "corvex")
        declare.declare(package, package)


setup(cmdclass={"build_py": BuildWithDeclarations})
