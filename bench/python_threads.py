#!/usr/bin/python3
"""The Python package on several threads, beside the peers Python users
pick, with the same number of threads, in one run.

    /usr/bin/python3 bench/python_threads.py            # after cmake --build --preset release
    /usr/bin/python3 bench/python_threads.py --sizes 200000 --workers 1,4 --rounds 5

Neighbour tables within one set of uniform points in the unit square, k = 9
(each point among its own neighbours, as the peers count it), for each size
and thread count:

  - quorvane.neighbours(points, k=9, workers=w), the whole call;
  - scipy's cKDTree(points) then .query(points, k=9, workers=w) (the tree's
    build is single-threaded in scipy; both are timed);
  - pykdtree's KDTree(points).query(points, k=9) under OpenMP limited to w
    threads (threadpoolctl; Debian python3-pykdtree);
  - scikit-learn's NearestNeighbors(n_neighbors=9, algorithm="kd_tree",
    n_jobs=w).fit(points).kneighbors(points) (Debian python3-sklearn).

A peer that is not installed is left out and says so. Then distance_matrix
within `--matrix-size` points: the whole Python call, the allocation of the
fresh output and its first touch included, for each thread count; and the
same with out= reusing one array (touched once beforehand), which skips
that first touch.

Every figure is the median of `--rounds` calls (the first call of each
kind runs before them, unmeasured, to load what it loads). Each threaded
result is checked bit for bit against workers=1 before it is timed. The
machine is shared: quote ratios from one run, not absolute times across
runs.
"""
import argparse
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

SOURCE = Path(__file__).resolve().parent.parent
SEED = 20261221


def median_seconds(call, rounds):
    call()
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        result = call()
        samples.append(time.perf_counter() - start)
        del result
    return statistics.median(samples)


def peers():
    """name -> function(points, k, threads) giving a neighbour table, for
    the peers that can be imported."""
    found, missing = {}, []
    try:
        from scipy.spatial import cKDTree
        found["scipy cKDTree"] = lambda p, k, w: cKDTree(p).query(p, k=k, workers=w)
    except ImportError:
        missing.append("scipy (python3-scipy)")
    try:
        from pykdtree.kdtree import KDTree
        from threadpoolctl import threadpool_limits

        def pykdtree(p, k, w):
            with threadpool_limits(limits=w, user_api="openmp"):
                return KDTree(p).query(p, k=k)
        found["pykdtree"] = pykdtree
    except ImportError:
        missing.append("pykdtree (python3-pykdtree) with threadpoolctl")
    try:
        from sklearn.neighbors import NearestNeighbors
        found["scikit-learn"] = lambda p, k, w: NearestNeighbors(
            n_neighbors=k, algorithm="kd_tree", n_jobs=w).fit(p).kneighbors(p)
    except ImportError:
        missing.append("scikit-learn (python3-sklearn)")
    return found, missing


def same_bits(first, second):
    return all(np.array_equal(np.asarray(a).view(np.uint64), np.asarray(b).view(np.uint64))
               for a, b in zip(first, second))


def neighbour_rows(quorvane, peer_calls, sizes, workers, rounds, peer_rounds):
    rows = []
    rng = np.random.default_rng(SEED)
    for n in sizes:
        points = rng.random((n, 2))
        one = quorvane.neighbours(points, k=9)
        ours_one = None
        for w in workers:
            if not same_bits(quorvane.neighbours(points, k=9, workers=w), one):
                sys.exit(f"workers={w} gave another table than workers=1 within {n}")
            ours = median_seconds(lambda: quorvane.neighbours(points, k=9, workers=w), rounds)
            ours_one = ours if w == 1 else ours_one
            row = {"n": n, "w": w, "quorvane": ours}
            for name, call in peer_calls.items():
                row[name] = median_seconds(lambda: call(points, 9, w),
                                           peer_rounds if n >= 1000000 else rounds)
            rows.append(row)
            peers_line = "  ".join(f"{name} {row[name] * 1e3:9.1f} ms" for name in peer_calls)
            scaling = f"{ours_one / ours:5.2f}x" if ours_one else "     "
            best = min((row[name] for name in peer_calls), default=None)
            versus = f"  best peer / ours {best / ours:5.2f}" if best else ""
            print(f"within {n:>9,} k=9 workers={w}: quorvane {ours * 1e3:9.1f} ms "
                  f"({scaling} of 1)  {peers_line}{versus}", flush=True)
    return rows


def matrix_rows(quorvane, n, workers, rounds):
    rng = np.random.default_rng(SEED + 1)
    points = rng.random((n, 2))
    rows = []
    reference = quorvane.distance_matrix(points)
    fresh_one = None
    for w in workers:
        check = quorvane.distance_matrix(points, workers=w)
        if not same_bits([check], [reference]):
            sys.exit(f"distance_matrix workers={w} differs from workers=1")
        del check
        fresh = median_seconds(lambda: quorvane.distance_matrix(points, workers=w), rounds)
        fresh_one = fresh if w == 1 else fresh_one
        rows.append((w, fresh))
    del reference
    out = np.empty((n, n), order="F")
    out.fill(0.0)
    reused_one = None
    for i, w in enumerate(workers):
        reused = median_seconds(lambda: quorvane.distance_matrix(points, workers=w, out=out),
                                rounds)
        reused_one = reused if w == 1 else reused_one
        fresh = rows[i][1]
        print(f"distance_matrix within {n:,} workers={w}: new array {fresh * 1e3:8.1f} ms "
              f"({fresh_one / fresh:5.2f}x of 1)   out= reused {reused * 1e3:8.1f} ms "
              f"({fresh_one / reused:5.2f}x of 1 with a new array, "
              f"{reused_one / reused:5.2f}x of 1 with out=)", flush=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1000000,200000,20000",
                        help="point counts of the within-set tables (comma-separated)")
    parser.add_argument("--workers", default="1,2,4,8", help="thread counts (comma-separated)")
    parser.add_argument("--rounds", type=int, default=5, help="timed calls per figure")
    parser.add_argument("--peer-rounds", type=int, default=3,
                        help="timed calls per peer figure at a million points or more")
    parser.add_argument("--matrix-size", type=int, default=20000,
                        help="points of the within-set distance matrix (0: none)")
    parser.add_argument("--package", default=str(SOURCE / "python"),
                        help="the directory holding the quorvane package")
    parser.add_argument("--build", default=str(SOURCE / "build" / "release"),
                        help="the build tree whose libraries to load, unless "
                             "QUORVANE_LIBRARY is set")
    args = parser.parse_args()

    build = Path(args.build)
    if "QUORVANE_LIBRARY" not in os.environ and (build / "src").is_dir():
        os.environ["QUORVANE_LIBRARY"] = str(build / "src" / "libquorvane.so.0")
        os.environ.setdefault("QUORVANE_PARALLEL_LIBRARY",
                              str(build / "parallel" / "libquorvane_parallel.so.0"))
    sys.path.insert(0, args.package)
    import quorvane

    workers = [int(w) for w in args.workers.split(",")]
    sizes = [int(n) for n in args.sizes.split(",")]
    library = quorvane.default_library()
    print(f"quorvane {quorvane.__version__}: {library.path}, {library.parallel_path}")
    print(f"usable cores {len(os.sched_getaffinity(0))}, load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    peer_calls, missing = peers()
    for name in missing:
        print(f"not installed, left out: {name}")
    neighbour_rows(quorvane, peer_calls, sizes, workers, args.rounds, args.peer_rounds)
    if args.matrix_size:
        matrix_rows(quorvane, args.matrix_size, workers, args.rounds)
    print(f"load average after {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
