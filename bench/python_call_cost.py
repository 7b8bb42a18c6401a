#!/usr/bin/python3
"""What the Python package adds to a small call, beside the C call alone.

    /usr/bin/python3 bench/python_call_cost.py                  # after cmake --build --preset release
    /usr/bin/python3 bench/python_call_cost.py --package OLD/python --package python

Times quorvane.distance_matrix and quorvane.neighbours on small seeded
inputs, where the package's checks, conversions and ctypes calls weigh most,
beside the entry point called through ctypes with every argument made
beforehand (the least any ctypes caller pays), then runs the same shapes of
quorvane_bench_distance and quorvane_bench_neighbours right after, so that
all figures come from one state of the machine. Every figure is a median:
of `--rounds` samples of many calls each for Python, of `--repetitions`
repetitions for C.

Wide tables (few locations, k in the millions) are timed apart, a few
calls each: there the package's cost is the conversion of the library's
1-based numbers into int64 indices, beside the entry point called with
tables made afresh for each call, as the package makes them.

With NaN rows among the points, nan_policy="omit" is timed beside the
call on the finite points alone, which is what it hands the library, for
the last package given.

Several --package directories (each holding a quorvane/ package) are timed
side by side, their calls alternating round by round, to compare two
versions of the package in one run.
"""
import argparse
import ctypes
import json
import statistics
import subprocess
import sys
import time
import types
from pathlib import Path

import numpy as np

sys.dont_write_bytecode = True
from summarize_neighbours import medians

SOURCE = Path(__file__).resolve().parent.parent
SEED = 20261222



def address(array):
    return ctypes.c_void_p(array.ctypes.data)


def bare_matrix(cdll, a, b=None):
    """The entry point alone through ctypes, every argument made beforehand:
    what any ctypes caller pays at least. The call names the arrays behind
    the addresses, so that they live as long as it does."""
    a = np.asfortranarray(a)
    if b is None:
        dist = np.empty((len(a), len(a)), order="F")
        args = (address(dist), address(a), ctypes.byref(ctypes.c_int32(len(a))))
        return lambda: (dist, a, cdll.distMatrixInner_2d(*args))
    b = np.asfortranarray(b)
    dist = np.empty((len(a), len(b)), order="F")
    args = (address(dist), address(a), address(b),
            ctypes.byref(ctypes.c_int32(len(a))), ctypes.byref(ctypes.c_int32(len(b))))
    return lambda: (dist, a, b, cdll.distMatrix_2d(*args))


def bare_neighbours(cdll, k, c, l=None):
    c = np.asfortranarray(c)
    l = None if l is None else np.asfortranarray(l)
    rows = len(c) if l is None else len(l)
    numbers, dists = np.empty((rows, k + 1), order="F"), np.empty((rows, k), order="F")
    scalars = (ctypes.c_int32(len(c)), ctypes.c_int32(rows), ctypes.c_double(0.0),
               ctypes.c_int32(k + 1), ctypes.c_int32(l is not None))
    args = (address(numbers), address(dists), address(c), None if l is None else address(l),
            *(ctypes.byref(v) for v in scalars))
    return lambda: (numbers, dists, c, l, scalars, cdll.getNeighbours_2d(*args))


def bare_neighbours_fresh(cdll, k, c, l=None):
    """The entry point with both tables allocated for each call: the least
    a caller pays who keeps no tables between calls."""
    c = np.asfortranarray(c)
    l = None if l is None else np.asfortranarray(l)
    rows = len(c) if l is None else len(l)
    scalars = (ctypes.c_int32(len(c)), ctypes.c_int32(rows), ctypes.c_double(0.0),
               ctypes.c_int32(k + 1), ctypes.c_int32(l is not None))
    pointers = [ctypes.byref(v) for v in scalars]

    def call():
        numbers, dists = np.empty((rows, k + 1), order="F"), np.empty((rows, k), order="F")
        cdll.getNeighbours_2d(address(numbers), address(dists), address(c),
                              None if l is None else address(l), *pointers)
        return numbers, dists
    return call


# label, binary, benchmark name, the inputs, the call given a package, the
# bare call given the loaded library.
CASES = (
    ("distance_matrix cross 2-D 500 x 20", "quorvane_bench_distance", "cross_2d/500x20/ours/malloc",
     lambda rng: (rng.uniform(-1000.0, 1000.0, (500, 2)), rng.uniform(-1000.0, 1000.0, (20, 2))),
     lambda q, a, b: q.distance_matrix(a, b), bare_matrix),
    ("distance_matrix within 2-D 64", "quorvane_bench_distance", "inner_2d/64/ours/malloc",
     lambda rng: (rng.uniform(-1000.0, 1000.0, (64, 2)),),
     lambda q, a: q.distance_matrix(a), bare_matrix),
    ("neighbours cross 500 x 20, k=8", "quorvane_bench_neighbours", "cross/500x20/k9/uniform/ours",
     lambda rng: (rng.random((500, 2)), rng.random((20, 2))),
     lambda q, c, l: q.neighbours(c, l, k=8), lambda cdll, c, l: bare_neighbours(cdll, 8, c, l)),
    ("neighbours within 1000, k=8", "quorvane_bench_neighbours", "within/1000/k9/uniform/ours",
     lambda rng: (rng.random((1000, 2)),),
     lambda q, c: q.neighbours(c, k=8), lambda cdll, c: bare_neighbours(cdll, 8, c)),
)

# Shapes whose tables dwarf the search: label, inputs, the call given a
# package, the bare call given the loaded library.
WIDE_CASES = (
    ("neighbours cross 8 x 1, k=2^26",
     lambda rng: (rng.random((8, 2)), rng.random((1, 2))),
     lambda q, c, l: q.neighbours(c, l, k=2**26),
     lambda cdll, c, l: bare_neighbours_fresh(cdll, 2**26, c, l)),
    ("neighbours cross 1 x 1, k=2^26",
     lambda rng: (rng.random((1, 2)), rng.random((1, 2))),
     lambda q, c, l: q.neighbours(c, l, k=2**26),
     lambda cdll, c, l: bare_neighbours_fresh(cdll, 2**26, c, l)),
    ("neighbours within 8, k=2^23",
     lambda rng: (rng.random((8, 2)),),
     lambda q, c: q.neighbours(c, k=2**23),
     lambda cdll, c: bare_neighbours_fresh(cdll, 2**23, c)),
)

# Shapes with 1% of their rows NaN: label, (candidates, locations), k.
NAN_CASES = (
    ("neighbours within 20000, k=8", 20000, None, 8),
    ("neighbours cross 100000 x 1000, k=8", 100000, 1000, 8),
)


def with_nan_rows(rng, n):
    points = rng.random((n, 2))
    points[rng.random(n) < 0.01, rng.integers(0, 2)] = np.nan
    return points


SAMPLE_NS = 20_000_000
BARE = "ctypes alone"


def load_package(directory, alias):
    """The quorvane package under `directory`, imported as `alias`, so that
    several copies can be loaded side by side."""
    init = Path(directory) / "quorvane" / "__init__.py"
    # A package object of its own name whose __path__ is that folder: its
    # relative imports then load the submodules of this copy.
    module = types.ModuleType(alias)
    module.__file__ = str(init)
    module.__path__ = [str(init.parent)]
    module.__package__ = alias
    sys.modules[alias] = module
    exec(compile(init.read_text(), str(init), "exec"), module.__dict__)
    return module


def per_call(call, calls):
    start = time.perf_counter_ns()
    for _ in range(calls):
        call()
    return (time.perf_counter_ns() - start) / calls * 1e-9


def time_alternating(methods, rounds):
    counts = {}
    for name, call in methods.items():
        call()
        once = max(per_call(call, 1) * 1e9, 1.0)
        counts[name] = max(1, int(SAMPLE_NS / once))
    samples = {name: [] for name in methods}
    for _ in range(rounds):
        for name, call in methods.items():
            samples[name].append(per_call(call, counts[name]))
    return {name: statistics.median(values) for name, values in samples.items()}


def c_time(bench, binary, name, repetitions):
    path = bench / binary
    if not path.exists():
        return None
    command = [str(path), f"--benchmark_filter=^{name}(/|$)",
               f"--benchmark_repetitions={repetitions}", "--benchmark_format=json"]
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    figures, _, _ = medians(json.loads(output)["benchmarks"])
    entry = figures.get(name)
    return None if entry is None else entry["real_time"]


def us(seconds):
    return "-" if seconds is None else f"{seconds * 1e6:.1f}"


def nan_policies(library, rounds):
    print()
    print("| call, 1% NaN rows | propagate (ms) | omit (ms) | finite rows alone (ms) | omit / finite alone |")
    print("|---|---:|---:|---:|---:|")
    for label, n_c, n_l, k in NAN_CASES:
        rng = np.random.default_rng(SEED)
        candidates = with_nan_rows(rng, n_c)
        locations = None if n_l is None else with_nan_rows(rng, n_l)
        finite = candidates[~np.isnan(candidates).any(axis=1)]
        finite_locations = None if n_l is None else locations[~np.isnan(locations).any(axis=1)]
        methods = {
            "propagate": lambda: library.neighbours(candidates, locations, k, nan_policy="propagate"),
            "omit": lambda: library.neighbours(candidates, locations, k, nan_policy="omit"),
            "finite": lambda: library.neighbours(finite, finite_locations, k),
        }
        samples = {name: [] for name in methods}
        for _ in range(rounds):
            for name, method in methods.items():
                samples[name].append(per_call(method, 1))
        t = {name: statistics.median(values) for name, values in samples.items()}
        print(f"| {label} | {t['propagate'] * 1e3:.1f} | {t['omit'] * 1e3:.1f} | "
              f"{t['finite'] * 1e3:.1f} | {t['omit'] / t['finite']:.2f} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build" / "release")
    parser.add_argument("--package", type=Path, action="append",
                        help="directory holding a quorvane/ package (default: python/ of this tree)")
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--nan-rounds", type=int, default=7,
                        help="samples of one call each for the NaN policies (0: leave them out)")
    parser.add_argument("--wide-rounds", type=int, default=7,
                        help="samples of one call each for the wide tables (0: leave them out)")
    args = parser.parse_args()

    packages = args.package or [SOURCE / "python"]
    library = args.build / "src" / "libquorvane.so.0"
    loaded = {str(p): load_package(p, f"quorvane_{i}").Library(library) for i, p in enumerate(packages)}

    # Its own handle, with no prototypes: every argument is a ctypes object.
    cdll = ctypes.CDLL(str(library))
    header = (["call"] + [f"Python {p} (us)" for p in loaded] + ["ctypes alone (us)", "C (us)"]
              + [f"Python / C {p}" for p in loaded])
    print("| " + " | ".join(header) + " |")
    print("|---" + "|---:" * (len(header) - 1) + "|")
    for label, binary, name, inputs, call, bare in CASES:
        given = inputs(np.random.default_rng(SEED))
        methods = {p: (lambda q=q: call(q, *given)) for p, q in loaded.items()}
        methods[BARE] = bare(cdll, *given)
        python = time_alternating(methods, args.rounds)
        c = c_time(args.build / "bench", binary, name, args.repetitions)
        ratios = ["-" if c is None else f"{python[p] / c:.2f}x" for p in loaded]
        print("| " + " | ".join([label] + [us(python[p]) for p in loaded] + [us(python[BARE]), us(c)]
                                + ratios) + " |", flush=True)

    if args.nan_rounds > 0:
        nan_policies(list(loaded.values())[-1], args.nan_rounds)
    if args.wide_rounds <= 0:
        return
    # Whatever a package spends beyond the bare call is mostly its
    # conversion of the table: that excess, as a share of the bare call.
    header = (["call"] + [f"Python {p} (ms)" for p in loaded] + ["ctypes, fresh tables (ms)"]
              + [f"(Python - ctypes) / ctypes {p}" for p in loaded])
    print()
    print("| " + " | ".join(header) + " |")
    print("|---" + "|---:" * (len(header) - 1) + "|")
    for label, inputs, call, bare in WIDE_CASES:
        given = inputs(np.random.default_rng(SEED))
        methods = {p: (lambda q=q: call(q, *given)) for p, q in loaded.items()}
        methods[BARE] = bare(cdll, *given)
        samples = {name: [] for name in methods}
        for _ in range(args.wide_rounds):
            for name, method in methods.items():
                samples[name].append(per_call(method, 1))
        t = {name: statistics.median(values) for name, values in samples.items()}
        ratios = [f"{(t[p] - t[BARE]) / t[BARE]:.2f}" for p in loaded]
        print("| " + " | ".join([label] + [f"{t[p] * 1e3:.0f}" for p in loaded]
                                + [f"{t[BARE] * 1e3:.0f}"] + ratios) + " |", flush=True)


if __name__ == "__main__":
    main()
