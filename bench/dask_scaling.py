#!/usr/bin/python3
"""quorvane.dask on a LocalCluster of worker processes against one call.

Two jobs, k = 8, uniform points in the unit square, drawn chunk by chunk on
the workers from a fixed seed (the one call draws the same points):

- within: the neighbour table of N points within one set (default 10^7),
  the tiled search on W worker processes of one thread each against one
  call of quorvane.neighbours in a process of its own, twice: in row order
  (quorvane.dask.neighbours) and in chunks that are the tiles
  (quorvane.dask.neighbours_by_tile). The results are compared by a
  checksum of every row's bits and number, which any order sums alike.
- cross: L locations (default 10^8) against C candidates (default 10^6),
  each chunk of locations searched and reduced on its worker to a sum of
  distances and of indices, so that no worker holds more than a few chunks;
  one call's time is measured on one chunk and multiplied by the number of
  chunks, since the whole table (L x k x 16 bytes) would not fit, and two
  chunks are checked against one call bit for bit.

The bound beside each job is the machine's, with no Dask and no halo: W
plain processes at once, each one call within N / W points, or three chunk
calls of the cross job (times the chunks per worker). Reports wall time,
the ratios to one call and to the bound, and each worker's peak resident
memory (the peak of each worker process, read from getrusage at the end of
the job; every job starts a fresh cluster). Transfers between workers are
not compressed (distributed.comm.compression = None).

    QUORVANE_LIBRARY=build/release/src/libquorvane.so PYTHONPATH=python \\
        /usr/bin/python3 bench/dask_scaling.py --workers 4
"""
import argparse
import json
import math
import resource
import subprocess
import sys
import time

import numpy as np


# The candidates of the cross job are drawn from a stream no chunk uses.
CANDIDATE_STREAM = 2**31


def chunk_points(seed, chunk, size):
    """The points of one chunk: the same on a worker and in the one call."""
    return np.random.default_rng([seed, chunk]).random((size, 2))


def lazy_points(seed, n, chunk):
    import dask
    import dask.array as da
    sizes = [min(chunk, n - start) for start in range(0, n, chunk)]
    blocks = [da.from_delayed(dask.delayed(chunk_points, pure=True)(seed, c, s), (s, 2), np.float64)
              for c, s in enumerate(sizes)]
    return da.concatenate(blocks), sizes


def checksum(distances, indices, rows):
    """A sum over rows, modulo 2**64, of a mix of each row's bits and its
    number: the same for a table in any order of its rows, and changed by
    any differing bit (but for chance)."""
    with np.errstate(over="ignore"):
        mixed = distances.view(np.uint64) ^ (indices.astype(np.uint64) * np.uint64(0x9E3779B97F4A7C15))
        mixed = mixed * (np.arange(mixed.shape[1], dtype=np.uint64) * np.uint64(2) + np.uint64(1))
        per_row = np.bitwise_xor.reduce(mixed, axis=1) if mixed.shape[1] else np.zeros(len(rows), np.uint64)
        per_row = per_row * np.uint64(0xBF58476D1CE4E5B9) + rows.astype(np.uint64) * np.uint64(0x94D049BB133111EB)
        per_row ^= per_row >> np.uint64(31)
        return int(per_row.sum(dtype=np.uint64))


def chunk_checksum(distances, indices, first_row):
    return checksum(distances, indices, np.arange(first_row, first_row + len(distances)))


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def cluster(workers):
    import dask
    from distributed import Client, LocalCluster
    # Workers on one machine hand results over through its memory: lz4
    # compression of the tables (Dask's default when lz4 is installed) costs
    # more than it saves there.
    dask.config.set({"distributed.comm.compression": None})
    cl = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=40)
    return cl, Client(cl)


def worker_peaks(client):
    return sorted(client.run(peak_rss_mb).values())


# --- one call, in a process of its own ------------------------------------------

def one_call_within(n, chunk, k, seed):
    import quorvane
    points = np.concatenate([chunk_points(seed, c, min(chunk, n - s)) for c, s in enumerate(range(0, n, chunk))])
    start = time.perf_counter()
    distances, indices = quorvane.neighbours(points, k=k)
    seconds = time.perf_counter() - start
    return {"seconds": seconds, "peak_mb": peak_rss_mb(),
            "checksum": checksum(distances, indices, np.arange(n)) % 2**64}


def one_call_cross(n_candidates, chunk, k, seed, chunks_checked):
    import quorvane
    candidates = chunk_points(seed, CANDIDATE_STREAM, n_candidates)
    locations = chunk_points(seed, 0, chunk)
    quorvane.neighbours(candidates, locations[:1000], k=k)  # load the library first
    start = time.perf_counter()
    distances, indices = quorvane.neighbours(candidates, locations, k=k)
    seconds = time.perf_counter() - start
    sums = {}
    for c in chunks_checked:
        d, i = quorvane.neighbours(candidates, chunk_points(seed, c, chunk), k=k)
        sums[c] = [float(d.sum()), int(i.sum())]
    return {"seconds": seconds, "peak_mb": peak_rss_mb(), "sums": sums}


def in_own_process(function, *args):
    return in_own_processes(1, function, *args)[0]


def in_own_processes(count, function, *args):
    """function(*args) in `count` processes of their own at the same time."""
    runs = [subprocess.Popen([sys.executable, __file__, "--one-call", function, json.dumps(args)],
                             stdout=subprocess.PIPE, text=True) for _ in range(count)]
    results = []
    for run in runs:
        out, _ = run.communicate()
        if run.returncode:
            raise RuntimeError(f"{function} failed")
        results.append(json.loads(out.splitlines()[-1]))
    return results


# --- the machine's bound: plain calls in W processes at once, no Dask ------------

def share_within(n, k, seed):
    """One call within n points: W of them at once bound a perfect split of
    W times n points, halos and hand-overs free."""
    import quorvane
    points = chunk_points(seed, 0, n)
    start = time.perf_counter()
    quorvane.neighbours(points, k=k)
    return {"seconds": time.perf_counter() - start}


def share_cross(n_candidates, chunk, k, seed, calls):
    """`calls` chunk calls of the cross job, each against every candidate."""
    import quorvane
    candidates = chunk_points(seed, CANDIDATE_STREAM, n_candidates)
    locations = chunk_points(seed, 0, chunk)
    quorvane.neighbours(candidates, locations[:1000], k=k)
    start = time.perf_counter()
    for _ in range(calls):
        quorvane.neighbours(candidates, locations, k=k)
    return {"seconds": (time.perf_counter() - start) / calls}


# --- the Dask jobs -------------------------------------------------------------

def dask_within(n, chunk, k, seed, workers, points_per_tile, by_tile):
    import dask
    from dask.delayed import Delayed
    from distributed import get_task_stream
    import quorvane.dask
    cl, client = cluster(workers)
    try:
        points, _ = lazy_points(seed, n, chunk)
        start = time.perf_counter()
        # Unoptimised: optimising each array's graph on its own would fuse
        # the task that yields both into each of them, and run it twice.
        if by_tile:
            distances, indices, rows = quorvane.dask.neighbours_by_tile(points, k=k, points_per_tile=points_per_tile)
            digests = [dask.delayed(checksum)(d, i, r) for d, i, r in
                       zip(distances.to_delayed(optimize_graph=False).ravel(),
                           indices.to_delayed(optimize_graph=False).ravel(),
                           rows.to_delayed(optimize_graph=False).ravel())]
        else:
            distances, indices = quorvane.dask.neighbours(points, k=k, points_per_tile=points_per_tile)
            first = np.cumsum((0,) + distances.chunks[0][:-1])
            digests = [dask.delayed(chunk_checksum)(d, i, int(f)) for d, i, f in
                       zip(distances.to_delayed(optimize_graph=False).ravel(),
                           indices.to_delayed(optimize_graph=False).ravel(), first)]
        # How many rows the tiles could not settle, from the same run.
        graph = dict(distances.__dask_graph__())
        unsettled = [dask.delayed(len)(Delayed(key, graph)) for key in graph
                     if isinstance(key, tuple) and "-unsettled-" in key[0]]
        with get_task_stream(client) as stream:
            results = dask.compute(*digests, *unsettled)
        seconds = time.perf_counter() - start
        return {"seconds": seconds, "checksum": sum(results[:len(digests)]) % 2**64,
                "workers_mb": worker_peaks(client), "tasks": len(graph), "tiles": len(unsettled),
                "redone": int(sum(results[len(digests):])), "phases": phases(stream.data)}
    finally:
        client.close()
        cl.close()


def phases(records):
    """Where the within job's time went, from the task stream: for each kind
    of task, its compute and transfer seconds summed over the workers and
    the span from the first start to the last stop; and the seconds of tile
    calls on each worker, which show whether all were busy."""
    kinds, tile_seconds = {}, {}
    first = min(s["start"] for r in records for s in r["startstops"])
    for record in records:
        key = record["key"]
        key = key[0] if isinstance(key, tuple) else str(key).lstrip("('")
        kind = key.split("-")[2] if key.startswith("quorvane-within-") else key.split("-")[0]
        entry = kinds.setdefault(kind, [0.0, 0.0, math.inf, 0.0])
        for s in record["startstops"]:
            entry[0 if s["action"] == "compute" else 1] += s["stop"] - s["start"]
            entry[2], entry[3] = min(entry[2], s["start"] - first), max(entry[3], s["stop"] - first)
            if kind == "tile" and s["action"] == "compute":
                tile_seconds[record["worker"]] = tile_seconds.get(record["worker"], 0.0) + s["stop"] - s["start"]
    return {"kinds": kinds, "tile_seconds": sorted(tile_seconds.values())}


def print_phases(phases):
    print("  task kind: compute s / transfer s summed over workers, span s from the start")
    for kind, (compute, transfer, start, stop) in sorted(phases["kinds"].items(), key=lambda e: e[1][2]):
        print(f"  {kind:14s} {compute:7.2f} {transfer:7.2f}   {start:6.2f} .. {stop:6.2f}")
    print("  tile calls per worker, s: " + ", ".join(f"{t:.2f}" for t in phases["tile_seconds"]), flush=True)


def _reduce_chunk(distances, indices):
    return np.array([distances.sum(), float(indices.sum())])


def dask_cross(n_locations, n_candidates, chunk, k, seed, workers, chunks_checked):
    import dask
    import dask.array as da
    import quorvane.dask
    cl, client = cluster(workers)
    try:
        with dask.config.set(scheduler=client):
            candidates = chunk_points(seed, CANDIDATE_STREAM, n_candidates)
            locations, sizes = lazy_points(seed, n_locations, chunk)
            start = time.perf_counter()
            distances, indices = quorvane.dask.neighbours(candidates, locations, k=k)
            sums = [dask.delayed(_reduce_chunk)(d, i) for d, i in
                    zip(distances.to_delayed(optimize_graph=False).ravel(),
                        indices.to_delayed(optimize_graph=False).ravel())]
            sums = dask.compute(*sums)
            seconds = time.perf_counter() - start
        total = float(sum(s[0] for s in sums))
        return {"seconds": seconds, "chunks": len(sizes), "workers_mb": worker_peaks(client),
                "sum_of_distances": total,
                "checked": {c: [float(sums[c][0]), int(sums[c][1])] for c in chunks_checked}}
    finally:
        client.close()
        cl.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--k", type=int, default=8)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--within", type=int, default=10**7, help="points within one set (0: skip)")
    parser.add_argument("--within-chunk", type=int, default=500_000)
    parser.add_argument("--points-per-tile", type=int, default=None)
    parser.add_argument("--cross-locations", type=int, default=10**8, help="0: skip")
    parser.add_argument("--cross-candidates", type=int, default=10**6)
    parser.add_argument("--cross-chunk", type=int, default=10**6)
    parser.add_argument("--one-call", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one_call:
        function, arguments = args.one_call
        print(json.dumps(globals()[function](*json.loads(arguments))))
        return

    rows, targets = [], []
    if args.within:
        one = in_own_process("one_call_within", args.within, args.within_chunk, args.k, args.seed)
        bound = max(r["seconds"] for r in in_own_processes(
            args.workers, "share_within", args.within // args.workers, args.k, args.seed))
        for by_tile in (False, True):
            par = dask_within(args.within, args.within_chunk, args.k, args.seed, args.workers,
                              args.points_per_tile, by_tile)
            same = one["checksum"] == par["checksum"]
            par["bound"] = bound
            order = "chunks that are the tiles" if by_tile else "row order"
            rows.append((f"within {args.within:,}, k = {args.k}, {order}", one["seconds"], one["peak_mb"],
                         par, same))
            print(f"within, {order}: one call {one['seconds']:.2f} s, peak {one['peak_mb']:.0f} MB; "
                  f"dask {par['seconds']:.2f} s, workers {par['workers_mb']}, {par['tiles']} tiles, "
                  f"{par['redone']} rows redone against every point, {par['tasks']} tasks; same bits: {same}",
                  flush=True)
            print_phases(par["phases"])
            if by_tile and args.workers == 4:
                targets.append((f"within {args.within:,}, chunks that are the tiles, 4 workers: "
                                "one call / Dask", one["seconds"] / par["seconds"], 3.5))
    if args.cross_locations:
        checked = [0, args.cross_locations // args.cross_chunk - 1]
        one = in_own_process("one_call_cross", args.cross_candidates, args.cross_chunk, args.k,
                             args.seed, checked)
        par = dask_cross(args.cross_locations, args.cross_candidates, args.cross_chunk, args.k,
                         args.seed, args.workers, checked)
        one_total = one["seconds"] * par["chunks"]
        per_chunk = max(r["seconds"] for r in in_own_processes(
            args.workers, "share_cross", args.cross_candidates, args.cross_chunk, args.k, args.seed, 3))
        par["bound"] = per_chunk * par["chunks"] / args.workers
        same = all(one["sums"][str(c)] == par["checked"][c] for c in checked)
        rows.append((f"cross {args.cross_locations:,} x {args.cross_candidates:,}, k = {args.k}, "
                     f"one call = {par['chunks']} x one chunk's", one_total, one["peak_mb"], par, same))
        print(f"cross: one chunk {one['seconds']:.2f} s; dask {par['seconds']:.2f} s, "
              f"workers {par['workers_mb']}; checked chunks same: {same}", flush=True)

    print(f"\n| job ({args.workers} worker processes, 1 thread each) | one call | its peak RSS | Dask | "
          f"one call / Dask | bound: {args.workers} plain processes at once | Dask / bound | "
          "each worker's peak RSS | bits equal |")
    print("|---|---:|---:|---:|---:|---:|---:|---|---|")
    for name, one_seconds, one_peak, par, same in rows:
        peaks = ", ".join(f"{m:.0f}" for m in par["workers_mb"])
        print(f"| {name} | {one_seconds:.1f} s | {one_peak:.0f} MB | {par['seconds']:.1f} s | "
              f"{one_seconds / par['seconds']:.2f}x | {par['bound']:.1f} s | "
              f"{par['seconds'] / par['bound']:.2f}x | {peaks} MB | {same} |")
    if targets:
        print("\n| target | measured | wanted | |\n|---|---:|---:|---|")
        for what, measured, wanted in targets:
            print(f"| {what} | {measured:.2f} | >= {wanted:.2f} | {'met' if measured >= wanted else 'MISSED'} |")


if __name__ == "__main__":
    main()
