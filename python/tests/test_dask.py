"""quorvane.dask against one call of the package on the whole arrays, bit
for bit, on a cluster of worker processes and on the threaded scheduler."""
import doctest
import math
import os
import re
import subprocess
import sys
import time

import numpy as np
import pytest

import quorvane
import reference
from reference import bits

da = pytest.importorskip("dask.array")
dask = pytest.importorskip("dask")
qd = pytest.importorskip("quorvane.dask")

NAN, INF = math.nan, math.inf


@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=50)
    client = distributed.Client(cluster, set_as_default=False)
    yield client
    client.close()
    cluster.close()


@pytest.fixture(params=["processes", "threads"])
def scheduler(request):
    """Graphs are built and computed inside this scheduler's configuration:
    two worker processes of one thread each, or the threaded scheduler."""
    if request.param == "processes":
        client = request.getfixturevalue("cluster_client")
        with dask.config.set(scheduler=client):
            yield client
    else:
        with dask.config.set(scheduler="threads"):
            yield "threads"


def one_call(candidates, locations=None, **options):
    return quorvane.neighbours(candidates, locations, **options)


def assert_same(got, expected):
    (d, i), (d0, i0) = got, expected
    assert d.dtype == np.float64 and i.dtype == np.int64
    np.testing.assert_array_equal(bits(d), bits(d0))
    np.testing.assert_array_equal(i, i0)


def clustered(rng, n):
    """Tight clusters far apart, a sparse background and exact duplicates:
    tiles of very different densities, rows that reach past any halo."""
    centres = rng.random((5, 2)) * 1000
    spread = 10.0 ** rng.integers(-6, 1, size=(n, 1))
    p = centres[rng.integers(0, 5, n)] + rng.normal(size=(n, 2)) * spread
    p[: n // 10] = rng.random((n // 10, 2)) * 1000
    p[n // 2: n // 2 + n // 10] = p[: n // 10][::-1]
    return p


def point_set(rng, n, kind):
    if kind == "clustered":
        return clustered(rng, n)
    if kind == "infinite":
        # Infinite coordinates only: real values under every nan_policy.
        p = rng.random((n, 2))
        rows = rng.choice(n, size=max(1, n // 20), replace=False)
        p[rows, rng.integers(0, 2, len(rows))] = rng.choice([INF, -INF], len(rows))
        return p
    if kind == "line":
        # A transect: every tile has no height, and pairs repeat.
        x = rng.random(n) * 100
        x[: n // 4] = x[n // 4: n // 2]
        return np.column_stack([x, np.full(n, 3.0)])
    return reference.points(rng, n, 2, kind)


KINDS = ["uniform", "grid", "special", "clustered", "infinite", "line"]


@pytest.mark.parametrize("kind", KINDS)
def test_cross_matches_one_call(scheduler, rng, kind):
    candidates = point_set(rng, 400, kind)
    locations = point_set(rng, 600, kind)
    # (location chunks, candidates as a Dask array with these chunks or
    # as numpy, k, min_dist)
    for chunks, candidate_chunks, k, min_dist in [
            (600, None, 8, 0.0), (100, 150, 1, 0.0), ((1, 299, 0, 300), None, 5, 0.25),
            (250, None, 450, 0.0), (333, 400, 3, NAN), (128, None, 2, INF)]:
        given = candidates if candidate_chunks is None else da.from_array(candidates, chunks=(candidate_chunks, 2))
        lazy = qd.neighbours(given, da.from_array(locations, chunks=(chunks, 2)), k=k,
                             min_dist=min_dist, nan_policy="propagate")
        assert lazy[0].chunks == lazy[1].chunks == (da.from_array(locations, chunks=(chunks, 2)).chunks[0], (k,))
        assert_same(dask.compute(*lazy),
                    one_call(candidates, locations, k=k, min_dist=min_dist, nan_policy="propagate"))


def test_candidates_are_graph_data_named_by_every_call(cluster_client, rng):
    """The graph holds the candidates once, as data the scheduler can
    compute again, and every chunk's call names that one key."""
    candidates, locations = rng.random((5000, 2)), rng.random((800, 2))
    with dask.config.set(scheduler=cluster_client):
        lazy = qd.neighbours(candidates, da.from_array(locations, chunks=(100, 2)), k=3)
        graph = dict(lazy[0].__dask_graph__())
        held = [key for key, value in graph.items()
                if isinstance(value, np.ndarray) and value.size >= candidates.size]
        assert len(held) == 1
        calls = [task for task in graph.values() if isinstance(task, tuple) and task[0] is qd._cross_chunk]
        assert len(calls) == 8 and all(task[1] == held[0] for task in calls)
        assert_same(dask.compute(*lazy), one_call(candidates, locations, k=3))


def test_a_job_survives_the_loss_of_the_worker_holding_the_candidates(rng):
    """The candidates are computed onto one worker, which is then killed
    before any other has a copy: the job still gives the one call's bits.
    Then a worker is killed in the middle of a job."""
    distributed = pytest.importorskip("distributed")
    candidates, locations = rng.random((20000, 2)), rng.random((40000, 2))
    expected = one_call(candidates, locations, k=5)
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster, set_as_default=False) as client:
        pids = client.run(os.getpid)
        with dask.config.set(scheduler=client):
            lazy = qd.neighbours(candidates, da.from_array(locations, chunks=(2000, 2)), k=5)
            graph = dict(lazy[0].__dask_graph__())
            key = next(key for key in graph if str(key).startswith("quorvane-candidates-"))
            held = client.get(graph, key, sync=False)
            held.result()
            holders = client.who_has(held)[key]
            assert len(holders) == 1
            os.kill(pids[holders[0]], 9)
            # Once the scheduler has seen it go (else a peer may first spend
            # a connection timeout on it), nothing holds the candidates.
            while holders[0] in client.scheduler_info()["workers"]:
                time.sleep(0.01)
            assert_same(client.compute(lazy, sync=True), expected)
            # A second job, with one worker killed once the first chunks are done.
            pids = client.run(os.getpid)
            futures = client.compute(lazy)
            busy = {}
            while not busy and not all(future.done() for future in futures):
                busy = {worker: tasks for worker, tasks in client.processing().items() if tasks}
            if busy:
                os.kill(pids[next(iter(busy))], 9)
            assert_same(client.gather(futures), expected)


def settled_by_tiles(lazy):
    """How many rows the tiles settled, and how many went to the task that
    searches every point: read from the graph's own tasks."""
    graph = dict(lazy[0].__dask_graph__())
    unsettled = [key for key in graph if isinstance(key, tuple) and "-unsettled-" in key[0]]
    redone = sum(len(rows) for rows in dask.threaded.get(graph, unsettled))
    non_finite = [key for key in graph if isinstance(key, tuple) and "-non-finite-" in key[0]]
    redone += sum(len(rows) for rows in dask.threaded.get(graph, non_finite))
    return lazy[0].shape[0] - redone, redone, len(unsettled)


@pytest.mark.parametrize("kind", KINDS)
def test_within_matches_one_call(scheduler, rng, kind):
    # (points, chunks, points per tile, k, min_dist)
    for n, chunks, per_tile, k, min_dist in [
            (2000, 500, 250, 8, 0.0), (1200, 1200, 10**6, 4, 0.0), (1500, (1, 699, 800), 150, 1, 0.0),
            (1200, 400, 100, 12, 0.01), (1000, 500, 200, 3, NAN), (40, 7, 5, 60, 0.0)]:
        points = point_set(rng, n, kind)
        lazy = qd.neighbours(da.from_array(points, chunks=(chunks, 2)), k=k, min_dist=min_dist,
                             points_per_tile=per_tile, nan_policy="propagate")
        assert_same(dask.compute(*lazy), one_call(points, k=k, min_dist=min_dist, nan_policy="propagate"))
        if kind in ("uniform", "line") and k < 20:
            settled, redone, tiles = settled_by_tiles(lazy)
            assert tiles >= n // per_tile and settled > 0.8 * n, (settled, redone, tiles)
        if kind == "special":
            assert settled_by_tiles(lazy)[1] > 0


@pytest.mark.parametrize("name, points, ks, min_dists", reference.adversarial_point_sets(),
                         ids=lambda value: value if isinstance(value, str) else "")
def test_shared_adversarial_point_sets(name, points, ks, min_dists):
    """The sets the C++ tests of the parallel layer run too: within one set
    on small tiles and across, at every k and minimum distance listed."""
    with dask.config.set(scheduler="threads"):
        for k in ks:
            for min_dist in min_dists:
                options = dict(k=k, min_dist=min_dist, nan_policy="propagate")
                lazy = qd.neighbours(da.from_array(points, chunks=(250, 2)), points_per_tile=100, **options)
                expected = one_call(points, **options)
                assert_same(dask.compute(*lazy), expected)
                assert_same_by_tile(qd.neighbours_by_tile(da.from_array(points, chunks=(250, 2)),
                                                          points_per_tile=100, **options), expected)
                locations = da.from_array(points[::-1], chunks=(300, 2))
                assert_same(dask.compute(*qd.neighbours(points, locations, **options)),
                            one_call(points, points[::-1], **options))


def assert_same_by_tile(lazy, expected):
    """A result by tile is the one call's rows, permuted by its `rows`."""
    d, i, rows = dask.compute(*lazy)
    np.testing.assert_array_equal(np.sort(rows), np.arange(len(expected[0])))
    assert_same((d, i), (expected[0][rows], expected[1][rows]))


@pytest.mark.parametrize("kind", ["uniform", "clustered", "special", "line"])
def test_by_tile_holds_the_rows_of_one_call(scheduler, rng, kind):
    """Chunks by tile: one a tile and one for the non-finite points, each in
    increasing row order, the rows those of one call."""
    points = point_set(rng, 3000, kind)
    for chunks, per_tile, k in [(700, 400, 6), (3000, 10**6, 3), ((1, 1499, 1500), 250, 20)]:
        lazy = qd.neighbours_by_tile(da.from_array(points, chunks=(chunks, 2)), k=k,
                                     points_per_tile=per_tile, nan_policy="propagate")
        tiles = max(1, -(-3000 // per_tile))
        strips = max(1, int(np.sqrt(tiles)))
        assert lazy[2].numblocks == (strips * -(-tiles // strips) + 1,)
        assert all(np.all(np.diff(block) > 0) for block in dask.compute(*lazy[2].to_delayed()))
        assert_same_by_tile(lazy, one_call(points, k=k, nan_policy="propagate"))


def test_within_edge_shapes(scheduler):
    """No points; one point; every point at the same place (the tiles have
    no width, so every row is redone); k beyond the number of points."""
    for points, k, chunks in [(np.zeros((0, 2)), 3, 7), (np.array([[1.0, 2.0]]), 2, 7),
                              (np.ones((500, 2)), 4, 100), (np.arange(60.0).reshape(30, 2), 40, 7)]:
        lazy = qd.neighbours(da.from_array(points, chunks=(chunks, 2)), k=k, points_per_tile=20)
        assert_same(dask.compute(*lazy), one_call(points, k=k))


def test_nan_raise_names_the_row_of_the_whole_array(scheduler):
    points = np.random.default_rng(5).random((300, 2))
    points[[170, 250], 1] = NAN
    lazy = qd.neighbours(da.from_array(points, chunks=(100, 2)), k=3)
    with pytest.raises(ValueError, match=r'row 170 of candidates holds a NaN coordinate; pass '
                                         r'nan_policy="omit".*nan_policy="propagate"'):
        dask.compute(*lazy)
    clean = np.random.default_rng(6).random((50, 2))
    # Chunks are checked as they are searched: the row is the first of its chunk.
    with pytest.raises(ValueError, match=r"row (170|250) of locations holds a NaN"):
        dask.compute(*qd.neighbours(clean, da.from_array(points, chunks=(100, 2)), k=3))
    with pytest.raises(ValueError, match=r"row 170 of candidates holds a NaN"):
        qd.neighbours(points, da.from_array(clean, chunks=(10, 2)), k=3)


@pytest.mark.parametrize("policy", ["omit", "propagate"])
def test_nan_policies_pass_through(scheduler, rng, policy):
    points = reference.points(rng, 1500, 2, "special")
    locations = reference.points(rng, 700, 2, "special")
    for k in (1, 6):
        lazy = qd.neighbours(da.from_array(points, chunks=(400, 2)), k=k, points_per_tile=200,
                             nan_policy=policy)
        assert_same(dask.compute(*lazy), one_call(points, k=k, nan_policy=policy))
        lazy = qd.neighbours(points, da.from_array(locations, chunks=(200, 2)), k=k, nan_policy=policy)
        assert_same(dask.compute(*lazy), one_call(points, locations, k=k, nan_policy=policy))


@pytest.mark.parametrize("kind", ["uniform", "special"])
def test_distance_matrix_matches_one_call(scheduler, rng, kind):
    for n_a, n_b, dim, chunks_a, chunks_b in [(300, None, 2, 70, None), (300, None, 3, (1, 150, 149), None),
                                              (200, 150, 2, 64, 50), (120, 90, 5, 120, (1, 89))]:
        a = reference.points(rng, n_a, dim, kind)
        b = None if n_b is None else reference.points(rng, n_b, dim, kind)
        lazy = qd.distance_matrix(da.from_array(a, chunks=(chunks_a, dim)),
                                  None if b is None else da.from_array(b, chunks=(chunks_b, 1)))
        np.testing.assert_array_equal(bits(lazy.compute()), bits(quorvane.distance_matrix(a, b)))


def test_distance_matrix_reduces_block_by_block(scheduler, rng):
    points = rng.random((2000, 2))
    lazy = qd.distance_matrix(da.from_array(points, chunks=(250, 2)))
    assert lazy.chunks == ((250,) * 8, (250,) * 8)
    bins = np.linspace(0, 1.5, 16)
    counts = da.histogram(lazy, bins=bins)[0].compute()
    np.testing.assert_array_equal(counts, np.histogram(quorvane.distance_matrix(points), bins=bins)[0])


def test_blocks_are_split_to_the_memory_limit(rng):
    """A slice in one huge chunk becomes blocks within Dask's chunk-size
    setting (or block_bytes), a narrow side keeps its chunks, and the bits
    stay those of one call; so do the neighbour tables' chunks."""
    big = da.zeros((10**6, 2), chunks=(5 * 10**5, 2))[:40000]
    limit = dask.utils.parse_bytes(dask.config.get("array.chunk-size"))
    for matrix in (qd.distance_matrix(big), qd.distance_matrix(big, big[:30000])):
        assert len(matrix.chunks[0]) > 1
        assert max(matrix.chunks[0]) * max(matrix.chunks[1]) * 8 <= limit
    with dask.config.set({"array.chunk-size": "1MiB"}):
        chunks = qd.distance_matrix(big).chunks[0]
        assert max(chunks) ** 2 * 8 <= 2**20 and len(chunks) == 111
    a, b = rng.random((300, 3)), rng.random((200, 3))
    for block_bytes, chunks_a, chunks_b in [(4000, 300, 200), ("2kB", 300, 200), (16000, 5, 200)]:
        lazy = qd.distance_matrix(da.from_array(a, chunks=(chunks_a, 3)), da.from_array(b, chunks=(chunks_b, 3)),
                                  block_bytes=block_bytes)
        assert max(lazy.chunks[0]) * max(lazy.chunks[1]) * 8 <= dask.utils.parse_bytes(block_bytes)
        if chunks_a == 5:
            assert lazy.chunks[0] == (5,) * 60  # the narrow side keeps its chunks
        np.testing.assert_array_equal(bits(lazy.compute(scheduler="threads")), bits(quorvane.distance_matrix(a, b)))
        within = qd.distance_matrix(da.from_array(a, chunks=(chunks_a, 3)), block_bytes=block_bytes)
        np.testing.assert_array_equal(bits(within.compute(scheduler="threads")), bits(quorvane.distance_matrix(a)))
    points = rng.random((3000, 2))
    for locations in (None, rng.random((2000, 2))):
        given = points if locations is None else da.from_array(locations, chunks=(2000, 2))
        lazy = qd.neighbours(da.from_array(points, chunks=(3000, 2)) if locations is None else points,
                             given if locations is not None else None, k=6, block_bytes=6 * 8 * 256,
                             points_per_tile=1000)
        assert max(lazy[0].chunks[0]) <= 256
        assert_same(dask.compute(*lazy, scheduler="threads"), one_call(points, locations, k=6))
    with pytest.raises(ValueError, match="block_bytes must be at least 8"):
        qd.distance_matrix(big, block_bytes=4)


def test_bad_arguments():
    plane = da.zeros((10, 2), chunks=5)
    for call, error, message in [
            (lambda: qd.neighbours(plane, da.zeros((10, 3), chunks=5)), ValueError, "shape \\(n, 2\\)"),
            (lambda: qd.neighbours(plane, k=0), ValueError, "k must be at least 1"),
            (lambda: qd.neighbours(plane, nan_policy="drop"), ValueError, "nan_policy must be"),
            (lambda: qd.neighbours(plane, points_per_tile=0), ValueError, "points_per_tile"),
            (lambda: qd.neighbours(da.zeros(10, chunks=5)), ValueError, "2-D array"),
            (lambda: qd.distance_matrix(plane, da.zeros((4, 3), chunks=2)), ValueError,
             "same number of coordinates")]:
        with pytest.raises(error, match=message):
            call()


def test_import_without_dask_says_what_to_install():
    # A None entry in sys.modules makes the import fail as if Dask were absent.
    script = ("import sys; sys.modules['dask'] = None\n"
              "import quorvane\n"
              "try:\n    import quorvane.dask\nexcept ImportError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=os.environ, check=True).stdout
    assert "quorvane.dask needs Dask" in out and "python3-dask" in out


def test_docstring_examples():
    with dask.config.set(scheduler="threads"):
        failed, attempted = doctest.testmod(qd)
    assert attempted > 0 and failed == 0


# --- the index: radius rows and pairs ---------------------------------------------

def assert_same_arrays(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert g.dtype == e.dtype
        np.testing.assert_array_equal(bits(g) if g.dtype == np.float64 else g,
                                      bits(e) if e.dtype == np.float64 else e)


def index_set(rng, n, dim, kind):
    if kind == "clustered" and dim == 2:
        return clustered(rng, n)
    if kind == "tiny":
        # Squares of differences that underflow: distances below the
        # coordinates' differences.
        return reference.points(rng, n, dim, "uniform") * 1e-160
    return reference.points(rng, n, dim, kind)


def strips_of(lazy):
    return sum(1 for key in dict(lazy[0].__dask_graph__())
               if isinstance(key, tuple) and "-strip-" in key[0])


@pytest.mark.parametrize("dim, kind", [(2, "uniform"), (2, "clustered"), (3, "grid"), (1, "grid"),
                                       (2, "special"), (7, "uniform"), (2, "tiny")])
def test_pairs_match_one_call(scheduler, rng, dim, kind):
    points = index_set(rng, 1500, dim, kind)
    matrix = reference.inner_matrix(points[:300])
    finite = np.sort(matrix[np.isfinite(matrix) & (matrix > 0)])
    tie = float(finite[len(finite) // 200])  # a distance that occurs: ties at exactly r
    policy = "propagate" if kind == "special" else "raise"
    for chunks, per_strip, r, min_dist in [(400, 200, tie, 0.0), ((1, 699, 0, 800), 300, tie, tie),
                                           (500, 100, 0.0, 0.0), (1500, 10**6, tie, 0.0),
                                           (700, 500, INF, 0.0), (300, 250, 2 * tie, NAN)]:
        lazy = qd.pairs(da.from_array(points, chunks=(chunks, dim)), r, min_dist=min_dist,
                        nan_policy=policy, points_per_strip=per_strip)
        assert strips_of(lazy) == -(-len(points) // per_strip)
        assert_same_arrays(dask.compute(*lazy),
                           quorvane.pairs(points, r, min_dist=min_dist, nan_policy=policy))


def test_pairs_on_a_grid_cut_at_its_own_coordinates(scheduler):
    """Whole-number coordinates: the strip boundaries fall on points, and
    every pair at distance exactly r straddles one."""
    points = np.array([[x, y] for x in range(40) for y in range(5)], dtype=float)[::-1].copy()
    for r in (1.0, 2.0, 2 ** 0.5):
        lazy = qd.pairs(da.from_array(points, chunks=(37, 2)), r, points_per_strip=15)
        assert strips_of(lazy) == 14
        assert_same_arrays(dask.compute(*lazy), quorvane.pairs(points, r))


@pytest.mark.parametrize("kind", ["uniform", "special"])
def test_radius_rows_match_one_call(scheduler, rng, kind):
    candidates = index_set(rng, 2000, 3, kind)
    locations = index_set(rng, 700, 3, kind)
    policy = "omit" if kind == "special" else "raise"
    for chunks, r, min_dist, sort in [(200, 0.15, 0.0, True), ((1, 0, 349, 350), 0.3, 0.1, False),
                                      (700, 0.0, 0.0, True), (300, INF, 0.0, False)]:
        lazy = qd.within(candidates, da.from_array(locations, chunks=(chunks, 3)), r=r,
                         min_dist=min_dist, sort=sort, nan_policy=policy)
        expected = quorvane.within(candidates, locations, r=r, min_dist=min_dist, sort=sort,
                                   nan_policy=policy)
        assert_same_arrays(dask.compute(*lazy), expected)
    index = quorvane.Index(candidates, nan_policy=policy)
    lazy = qd.within(index, da.from_array(locations, chunks=(100, 3)), r=0.2)
    assert_same_arrays(dask.compute(*lazy), index.within(locations, r=0.2))


def test_index_is_graph_data_held_once(cluster_client, rng):
    distributed = pytest.importorskip("distributed")
    candidates, locations = rng.random((5000, 3)), rng.random((800, 3))
    with dask.config.set(scheduler=cluster_client):
        lazy = qd.within(candidates, da.from_array(locations, chunks=(100, 3)), r=0.1)
        graph = dict(lazy[1].__dask_graph__())
        assert not any(isinstance(value, distributed.Future) for value in graph.values())
        assert sum(isinstance(value, quorvane.Index) for value in graph.values()) == 1
        assert_same_arrays(dask.compute(*lazy), quorvane.within(candidates, locations, r=0.1))


def test_index_errors(scheduler):
    points = np.random.default_rng(7).random((300, 3))
    points[[120, 250], 2] = NAN
    with pytest.raises(ValueError, match=r"row (120|250) of points holds a NaN coordinate"):
        dask.compute(*qd.pairs(da.from_array(points, chunks=(100, 3)), 0.1))
    with pytest.raises(ValueError, match=r"row (120|250) of locations holds a NaN coordinate"):
        dask.compute(*qd.within(points[:100], da.from_array(points, chunks=(100, 3)), r=0.1))
    for call, message in [
            (lambda: qd.within(points[:100], da.zeros((10, 2), chunks=5), r=1.0),
             "locations must have the index's 3 coordinates per point, got shape (10, 2)"),
            (lambda: qd.pairs(da.zeros((10, 2), chunks=5), 1.0, points_per_strip=0),
             "points_per_strip must be a positive integer, got 0"),
            (lambda: qd.pairs(da.zeros(10, chunks=5), 1.0), "points must be a 2-D array")]:
        with pytest.raises(ValueError, match="^" + re.escape(message)):
            call()
def test_every_public_function_is_typed():
    import inspect
    import typing
    for name in qd.__all__:
        function = getattr(qd, name)
        hints = typing.get_type_hints(function)
        assert set(inspect.signature(function).parameters) | {"return"} == set(hints), name
