#!/usr/bin/python3
"""quorvane.Index beside scipy's cKDTree (and scikit-learn's k-d tree when
Debian's python3-sklearn is installed), in one run.

    taskset -c 2,3,4,5 /usr/bin/python3 bench/python_index.py     # after cmake --build --preset release

Every shape but the last runs on one core (the first of the process's
affinity, to which the script pins itself); the last uses the first four.
Uniform points in the unit cube of their dimension, from a fixed seed:

  - batches: 100 batches of 1,000 locations against 200,000 candidates in
    the plane, k = 8: one Index built, then queried per batch, against one
    cKDTree built then queried per batch, and quorvane.neighbours per batch
    (which builds its index every call); builds included;
  - within: 1,000 locations, r = 0.005, 200,000 points: Index.within
    against cKDTree.query_ball_point, the trees built beforehand (and with
    the builds, for the record);
  - pairs: r = 0.002 on 200,000 points: quorvane.pairs against
    cKDTree(points).query_pairs(r, output_type="ndarray"), builds included;
  - 3-D, d = 8 and d = 32: the 8 nearest within one set
    (quorvane.neighbours against cKDTree(points).query(points, k=8));
  - workers: each query kind on 1,000,000 points in the plane with
    workers=4 against workers=1, on one index;
  - dask: quorvane.dask.pairs on 10^7 points (--dask-points), about 10
    pairs a point, on 4 worker processes against one call of
    quorvane.pairs (which runs on one core, unpinned within the four).

Each figure is the median of --rounds runs, after one unmeasured run.
Results are compared with the peer's before timing (neighbour indices,
rows as sets, pairs as a set), and each threaded result with workers=1 bit
for bit. Ratios are taken within this run; the machine may be shared.
"""
import argparse
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np
from scipy.spatial import cKDTree

SOURCE = Path(__file__).resolve().parent.parent
SEED = 20261231


def median_seconds(call, rounds):
    call()
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def verdict(ratio, target):
    return f"{ratio:6.2f}x  target {target:g}x: {'met' if ratio >= target else 'missed'}"


def same_bits(a, b):
    a, b = (a,) if isinstance(a, np.ndarray) else a, (b,) if isinstance(b, np.ndarray) else b
    return all(x.shape == y.shape and x.dtype == y.dtype
               and np.ascontiguousarray(x).tobytes() == np.ascontiguousarray(y).tobytes()
               for x, y in zip(a, b))


def sklearn_query():
    try:
        from sklearn.neighbors import NearestNeighbors
    except ImportError:
        print("  (scikit-learn not installed: apt-get install python3-sklearn)")
        return None
    return lambda p, k: NearestNeighbors(n_neighbors=k, algorithm="kd_tree").fit(p).kneighbors(p)


def batches(quorvane, rng, rounds, n=200_000, batch=1000, count=100, k=8):
    candidates = rng.random((n, 2))
    locations = [rng.random((batch, 2)) for _ in range(count)]

    def ours():
        index = quorvane.Index(candidates)
        return [index.neighbours(b, k) for b in locations]

    def tree():
        built = cKDTree(candidates)
        return [built.query(b, k) for b in locations]

    def per_call():
        return [quorvane.neighbours(candidates, b, k) for b in locations]

    got, theirs = ours(), tree()
    assert all(np.array_equal(np.sort(g[1], 1), np.sort(t[1], 1)) for g, t in zip(got, theirs))
    assert all(same_bits(g, c) for g, c in zip(got, per_call()))
    t_ours, t_tree, t_call = (median_seconds(f, rounds) for f in (ours, tree, per_call))
    print(f"batches {count} x {batch} against {n:,}, k = {k}, builds included:")
    print(f"  Index once {t_ours:.3f} s, cKDTree once {t_tree:.3f} s, "
          f"quorvane.neighbours per batch {t_call:.3f} s")
    print(f"  cKDTree / Index     {verdict(t_tree / t_ours, 2)}")
    print(f"  per batch / Index   {t_call / t_ours:6.2f}x")


def within(quorvane, rng, rounds, n=200_000, m=1000, r=0.005):
    points, locations = rng.random((n, 2)), rng.random((m, 2))
    index, built = quorvane.Index(points), cKDTree(points)
    indptr, indices, _ = index.within(locations, r=r, sort=False)
    rows = built.query_ball_point(locations, r)
    assert all(np.array_equal(indices[indptr[i]:indptr[i + 1]], np.sort(rows[i])) for i in range(m))
    t_ours = median_seconds(lambda: index.within(locations, r=r), rounds)
    t_unsorted = median_seconds(lambda: index.within(locations, r=r, sort=False), rounds)
    t_tree = median_seconds(lambda: built.query_ball_point(locations, r), rounds)
    t_ours_b = median_seconds(lambda: quorvane.Index(points).within(locations, r=r), rounds)
    t_tree_b = median_seconds(lambda: cKDTree(points).query_ball_point(locations, r), rounds)
    print(f"within r = {r}: {m:,} locations among {n:,} points ({indptr[-1]:,} found):")
    print(f"  Index.within {t_ours * 1e3:.2f} ms (sort=False {t_unsorted * 1e3:.2f} ms), "
          f"query_ball_point {t_tree * 1e3:.2f} ms")
    print(f"  query_ball_point / within  {verdict(t_tree / t_ours, 2)}")
    print(f"  builds included: {t_ours_b * 1e3:.1f} ms against {t_tree_b * 1e3:.1f} ms "
          f"({t_tree_b / t_ours_b:.2f}x)")


def pairs(quorvane, rng, rounds, n=200_000, r=0.002):
    points = rng.random((n, 2))
    i, j, _ = quorvane.pairs(points, r)
    theirs = cKDTree(points).query_pairs(r, output_type="ndarray")
    assert len(theirs) == len(i)
    theirs = theirs[np.lexsort((theirs[:, 1], theirs[:, 0]))]
    assert np.array_equal(theirs[:, 0], i) and np.array_equal(theirs[:, 1], j)
    t_ours = median_seconds(lambda: quorvane.pairs(points, r), rounds)
    t_tree = median_seconds(lambda: cKDTree(points).query_pairs(r, output_type="ndarray"), rounds)
    print(f"pairs r = {r} on {n:,} points ({len(i):,} pairs), builds included:")
    print(f"  quorvane.pairs {t_ours * 1e3:.1f} ms, query_pairs {t_tree * 1e3:.1f} ms")
    print(f"  query_pairs / pairs  {verdict(t_tree / t_ours, 2)}")


def dimensions(quorvane, rng, rounds, shapes, k=8):
    learn = sklearn_query()
    for dim, n, target in shapes:
        points = rng.random((n, dim))
        ours = lambda: quorvane.neighbours(points, k=k)
        tree = lambda: cKDTree(points).query(points, k)
        got, theirs = ours(), tree()
        assert np.array_equal(np.sort(got[1], 1), np.sort(theirs[1], 1))
        t_ours, t_tree = median_seconds(ours, rounds), median_seconds(tree, rounds)
        index_bytes = quorvane.Index(points).nbytes - points.nbytes
        print(f"d = {dim}, {n:,} points, k = {k} within one set, builds included:")
        print(f"  quorvane {t_ours:.3f} s, cKDTree {t_tree:.3f} s; index beyond its copy of "
              f"the points {index_bytes / n:.1f} bytes a point (target 48)")
        print(f"  cKDTree / quorvane  {verdict(t_tree / t_ours, target)}")
        if learn is not None:
            t_learn = median_seconds(lambda: learn(points, k), rounds)
            print(f"  scikit-learn {t_learn:.3f} s: scikit-learn / quorvane "
                  f"{t_learn / t_ours:.2f}x")


def workers(quorvane, rng, rounds, threads, n=1_000_000):
    points = rng.random((n, 2))
    r_within = float(np.sqrt(10 / (np.pi * n)))  # about 10 points a row
    r_pairs = float(np.sqrt(20 / (np.pi * n)))   # about 10 pairs a point
    index = quorvane.Index(points)
    kinds = {
        "build": lambda w: quorvane.Index(points, workers=w),
        "neighbours k=8": lambda w: index.neighbours(k=8, workers=w),
        "within": lambda w: index.within(r=r_within, workers=w),
        "count_within": lambda w: index.count_within(r=r_within, workers=w),
        "pairs": lambda w: index.pairs(r_pairs, workers=w),
    }
    print(f"workers={threads} against workers=1 on {n:,} points in the plane:")
    for name, call in kinds.items():
        if name != "build":
            assert same_bits(call(1), call(threads))
        one = median_seconds(lambda: call(1), rounds)
        many = median_seconds(lambda: call(threads), rounds)
        print(f"  {name:15s} {one:.3f} s / {many:.3f} s  {verdict(one / many, 3)}")


def chunk_points(seed, chunk, size):
    """One chunk's points: the same drawn on a worker and in the client."""
    return np.random.default_rng([seed, chunk]).random((size, 2))


def chunk_digest(i, j, d):
    import hashlib
    return hashlib.sha256(b"".join(np.ascontiguousarray(a).tobytes() for a in (i, j, d))).hexdigest()


def dask_pairs(quorvane, rounds, threads, n, chunk=10**6):
    """quorvane.dask.pairs on `threads` worker processes of one thread each,
    the points drawn chunk by chunk on the workers, against one call of
    quorvane.pairs in this process; compared by a digest of each row
    chunk's pairs."""
    import dask
    import dask.array as da
    import distributed
    import quorvane.dask
    r = float(np.sqrt(20 / (np.pi * n)))  # about 10 pairs a point
    sizes = [min(chunk, n - start) for start in range(0, n, chunk)]
    starts = np.concatenate([[0], np.cumsum(sizes)])
    whole = np.concatenate([chunk_points(SEED, c, s) for c, s in enumerate(sizes)])
    start = time.perf_counter()
    one = quorvane.pairs(whole, r)
    t_one = time.perf_counter() - start
    bounds = np.searchsorted(one[0], starts)
    expected = [chunk_digest(*(a[lo:hi] for a in one)) for lo, hi in zip(bounds[:-1], bounds[1:])]
    count = len(one[0])
    del one
    with dask.config.set({"distributed.comm.compression": None}):
        cluster = distributed.LocalCluster(n_workers=threads, threads_per_worker=1, processes=True,
                                           dashboard_address=None, silence_logs=50)
        client = distributed.Client(cluster)
        try:
            times = []
            for _ in range(rounds):
                blocks = [da.from_delayed(dask.delayed(chunk_points, pure=True)(SEED, c, s),
                                          (s, 2), np.float64) for c, s in enumerate(sizes)]
                lazy = quorvane.dask.pairs(da.concatenate(blocks), r)
                digests = [dask.delayed(chunk_digest)(*parts)
                           for parts in zip(*(a.to_delayed() for a in lazy))]
                start = time.perf_counter()
                got = dask.compute(*digests)
                times.append(time.perf_counter() - start)
                assert list(got) == expected, "Dask pairs differ from the one call"
        finally:
            client.close()
            cluster.close()
    t_dask = statistics.median(times)
    print(f"Dask pairs on {n:,} points, r = {r:.3g} ({count:,} pairs), {threads} worker processes "
          f"against one call (bits equal by chunk digests):")
    print(f"  one call {t_one:.2f} s, Dask {t_dask:.2f} s (median of {rounds}, points drawn on the "
          f"workers)  {verdict(t_one / t_dask, 3)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--only", default="batches,within,pairs,dimensions,workers,dask")
    parser.add_argument("--dask-points", type=int, default=10**7)
    args = parser.parse_args()
    build = SOURCE / "build" / "release"
    os.environ.setdefault("QUORVANE_LIBRARY", str(build / "src" / "libquorvane.so"))
    os.environ.setdefault("QUORVANE_PARALLEL_LIBRARY", str(build / "parallel" / "libquorvane_parallel.so"))
    os.environ.setdefault("QUORVANE_INDEX_LIBRARY", str(build / "index" / "libquorvane_index.so"))
    sys.path.insert(0, str(SOURCE / "python"))
    import quorvane

    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < args.threads:
        sys.exit(f"the last shape needs {args.threads} cores; the process may use {cores}")
    only = set(args.only.split(","))
    rng = np.random.default_rng(SEED)
    os.sched_setaffinity(0, cores[:1])
    print(f"one core ({cores[0]}), medians of {args.rounds}")
    if "batches" in only:
        batches(quorvane, rng, args.rounds)
    if "within" in only:
        within(quorvane, rng, args.rounds)
    if "pairs" in only:
        pairs(quorvane, rng, args.rounds)
    if "dimensions" in only:
        dimensions(quorvane, rng, args.rounds,
                   [(3, 1_000_000, 3), (8, 200_000, 1.5), (32, 20_000, 1)])
    if "workers" in only:
        os.sched_setaffinity(0, cores[:args.threads])
        print(f"cores {cores[:args.threads]}")
        workers(quorvane, rng, args.rounds, args.threads)
    if "dask" in only:
        os.sched_setaffinity(0, cores[:args.threads])
        dask_pairs(quorvane, args.rounds, args.threads, args.dask_points)


if __name__ == "__main__":
    main()
