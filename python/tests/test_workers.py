"""workers=: the same tables and matrices, bit for bit, on any number of
threads, through the parallel library; its loading, and distance_matrix's
out=.

The point sets are large enough that the parallel library shares the calls
out (below some thousands of points it runs them as one call on the
caller's thread); test_threads_run_during_a_call shows that threads do run.
"""
import ctypes.util
import math
import os
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest

import quorvane
import reference
from quorvane import _arguments, _loading
from reference import bits
from test_nan_policy import KINDS, adversarial

INF, NAN = math.inf, math.nan
WORKERS = [2, 3, 4, 7]
POLICIES = ["raise", "omit", "propagate"]

# (n_candidates, n_locations or None for within-set, k, min_dist). A grid's
# distances are whole numbers and square roots of them, so min_dist 1.0
# falls exactly on ties; k 100 reaches past the near candidates of a tile.
NEIGHBOUR_SHAPES = [(3000, None, 9, 0.0), (3000, None, 40, 1.0), (3000, None, 100, 0.0),
                    (2500, 3000, 5, 0.5), (4000, 3000, 3, INF), (3000, 3000, 6, NAN),
                    (50, 4000, 60, 0.0)]


def assert_same_table(got, want):
    np.testing.assert_array_equal(got[1], want[1])
    np.testing.assert_array_equal(bits(got[0]), bits(want[0]))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("n_c, n_l, k, min_dist", NEIGHBOUR_SHAPES)
def test_neighbours_on_any_number_of_workers(library, rng, kind, n_c, n_l, k, min_dist):
    candidates = adversarial(rng, n_c, kind)
    locations = None if n_l is None else adversarial(rng, n_l, kind)
    # Under "raise" the NaN rows are refused, so it runs on the finite points.
    finite_candidates = candidates[~np.isnan(candidates).any(axis=1)]
    finite_locations = None if locations is None else locations[~np.isnan(locations).any(axis=1)]
    for policy in POLICIES:
        given = (finite_candidates, finite_locations) if policy == "raise" else (candidates,
                                                                                 locations)
        one = library.neighbours(*given, k, min_dist, nan_policy=policy)
        for workers in WORKERS + [1, -1]:
            assert_same_table(library.neighbours(*given, k, min_dist, nan_policy=policy,
                                                 workers=workers), one)
        if policy == "raise" and len(finite_candidates) < n_c:
            with pytest.raises(ValueError, match="row .* of candidates holds a NaN"):
                library.neighbours(candidates, locations, k, min_dist, workers=4)


def test_neighbours_of_masked_and_pandas_points_on_workers(library, rng):
    points = rng.random((4000, 2))
    masked = np.ma.masked_array(points, mask=rng.random((4000, 2)) < 0.05)
    one = library.neighbours(masked, k=7, nan_policy="omit")
    assert_same_table(library.neighbours(masked, k=7, nan_policy="omit", workers=3), one)
    assert (one[1][masked.mask.any(axis=1)] == 4000).all()


MATRIX_CASES = [  # (n_a, n_b or None for within-set, dim, kind)
    (600, None, 2, "special"), (700, None, 3, "grid"), (450, 500, 2, "special"),
    (300, 900, 5, "uniform"), (1, 200000, 2, "special"), (200000, 1, 3, "grid")]


@pytest.mark.parametrize("n_a, n_b, dim, kind", MATRIX_CASES)
def test_distance_matrix_on_any_number_of_workers(library, rng, n_a, n_b, dim, kind):
    a = reference.points(rng, n_a, dim, kind)
    b = None if n_b is None else reference.points(rng, n_b, dim, kind)
    one = library.distance_matrix(a, b)
    reused = np.full(one.shape, 7.0, order="F")
    for workers in WORKERS + [1, -1]:
        np.testing.assert_array_equal(bits(library.distance_matrix(a, b, workers=workers)),
                                      bits(one))
        reused.fill(NAN)
        assert library.distance_matrix(a, b, workers=workers, out=reused) is reused
        np.testing.assert_array_equal(bits(reused), bits(one))


def test_threads_run_during_a_call(library, rng):
    """While a large call runs on 4 workers the process has more threads
    than the caller's: the calls went to the parallel library, shared out."""
    points = rng.random((300000, 2))
    base = len(os.listdir("/proc/self/task"))
    seen = []
    done = threading.Event()

    def search():
        for _ in range(20):
            library.neighbours(points, k=9, workers=4)
            if seen and max(seen) > base + 1:
                break
        done.set()

    caller = threading.Thread(target=search)
    caller.start()
    while not done.is_set():
        # The call releases the GIL, so this thread counts meanwhile.
        seen.append(len(os.listdir("/proc/self/task")))
    caller.join()
    assert max(seen) > base + 1, (base, max(seen))


def test_calls_from_several_python_threads_at_once(library, rng):
    points = rng.random((20000, 2))
    want = library.neighbours(points, k=5)
    got = [None] * 4

    def search(i):
        got[i] = library.neighbours(points, k=5, workers=2)

    callers = [threading.Thread(target=search, args=(i,)) for i in range(4)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    for table in got:
        assert_same_table(table, want)


@pytest.mark.parametrize("workers, error, message", [
    (0, ValueError, "workers must be a positive number of threads, or -1 .* got 0"),
    (-2, ValueError, "got -2"),
    (2.0, TypeError, "workers must be an integer, not float"),
    ("4", TypeError, "not str"),
    (True, TypeError, "not bool"),
    (None, TypeError, "not NoneType")])
def test_workers_refused(library, workers, error, message):
    points = np.zeros((3, 2))
    with pytest.raises(error, match=message):
        library.neighbours(points, k=1, workers=workers)
    with pytest.raises(error, match=message):
        library.distance_matrix(points, workers=workers)


def test_workers_accepts_numpy_integers_and_large_counts(library):
    points = np.arange(8.0).reshape(4, 2)
    want = library.distance_matrix(points)
    for workers in (np.int64(3), np.array(2), 10**12):
        np.testing.assert_array_equal(library.distance_matrix(points, workers=workers), want)
    assert _arguments.worker_count(10**12) == 2**31 - 1


def test_every_core_is_the_process_affinity():
    assert _arguments.worker_count(-1) == len(os.sched_getaffinity(0))
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one usable core")
    narrowed = subprocess.run(
        [sys.executable, "-c", "import os; from quorvane import _arguments; "
         "os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2]); "
         "print(_arguments.worker_count(-1))"], capture_output=True, text=True)
    assert narrowed.stdout.strip() == "2", narrowed.stderr


def test_workers_is_keyword_only(library):
    with pytest.raises(TypeError):
        library.neighbours(np.zeros((3, 2)), None, 1, 0.0, "raise", 2)
    with pytest.raises(TypeError):
        library.distance_matrix(np.zeros((3, 2)), None, 2)


def test_without_the_parallel_library_one_worker_still_works(library):
    missing = quorvane.Library(library.path, parallel_path="/nonexistent/libquorvane_parallel.so.0")
    points = np.arange(8.0).reshape(4, 2)
    np.testing.assert_array_equal(missing.distance_matrix(points), library.distance_matrix(points))
    assert_same_table(missing.neighbours(points, k=2), library.neighbours(points, k=2))
    for call in (lambda: missing.distance_matrix(points, workers=2),
                 lambda: missing.neighbours(points, k=2, workers=3)):
        with pytest.raises(OSError, match=r"(?s)^workers other than 1 need the parallel library, "
                           r"which cannot be loaded; tried:\n  /nonexistent/libquorvane_parallel"
                           r"\.so\.0 \(the path given\): .*or pass workers=1\.$"):
            call()
    # workers=-1 is one thread where the process may use one core, and
    # then needs no parallel library.
    if len(os.sched_getaffinity(0)) == 1:
        assert_same_table(missing.neighbours(points, k=2, workers=-1),
                          library.neighbours(points, k=2))
    else:
        with pytest.raises(OSError, match="^workers other than 1 need the parallel library"):
            missing.neighbours(points, k=2, workers=-1)
    libm = ctypes.util.find_library("m")
    if libm:
        wrong = quorvane.Library(library.path, parallel_path=libm)
        with pytest.raises(OSError, match="does not export quorvane_parallel_neighbours"):
            wrong.neighbours(points, k=2, workers=2)


def test_parallel_library_beside_the_library_comes_first(library, tmp_path, monkeypatch):
    parallel_file = library.parallel_path
    monkeypatch.delenv(_loading.PARALLEL_ENVIRONMENT_VARIABLE, raising=False)
    shutil.copy(library.path, tmp_path / quorvane.SONAME)
    beside = str(tmp_path / quorvane.SONAME)
    assert [name for _, name in _loading.parallel_choices(beside)] == [_loading.PARALLEL_SONAME]
    shutil.copy(parallel_file, tmp_path / _loading.PARALLEL_SONAME)
    assert [name for _, name in _loading.parallel_choices(beside)] == [
        str(tmp_path / _loading.PARALLEL_SONAME), _loading.PARALLEL_SONAME]
    assert [name for _, name in _loading.parallel_choices(quorvane.SONAME)] == [
        _loading.PARALLEL_SONAME]
    monkeypatch.setenv(_loading.PARALLEL_ENVIRONMENT_VARIABLE, "/elsewhere/libp.so")
    assert _loading.parallel_choices(beside) == [
        (_loading.PARALLEL_ENVIRONMENT_VARIABLE, "/elsewhere/libp.so")]
    assert _loading.parallel_choices(beside, "/given.so") == [("the path given", "/given.so")]


def matrix_inputs():
    return np.arange(12.0).reshape(6, 2), np.arange(8.0).reshape(4, 2)


OUT_REFUSED = [  # (out made from (a, b) as given, within-set?, error, message)
    (lambda a, b: [[0.0] * 4] * 6, False, TypeError, "out must be a numpy.ndarray, not list"),
    (lambda a, b: np.empty((6, 4), dtype=np.float32, order="F"), False, TypeError,
     "out must have dtype float64, got float32"),
    (lambda a, b: np.empty((4, 6), order="F"), False, ValueError,
     r"out must have the matrix's shape \(6, 4\), got \(4, 6\)"),
    (lambda a, b: np.empty((6, 6), order="F"), False, ValueError, r"shape \(6, 4\)"),
    (lambda a, b: np.empty((6, 4), order="C"), False, ValueError,
     "out must be Fortran-ordered and contiguous"),
    (lambda a, b: np.empty((12, 4), order="F")[::2], False, ValueError, "Fortran-ordered"),
    (lambda a, b: np.empty((6, 6), order="F"), True, None, None),
    (lambda a, b: np.empty((5, 6), order="F"), True, ValueError, r"shape \(6, 6\), got \(5, 6\)"),
]


@pytest.mark.parametrize("make, within, error, message", OUT_REFUSED)
def test_out_refused(library, make, within, error, message):
    a, b = matrix_inputs()
    out = make(a, b)
    if error is None:
        assert library.distance_matrix(a, None if within else b, out=out) is out
        np.testing.assert_array_equal(out, library.distance_matrix(a))
        return
    before = np.array(out, copy=True)
    with pytest.raises(error, match=message):
        library.distance_matrix(a, None if within else b, out=out, workers=2)
    np.testing.assert_array_equal(np.asarray(out), before)


def test_out_read_only_or_sharing_memory_with_the_points(library):
    a, b = matrix_inputs()
    read_only = np.zeros((6, 4), order="F")
    read_only.flags.writeable = False
    with pytest.raises(ValueError, match="out must be writeable"):
        library.distance_matrix(a, b, out=read_only)

    # Points that live inside the output: writing the matrix would change
    # them while they are read.
    block = np.zeros((6, 6), order="F")
    inside = block[:, 4:]
    inside[:] = a
    with pytest.raises(ValueError, match="out shares memory with a; pass an array of its own"):
        library.distance_matrix(inside, out=block)
    with pytest.raises(ValueError, match="out shares memory with b"):
        library.distance_matrix(a, block[:4, 4:], out=block[:, 2:])
    np.testing.assert_array_equal(block[:, 4:], a)


def test_out_of_empty_matrices(library):
    out = np.empty((0, 3), order="F")
    assert library.distance_matrix(np.empty((0, 2)), np.zeros((3, 2)), out=out) is out
    out = np.empty((0, 0), order="F")
    assert library.distance_matrix(np.empty((0, 2)), out=out, workers=4) is out


def test_module_functions_pass_workers_and_out():
    a = np.random.default_rng(3).random((500, 2))
    out = np.empty((500, 500), order="F")
    assert quorvane.distance_matrix(a, workers=2, out=out) is out
    np.testing.assert_array_equal(bits(out), bits(quorvane.distance_matrix(a)))
    assert_same_table(quorvane.neighbours(a, k=4, workers=3, nan_policy="omit"),
                      quorvane.neighbours(a, k=4))


INTERRUPTED_CALL = r"""
import os, sys, time, threading
import numpy as np, quorvane
rng = np.random.default_rng(4)
points, small = rng.random((3_000_000, 2)), rng.random((60_000, 2))
before = quorvane.neighbours(small, k=8, workers=2)
print("ready", flush=True)
time.sleep(0.3)
try:
    quorvane.neighbours(points, k=16, workers=2)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
after = quorvane.neighbours(small, k=8, workers=2)
same = (after[0].view(np.uint64) == before[0].view(np.uint64)).all() and (after[1] == before[1]).all()
print(threading.active_count(), len(os.listdir("/proc/self/task")), bool(same), flush=True)
"""


def test_ctrl_c_stops_a_long_call_on_workers_at_once():
    """SIGINT during a call of some seconds on two workers: KeyboardInterrupt
    within about a second, no thread left, and the next call's bits as
    before. The call takes 5 s or more here, uninterrupted."""
    import signal
    import time
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CALL], stdout=subprocess.PIPE,
                             text=True, env=os.environ)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.8)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        outcome = child.stdout.readline()
        waited = time.monotonic() - sent
        assert outcome == "interrupted\n" and waited < 1.5, (outcome, waited)
        assert child.stdout.readline() == "1 1 True\n"
        assert child.wait(timeout=60) == 0
    finally:
        child.kill()
        child.wait()
