"""The package as users get it: installed by `cmake --install` into a
temporary prefix and imported from there with no help from the environment
(the installed package finds the installed libraries and corvex-sim, and
its NDEF library reaches a tag through the installed libcorvex), and
built by pip from python/ into a directory of its own. Either way the
declarations were built with the package: an import loads no C parser."""

from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import corvex

SOURCE = Path(os.environ["CORVEX_SOURCE_DIR"])
BUILD = Path(os.environ["CORVEX_BUILD_DIR"])
CMAKE = os.environ.get("CORVEX_CMAKE", "cmake")

USE = r"""
import corvex, sys
from corvex import _binding, ndef
from corvex.simulator import Simulator
print(corvex.__file__, "pycparser" in sys.modules, "cffi" in sys.modules)
print(_binding.LIBRARY_PATH)
with Simulator("--all-cards") as port, corvex.Reader(port) as reader:
    print(reader.scan(corvex.Probe.TYPE_A)[0].read_block(0, bytes(6 * [0xFF])).hex())
    tag = ndef.find_tag(reader)
    tag.ndef.write(ndef.uri_message("https://a.b"))
    print(tag.ndef.records()[0]["uri"])
print(ndef.LIBRARY_PATH)
print(ndef.parse(ndef.uri_message("https://c.d"))[0]["uri"])
"""


def run_package(site: Path, **env: str) -> list[str]:
    clean = {key: value for key, value in os.environ.items() if not key.startswith("CORVEX_")}
    clean.update(PYTHONPATH=str(site), **env)
    done = subprocess.run(
        [sys.executable, "-c", USE], env=clean, cwd=site, capture_output=True, text=True, check=True
    )
    return done.stdout.splitlines()


def assert_ships_the_headers(package: Path) -> None:
    """The installed package holds the tree's headers and its py.typed."""
    for shipped, tree in (("corvex.h", "include"), ("corvex_ndef.h", "ndef/include")):
        assert (package / shipped).read_bytes() == (SOURCE / tree / shipped).read_bytes(), shipped
    assert (package / "py.typed").exists()


def test_cmake_install_gives_a_working_package(tmp_path: Path) -> None:
    prefix = tmp_path / "prefix"
    for component in ("Unspecified", "python"):
        subprocess.run(
            [CMAKE, "--install", str(BUILD), "--prefix", str(prefix), "--component", component],
            check=True,
            capture_output=True,
        )
    (init,) = prefix.glob("lib/**/corvex/__init__.py")
    package = init.parent
    assert_ships_the_headers(package)
    where, library, block0, tag, ndef_library, uri = run_package(package.parent)
    assert where == f"{package / '__init__.py'} False False"
    assert Path(library).resolve().parent == (prefix / "lib").resolve()
    assert block0.startswith("a1b2c3d4")
    # The installed NDEF library reached the tag through the reader of the
    # installed libcorvex.
    assert tag == "https://a.b"
    assert Path(ndef_library).resolve().parent == (prefix / "lib").resolve()
    assert uri == "https://c.d"


def test_the_build_trees_package_finds_the_build_trees_parts() -> None:
    """What `. build/default/env.sh` relies on: PYTHONPATH alone."""
    stage = Path(corvex.__file__).parent.parent
    assert stage.is_relative_to(BUILD)
    where, library, block0, tag, ndef_library, uri = run_package(stage)
    assert where == f"{stage / 'corvex' / '__init__.py'} False False"
    assert Path(library).resolve() == Path(os.environ["CORVEX_LIBRARY"]).resolve()
    assert Path(ndef_library).resolve() == Path(os.environ["CORVEX_NDEF_LIBRARY"]).resolve()
    assert block0.startswith("a1b2c3d4") and tag == "https://a.b" and uri == "https://c.d"


@pytest.mark.skipif(
    not all(importlib.util.find_spec(name) for name in ("pip", "setuptools")),
    reason="no pip and setuptools for this interpreter",
)
def test_pip_builds_and_installs_the_package_without_a_compiler(tmp_path: Path) -> None:
    source = tmp_path / "source"
    shutil.copytree(
        SOURCE / "python", source, symlinks=False, ignore=shutil.ignore_patterns("__pycache__")
    )
    site = tmp_path / "site"
    subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "install",
            "--quiet",
            "--no-build-isolation",
            "--no-index",
            "--no-deps",
            "--target",
            str(site),
            str(source),
        ],
        check=True,
        env={**os.environ, "CC": "false", "PIP_NO_CACHE_DIR": "1"},
        capture_output=True,
    )
    assert_ships_the_headers(site / "corvex")
    where, _, block0, tag, _, uri = run_package(
        site,
        CORVEX_LIBRARY=os.environ["CORVEX_LIBRARY"],
        CORVEX_NDEF_LIBRARY=os.environ["CORVEX_NDEF_LIBRARY"],
        CORVEX_SIM=os.environ["CORVEX_SIM"],
    )
    assert where == f"{site / 'corvex' / '__init__.py'} False False"
    assert block0.startswith("a1b2c3d4")
    assert (tag, uri) == ("https://a.b", "https://c.d")
