"""Builds the Python package with the C library inside it.

The metadata is in pyproject.toml; this file adds what setuptools cannot
say there: the version, read from include/quorvane.h, and a build step that
compiles libquorvane, libquorvane_parallel (the entry points on several
threads, for workers=) and libquorvane_index (quorvane.Index) with CMake and
puts the shared libraries next to the package's modules, where the package
loads them first, and the quorvane tool in the package's bin/, which the
quorvane command runs. The wheel is tagged
for the platform (the library is machine code) but for no particular
Python, since the package reaches the library through ctypes alone.

Environment: CMAKE (the cmake program), CMAKE_GENERATOR,
CMAKE_BUILD_PARALLEL_LEVEL and QUORVANE_CMAKE_ARGS (extra -D options, split
as a shell would) apply to the library's build.
"""
import importlib.util
import os
import shlex
import shutil
import subprocess
import sys

import setuptools
from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

# Said in place of the ImportError that a bare virtual environment (whose
# setuptools predates 70.1 and which has no wheel) would otherwise end in.
NEEDS = ("building quorvane needs setuptools 70.1 or newer, or setuptools 64 or newer and wheel "
         f"(this Python has setuptools {setuptools.__version__}%s): "
         "pip install 'setuptools>=70.1'; offline, on Debian, apt-get install python3-setuptools "
         "python3-wheel and make the venv with --system-site-packages")
if tuple(int(part) for part in setuptools.__version__.split(".")[:2] if part.isdigit()) < (64,):
    raise SystemExit(NEEDS % "")
try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 keeps it in wheel
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:
        raise SystemExit(NEEDS % " and no wheel") from None

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(SOURCE_DIR, "include", "quorvane.h")
# The files the dynamic loader knows the libraries by (their sonames), which
# the package looks for beside itself: (CMake target, directory in the build
# tree, file).
LIBRARIES = [("quorvane", "src", "libquorvane.so.0"),
             ("quorvane_parallel", "parallel", "libquorvane_parallel.so.0"),
             ("quorvane_index", "index", "libquorvane_index.so.0")]
# The command-line tool, which quorvane._tool runs: (CMake target, directory
# in the build tree, file, where in the package). It finds the libraries one
# folder up, through its run path.
TOOL = ("quorvane_cli", "tools", "quorvane", os.path.join("bin", "quorvane"))
TOOL_RPATH = "$ORIGIN/.."


def _package_files():
    """(CMake target, directory in the build tree, file, where in the
    package) of everything the CMake build puts in the package."""
    return [(target, directory, file, file) for target, directory, file in LIBRARIES] + [TOOL]


def _version_module():
    # Loaded by its path: importing the package would need numpy, which a
    # build environment may lack.
    module_spec = importlib.util.spec_from_file_location(
        "_quorvane_version", os.path.join(SOURCE_DIR, "python", "quorvane", "_version.py"))
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


_VERSION = _version_module()
VERSION = _VERSION.version_in_header(HEADER)


class BuildPyWithLibrary(build_py):
    """build_py, then the libraries and the tool built by CMake, and the
    version written out."""

    def run(self):
        super().run()
        built_files = self._build_with_cmake()
        if getattr(self, "editable_mode", False):
            # An editable install imports the modules from python/quorvane,
            # so the libraries go there, as setuptools puts extension
            # modules; the source tree's _version.py reads the header.
            package_dir = os.path.join(SOURCE_DIR, "python", "quorvane")
        else:
            package_dir = os.path.join(self.build_lib, "quorvane")
        for built, place in built_files:
            self.mkpath(os.path.dirname(os.path.join(package_dir, place)))
            self.copy_file(built, os.path.join(package_dir, place), preserve_mode=True)
        if getattr(self, "editable_mode", False):
            return
        with open(os.path.join(package_dir, "_version.py"), "w", encoding="utf-8") as out:
            out.write(_VERSION.written_out(VERSION))

    def get_outputs(self, include_bytecode=True):
        return super().get_outputs(include_bytecode) + [
            os.path.join(self.build_lib, "quorvane", place) for *_, place in _package_files()]

    def _build_with_cmake(self):
        cmake = os.environ.get("CMAKE") or shutil.which("cmake")
        if not cmake:
            raise SystemExit("building quorvane needs CMake 3.25 or newer on PATH "
                             "(Debian: apt-get install cmake ninja-build g++; or pip install cmake)")
        build_dir = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                                 "libquorvane")
        configure = [cmake, "-S", SOURCE_DIR, "-B", build_dir,
                     "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=ON"]
        configure += ["-DQUORVANE_%s=OFF" % part for part in
                      ("BUILD_TESTS", "BUILD_BENCHMARKS", "BUILD_EXAMPLES",
                       "BUILD_PYTHON", "BUILD_FUZZERS", "INSTALL")]
        # The libraries are linked as they will be installed, beside each
        # other: the parallel and index ones find libquorvane in their
        # directory ($ORIGIN), not in this build tree, which is gone by then;
        # the tool finds them from the package's bin/.
        configure += ["-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DCMAKE_INSTALL_RPATH=$ORIGIN",
                      "-DQUORVANE_BUILD_TOOLS=ON", "-DQUORVANE_TOOL_INSTALL_RPATH=" + TOOL_RPATH]
        if not os.environ.get("CMAKE_GENERATOR") and shutil.which("ninja") \
                and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("QUORVANE_CMAKE_ARGS", ""))
        self._run(configure)
        wanted = _package_files()
        self._run([cmake, "--build", build_dir, "--target"] + [target for target, *_ in wanted])
        built = []
        for _, directory, file, place in wanted:
            made = os.path.join(build_dir, directory, file)
            if not os.path.isfile(made):
                raise SystemExit(f"the CMake build did not make {made}")
            built.append((os.path.realpath(made), place))
        return built

    def _run(self, command):
        self.announce(" ".join(shlex.quote(word) for word in command), level=2)
        sys.stdout.flush()
        subprocess.run(command, check=True)


class PlatformWheel(bdist_wheel):
    """A wheel for this platform that any Python 3 can use."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


class DistributionWithLibrary(Distribution):
    # Machine code: install into the platform's library directory.
    def has_ext_modules(self):
        return True


setup(version=VERSION,
      distclass=DistributionWithLibrary,
      cmdclass={"build_py": BuildPyWithLibrary, "bdist_wheel": PlatformWheel})
