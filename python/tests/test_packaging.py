"""The package's version and, when run against an installed copy (the CI
step that installs the wheel into a new virtual environment sets
QUORVANE_INSTALLED_PREFIX to it), that the copy under test is that one and
holds its own library."""
import importlib.metadata
import importlib.util
import os
import re
import subprocess
import sys
import typing

import numpy as np
import pytest

import quorvane

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      os.pardir, os.pardir, "include", "quorvane.h")
INSTALLED_PREFIX = os.environ.get("QUORVANE_INSTALLED_PREFIX")


def header_version():
    with open(HEADER, encoding="utf-8") as header:
        text = header.read()
    parts = [re.search(rf"^#define QUORVANE_VERSION_{part} (\d+)$", text, re.MULTILINE).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    [string] = re.findall(r'^#define QUORVANE_VERSION_STRING "(.*)"$', text, re.MULTILINE)
    assert string == ".".join(parts)
    return string


def test_version_is_the_headers():
    assert quorvane.__version__ == header_version()


API = {"ENVIRONMENT_VARIABLE", "Index", "Library", "SONAME", "chord_to_great_circle",
       "default_library", "distance_matrix", "great_circle_to_chord", "load", "lonlat_to_unit",
       "neighbours", "pairs", "within"}


def test_namespace_is_the_api():
    # A fresh interpreter: in this one another test may have imported
    # quorvane.dask, which then is an attribute too.
    listed = subprocess.run(
        [sys.executable, "-c", "import quorvane; print(*dir(quorvane)); from quorvane import *; "
         "print(*sorted(k for k in dir() if not k.startswith('_')))"],
        capture_output=True, text=True, check=True).stdout.splitlines()
    public = {name for name in listed[0].split() if not name.startswith("_")}
    assert public == API
    assert set(quorvane.__all__) == API == set(listed[1].split()) - {"quorvane"}
    # The functions' annotations still resolve where they were written.
    assert typing.get_type_hints(quorvane.neighbours)["return"] == typing.Tuple[np.ndarray,
                                                                                 np.ndarray]
    assert typing.get_type_hints(quorvane.distance_matrix)["out"] == typing.Optional[np.ndarray]


needs_installed = pytest.mark.skipif(INSTALLED_PREFIX is None,
                                     reason="runs against an installed package only")


@needs_installed
def test_installed_copy_is_the_one_under_test():
    prefix = os.path.realpath(INSTALLED_PREFIX)
    package_dir = os.path.dirname(os.path.realpath(quorvane.__file__))
    assert package_dir.startswith(prefix + os.sep), quorvane.__file__
    # Its own library, not one that the environment or the loader points at.
    assert "QUORVANE_LIBRARY" not in os.environ
    assert quorvane.default_library().path == os.path.join(package_dir, quorvane.SONAME)
    assert "QUORVANE_PARALLEL_LIBRARY" not in os.environ
    assert quorvane.default_library().parallel_path == os.path.join(
        package_dir, "libquorvane_parallel.so.0")
    assert "QUORVANE_INDEX_LIBRARY" not in os.environ
    assert quorvane._index.library_path() == os.path.join(package_dir, "libquorvane_index.so.0")


@needs_installed
def test_installed_metadata():
    distribution = importlib.metadata.distribution("quorvane")
    assert distribution.version == quorvane.__version__
    assert distribution.metadata["License"] == "BSD-3-Clause"
    files = {str(f) for f in distribution.files}
    assert {f"quorvane/{quorvane.SONAME}", "quorvane/libquorvane_parallel.so.0",
            "quorvane/libquorvane_index.so.0", "quorvane/py.typed"} <= files
    licence = [f for f in distribution.files if f.name == "LICENSE"]
    assert licence and "BSD 3-Clause License" in licence[0].read_text(encoding="utf-8")


BACKEND = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                       "build_backend", "quorvane_build_backend.py")


@pytest.fixture
def backend():
    pytest.importorskip("setuptools.build_meta")
    module_spec = importlib.util.spec_from_file_location("quorvane_build_backend", BACKEND)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("cmake_says, ninja, make, fetched", [
    ("cmake version 3.25.1", "/usr/bin/ninja", None, []),
    ("cmake version 3.31.0-rc1", None, "/usr/bin/make", []),
    ("cmake version 3.24.4", "/usr/bin/ninja", None, ["cmake>=3.25"]),
    ("cmake version 4.0.2", None, None, ["ninja"]),
    (None, None, None, ["cmake>=3.25", "ninja"]),
])
def test_build_backend_fetches_only_the_programs_path_lacks(backend, monkeypatch, tmp_path,
                                                           cmake_says, ninja, make, fetched):
    cmake = None
    if cmake_says is not None:
        cmake = tmp_path / "cmake"
        cmake.write_text(f"#!/bin/sh\necho '{cmake_says}'\n")
        cmake.chmod(0o755)
    found = {"cmake": cmake and str(cmake), "ninja": ninja, "make": make}
    monkeypatch.setattr(backend.shutil, "which", found.get)
    assert backend._programs_to_fetch() == fetched


def test_quorvane_command_without_its_tool_says_how_to_get_it(monkeypatch, tmp_path):
    from quorvane import _tool
    monkeypatch.setattr(_tool, "TOOL", str(tmp_path / "bin" / "quorvane"))
    with pytest.raises(SystemExit, match=r"^quorvane: cannot run the tool .*/bin/quorvane: No such "
                       r"file or directory\. It is built into the wheel; .*README\.md, Install\)$"):
        _tool.main()
