import ctypes.util
import glob
import os
import shutil
import subprocess
import sys

import pytest

import quorvane

# Prints where the package found the library, then one distance from it.
PROBE = ("import quorvane; print(quorvane.default_library().path); "
         "print(quorvane.distance_matrix([[0, 0]], [[3, 4]])[0, 0])")


def probe(env):
    """PROBE in a fresh interpreter: what it loads depends on the process's
    loader search path and on what it has loaded already."""
    return subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True)


def clean_environment(**changes):
    env = {k: v for k, v in os.environ.items()
           if k not in ("QUORVANE_LIBRARY", "QUORVANE_PARALLEL_LIBRARY", "QUORVANE_INDEX_LIBRARY",
                        "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(changes)
    return env


def test_explicit_path(library):
    loaded = quorvane.load(library.path)
    assert loaded.path == library.path
    assert repr(loaded) == f"quorvane.Library({library.path!r})"
    assert loaded.distance_matrix([[0, 0]], [[3, 4]])[0, 0] == 5.0


def test_explicit_path_that_does_not_load():
    with pytest.raises(OSError, match=r"(?s)^cannot load the quorvane library; tried:\n"
                       r"  /nonexistent/libquorvane\.so\.0 \(the path given\): .+\n"
                       r"Pass its path to quorvane\.Library\(path\), or set QUORVANE_LIBRARY"):
        quorvane.Library("/nonexistent/libquorvane.so.0")


def test_library_without_the_entry_points():
    libm = ctypes.util.find_library("m")
    with pytest.raises(OSError, match=f"{libm} \\(the path given\\): does not export distMatrix, "
                       "distMatrix_2d, distMatrixInner, distMatrixInner_2d, getNeighbours_2d"):
        quorvane.Library(libm)


def test_environment_variable_is_the_only_choice_when_set(monkeypatch):
    monkeypatch.setenv("QUORVANE_LIBRARY", "/nonexistent/libquorvane.so")
    with pytest.raises(OSError, match=r"tried:\n  /nonexistent/libquorvane\.so \(QUORVANE_LIBRARY\): [^\n]+\nPass"):
        quorvane.Library()


def copy_of_the_package(destination, library=None, record=None):
    """The package's modules under destination/quorvane, with the library
    as a pip install places it and a cmake --install record if given: the
    order of the choices shows whichever copy of the package runs the test."""
    package = destination / "quorvane"
    package.mkdir(parents=True)
    for module in glob.glob(os.path.join(os.path.dirname(quorvane.__file__), "*.py")):
        shutil.copy(module, package)
    if library is not None:
        shutil.copy(library, package / quorvane.SONAME)
    if record is not None:
        (package / "_install_location.txt").write_text(record + "\n", encoding="utf-8")
    return str(destination)


def test_soname_through_the_search_path(library, tmp_path):
    package = copy_of_the_package(tmp_path)
    found = probe(clean_environment(PYTHONPATH=package,
                                    LD_LIBRARY_PATH=os.path.dirname(os.path.abspath(library.path))))
    assert found.returncode == 0, found.stderr
    assert found.stdout.split() == [quorvane.SONAME, "5.0"]

    missing = probe(clean_environment(PYTHONPATH=package))
    assert "cannot load the quorvane library; tried:\n  libquorvane.so.0 (the soname, " in missing.stderr


def test_the_copy_built_with_the_package_comes_first(library, tmp_path):
    # A record of a CMake install and a library on the search path are both
    # there, and both would load; the package's own copy wins over them.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(library.path, elsewhere / quorvane.SONAME)
    package = copy_of_the_package(tmp_path / "site", library=library.path,
                                  record=str(elsewhere / quorvane.SONAME))
    bundled = os.path.join(package, "quorvane", quorvane.SONAME)
    found = probe(clean_environment(PYTHONPATH=package, LD_LIBRARY_PATH=str(elsewhere)))
    assert found.returncode == 0, found.stderr
    assert found.stdout.split() == [bundled, "5.0"]

    # The environment variable still takes the place of every other choice.
    named = probe(clean_environment(PYTHONPATH=package,
                                    QUORVANE_LIBRARY=str(elsewhere / quorvane.SONAME)))
    assert named.returncode == 0, named.stderr
    assert named.stdout.split() == [str(elsewhere / quorvane.SONAME), "5.0"]

    # Without its own copy, the package takes the recorded one.
    os.remove(bundled)
    recorded = probe(clean_environment(PYTHONPATH=package))
    assert recorded.returncode == 0, recorded.stderr
    assert recorded.stdout.split() == [str(elsewhere / quorvane.SONAME), "5.0"]


@pytest.mark.skipif("QUORVANE_BUILD_DIR" not in os.environ, reason="needs a build tree to install")
def test_installed_package_finds_its_library(tmp_path):
    cmake_env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def install(prefix, destdir=None):
        env = dict(cmake_env, **({"DESTDIR": str(destdir)} if destdir else {}))
        subprocess.run([os.environ.get("QUORVANE_CMAKE", "cmake"), "--install",
                        os.environ["QUORVANE_BUILD_DIR"], "--prefix", str(prefix)],
                       env=env, check=True, capture_output=True)
        [record] = glob.glob(f"{destdir or ''}{prefix}/**/quorvane/_install_location.txt", recursive=True)
        with open(record, encoding="utf-8") as f:
            return os.path.dirname(os.path.dirname(record)), f.read()

    prefix = tmp_path / "prefix"
    site, recorded = install(prefix)
    assert recorded.endswith("\n") and recorded.startswith(f"{prefix}/")
    assert os.path.basename(recorded.strip()) == quorvane.SONAME
    # Type checkers read the package's annotations only with this marker.
    assert os.path.isfile(os.path.join(site, "quorvane", "py.typed"))
    found = probe(clean_environment(PYTHONPATH=site))
    assert found.returncode == 0, found.stderr
    assert found.stdout.split() == [recorded.strip(), "5.0"]
    version = subprocess.run([sys.executable, "-c", "import quorvane; print(quorvane.__version__)"],
                             env=clean_environment(PYTHONPATH=site), capture_output=True, text=True)
    assert version.stdout.strip() == quorvane.__version__, version.stderr
    # Threads come from the parallel library installed beside that one.
    threaded = subprocess.run(
        [sys.executable, "-c", "import numpy as np, quorvane; "
         "d, i = quorvane.neighbours(np.arange(40000.0).reshape(-1, 2) % 97, k=3, workers=2); "
         "print(quorvane.default_library().parallel_path, d.shape[0])"],
        env=clean_environment(PYTHONPATH=site), capture_output=True, text=True)
    assert threaded.stdout.split() == [
        os.path.join(os.path.dirname(recorded.strip()), "libquorvane_parallel.so.0"),
        "20000"], threaded.stderr
    # And the index library from beside it too.
    indexed = subprocess.run(
        [sys.executable, "-c", "import quorvane, quorvane._index as index; "
         "print(index.library_path(), quorvane.Index([[0.0], [2.0]]).pairs(2.0)[2][0])"],
        env=clean_environment(PYTHONPATH=site), capture_output=True, text=True)
    assert indexed.stdout.split() == [
        os.path.join(os.path.dirname(recorded.strip()), "libquorvane_index.so.0"), "2.0"], \
        indexed.stderr

    # A staged install records where the library will be, not the stage.
    _, staged = install("/opt/quorvane", destdir=tmp_path / "stage")
    assert staged.startswith("/opt/quorvane/") and staged.strip().endswith(quorvane.SONAME)
