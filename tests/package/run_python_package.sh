#!/usr/bin/env bash
# The Python package as pip gives it to a user, run outside the source tree:
#
#   - `python -m build --wheel --no-isolation` makes a platform wheel that
#     holds the library;
#   - the wheel goes into a new virtual environment (numpy, scipy and
#     pytest from the system's site packages), where python/tests runs
#     against it: the import must come from the environment, and the
#     library from the package itself; its quorvane command runs the tool
#     built into the wheel;
#   - `pip uninstall` leaves nothing of it behind;
#   - `pip install --no-build-isolation .` of the source tree works the same,
#     with no package index (--no-index);
#   - the source archive (`python -m build --sdist`) holds what building a
#     wheel from it needs;
#   - in a bare virtual environment (its own setuptools, no wheel) the
#     build stops with setup.py's one line on what to install.
#
# The source is copied to a fresh temporary directory first, so the builds
# leave nothing in this tree. QUORVANE_PYTHON names the interpreter
# (default /usr/bin/python3, which Debian's python3-numpy and friends serve;
# it needs the venv, pip, build, setuptools and wheel modules).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
python=${QUORVANE_PYTHON:-/usr/bin/python3}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-python-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
logs=$work/logs
mkdir -p "$logs"

# shellcheck source=script_support.sh
source "$here/script_support.sh"

tar -cf - -C "$source_dir" --exclude=./.git --exclude=./build --exclude='./build-*' \
    --exclude=./out --exclude=./dist --exclude='*.egg-info' --exclude=__pycache__ \
    --exclude=./python/quorvane/libquorvane.so.0 \
    --exclude=./python/quorvane/libquorvane_parallel.so.0 \
    --exclude=./python/quorvane/libquorvane_index.so.0 --exclude=./python/quorvane/bin . |
    (mkdir "$work/src" && tar -xf - -C "$work/src")
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
export PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
unset QUORVANE_LIBRARY QUORVANE_PARALLEL_LIBRARY QUORVANE_INDEX_LIBRARY PYTHONPATH

run wheel-build "$python" -m build --wheel --no-isolation --outdir "$work/dist" "$work/src"
wheels=("$work"/dist/*.whl)
((${#wheels[@]} == 1)) || fail "expected one wheel, found: ${wheels[*]}"
wheel=${wheels[0]}
case $(basename "$wheel") in
    *-py3-none-any.whl) fail "the wheel is not tagged for a platform: $(basename "$wheel")" ;;
    quorvane-*-py3-none-linux_*.whl) ;;
    *) fail "unexpected wheel name $(basename "$wheel")" ;;
esac
# Listed whole before it is searched: grep -q would end the pipe early.
holds() {
    local listing
    listing=$("$python" -m zipfile -l "$1")
    grep -q "^$2 " <<<"$listing"
}
holds "$wheel" 'quorvane/libquorvane\.so\.0' || fail "the wheel holds no quorvane/libquorvane.so.0"
holds "$wheel" 'quorvane/libquorvane_parallel\.so\.0' ||
    fail "the wheel holds no quorvane/libquorvane_parallel.so.0, so workers= would fail"
holds "$wheel" 'quorvane/libquorvane_index\.so\.0' ||
    fail "the wheel holds no quorvane/libquorvane_index.so.0, so quorvane.Index would fail"
holds "$wheel" 'quorvane/py\.typed' ||
    fail "the wheel holds no quorvane/py.typed, so type checkers would ignore the hints"
holds "$wheel" 'quorvane/bin/quorvane' || fail "the wheel holds no quorvane/bin/quorvane, the tool"
pass "wheel $(basename "$wheel") holds the three libraries, the tool and the typing marker"

venv=$work/venv
run venv "$python" -m venv --system-site-packages "$venv"
site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')

# What of quorvane the environment holds: nothing once it is uninstalled.
leftovers() {
    find "$venv" -iname '*quorvane*' -print
}

check_import() {
    local how=$1
    local file
    file=$(cd "$work" && "$venv/bin/python" -c 'import quorvane; print(quorvane.__file__)')
    [[ $file == "$site"/quorvane/__init__.py ]] || fail "$how: quorvane imported from $file, not $site"
}

run wheel-install "$venv/bin/python" -m pip install --no-index "$wheel"
check_import "wheel"
# The bundled parallel library loads on its own, finding the libquorvane
# beside it through its $ORIGIN run path, and serves workers=2 from there.
run wheel-parallel-alone env -C "$work" "$venv/bin/python" -c \
    "import ctypes; ctypes.CDLL('$site/quorvane/libquorvane_parallel.so.0').quorvane_parallel_usable_cores"
threaded=$(cd "$work" && "$venv/bin/python" -c 'import numpy as np, quorvane
points = np.random.default_rng(5).random((30000, 2))
one, two = quorvane.neighbours(points, k=9), quorvane.neighbours(points, k=9, workers=2)
same = (one[0].view(np.uint64) == two[0].view(np.uint64)).all() and (one[1] == two[1]).all()
print(quorvane.default_library().parallel_path, same)')
[[ $threaded == "$site/quorvane/libquorvane_parallel.so.0 True" ]] ||
    fail "wheel: workers=2 from the environment gave: $threaded"
pass "workers=2 in the environment runs the bundled parallel library, same table as workers=1"
# The quorvane command runs the tool of the wheel, with the tool's own exit
# status.
tool_says=$(printf 'x,y\n0,0\n3,4\n' | env -C "$work" "$venv/bin/quorvane" distances -)
[[ $tool_says == $'0,5\n5,0' ]] || fail "the quorvane command printed: $tool_says"
tool_status=0
env -C "$work" "$venv/bin/quorvane" neighbours missing.csv -k 2 2>/dev/null || tool_status=$?
((tool_status == 2)) || fail "the quorvane command ended with status $tool_status on a missing file, not 2"
pass "the quorvane command of the environment runs the tool of the wheel: $("$venv/bin/quorvane" --version)"
indexed=$(cd "$work" && "$venv/bin/python" -c 'import quorvane, quorvane._index as index
print(index.library_path(), quorvane.Index([[0.0, 0, 0], [1, 0, 0]]).pairs(1.0)[1].tolist())')
[[ $indexed == "$site/quorvane/libquorvane_index.so.0 [1]" ]] ||
    fail "wheel: quorvane.Index from the environment gave: $indexed"
pass "quorvane.Index in the environment runs the bundled index library"
# From outside the source tree, so that only the installed copy can be
# imported; QUORVANE_INSTALLED_PREFIX turns on the checks of that copy.
run wheel-tests env -C "$work" QUORVANE_INSTALLED_PREFIX="$venv" \
    "$venv/bin/python" -m pytest -q -rs -p no:cacheprovider "$work/src/python/tests"
tail -n 1 "$logs/wheel-tests.log" | grep -q ' passed' || fail "wheel: no test passed"
if grep -q 'installed package only' "$logs/wheel-tests.log"; then
    fail "wheel: the checks of the installed copy were skipped"
fi
pass "python/tests against the wheel installed in a new environment: $(tail -n 1 "$logs/wheel-tests.log")"

run wheel-uninstall "$venv/bin/python" -m pip uninstall -y quorvane
[[ -z $(leftovers) ]] || fail "pip uninstall left: $(leftovers | tr '\n' ' ')"
pass "pip uninstall removes every file"

run source-install env -C "$work/src" "$venv/bin/python" -m pip install --no-index --no-build-isolation .
check_import "pip install ."
version=$(cd "$work" && "$venv/bin/python" -c 'import quorvane; print(quorvane.__version__, quorvane.default_library().path)')
[[ $version == "$(sed -n 's/^#define QUORVANE_VERSION_STRING "\(.*\)"$/\1/p' "$source_dir/include/quorvane.h") $site/quorvane/libquorvane.so.0" ]] ||
    fail "pip install .: version and library are $version"
run source-uninstall "$venv/bin/python" -m pip uninstall -y quorvane
[[ -z $(leftovers) ]] || fail "pip uninstall after pip install . left: $(leftovers | tr '\n' ' ')"
pass "pip install --no-build-isolation --no-index . gives $version; uninstall removes it"

run sdist-build "$python" -m build --sdist --no-isolation --outdir "$work/sdist" "$work/src"
sdists=("$work"/sdist/*.tar.gz)
((${#sdists[@]} == 1)) || fail "expected one source archive, found: ${sdists[*]}"
run sdist-wheel "$venv/bin/python" -m pip wheel --no-index --no-build-isolation --no-deps \
    --wheel-dir "$work/sdist-wheel" "${sdists[0]}"
sdist_wheel=$(echo "$work"/sdist-wheel/*.whl)
holds "$sdist_wheel" 'quorvane/libquorvane\.so\.0' && holds "$sdist_wheel" 'quorvane/libquorvane_parallel\.so\.0' &&
    holds "$sdist_wheel" 'quorvane/libquorvane_index\.so\.0' &&
    holds "$sdist_wheel" 'quorvane/bin/quorvane' ||
    fail "the wheel built from $(basename "${sdists[0]}") lacks a library or the tool"
pass "$(basename "${sdists[0]}") builds a wheel with the libraries and the tool"

# A virtual environment made without the system's packages has the
# setuptools that Python bundles (before 70.1 on Debian 12) and no wheel.
run bare-venv "$python" -m venv "$work/bare"
if ! "$work/bare/bin/python" -c 'import setuptools.command.bdist_wheel' 2>/dev/null &&
    ! "$work/bare/bin/python" -c 'import wheel' 2>/dev/null; then
    bare_log=$logs/bare-install.log
    if env -C "$work/src" "$work/bare/bin/python" -m pip install --no-index --no-build-isolation . \
        >"$bare_log" 2>&1; then
        fail "pip install . in a venv without wheel installed, which it cannot have built"
    fi
    if ! grep -q "building quorvane needs setuptools 70.1 or newer, or setuptools 64 or newer and wheel" \
        "$bare_log" || grep -q "ModuleNotFoundError" "$bare_log"; then
        tail -n 30 "$bare_log" >&2
        fail "pip install . in a venv without wheel did not say in one line what to install"
    fi
    pass "pip install . in a venv without wheel says in one line what to install"
else
    echo "    skip  a bare venv of $python builds wheels alone, so setup.py's line cannot be shown"
fi
