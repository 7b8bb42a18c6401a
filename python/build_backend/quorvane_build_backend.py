"""The package's build backend: setuptools, which setup.py drives to build
the C library with CMake, plus the build requirements that depend on the
machine.

CMake and Ninja are programs, not Python packages: a machine that has them
(Debian's cmake and ninja-build, say) must not be asked for their PyPI
wheels, which an offline build could not fetch, and a machine without them
gets them from the index. So they are asked for here only when no
suitable program is on PATH, and pyproject.toml names setuptools and wheel
alone.
"""
import re
import shutil
import subprocess

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403 (the hooks this backend does not change)

#: The oldest CMake that reads the project's CMakeLists.txt and presets.
CMAKE_MINIMUM = (3, 25)


def _cmake_on_path_is_new_enough():
    cmake = shutil.which("cmake")
    if cmake is None:
        return False
    try:
        version = subprocess.run([cmake, "--version"], capture_output=True, text=True,
                                 check=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    found = re.search(r"(\d+)\.(\d+)", version)
    return found is not None and tuple(map(int, found.groups())) >= CMAKE_MINIMUM


def _programs_to_fetch():
    wanted = []
    if not _cmake_on_path_is_new_enough():
        wanted.append("cmake>=%d.%d" % CMAKE_MINIMUM)
    if shutil.which("ninja") is None and shutil.which("make") is None:
        wanted.append("ninja")
    return wanted


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(config_settings) + _programs_to_fetch()


def get_requires_for_build_editable(config_settings=None):
    return _setuptools.get_requires_for_build_editable(config_settings) + _programs_to_fetch()
