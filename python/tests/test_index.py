"""quorvane.Index and the functions on it against the plain reference (the
full matrix, then a sort), bit for bit, and against quorvane.neighbours."""
import concurrent.futures
import doctest
import os
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

import quorvane
import reference
from reference import bits

try:
    quorvane._index.library_path()
except OSError as error:  # the index library is not part of this build
    if os.environ.get("QUORVANE_INDEX_LIBRARY"):
        raise
    pytest.skip(f"no index library: {error}", allow_module_level=True)

INF, NAN = np.inf, np.nan


def assert_bits(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        g, e = np.asarray(g), np.asarray(e)
        assert g.shape == e.shape and g.dtype == e.dtype
        if g.dtype == np.float64:
            np.testing.assert_array_equal(bits(g), bits(e))
        else:
            np.testing.assert_array_equal(g, e)


def point_set(rng, n, dim, kind):
    if kind in ("uniform", "grid", "special"):
        return reference.points(rng, n, dim, kind)
    if kind == "one_site":
        return np.tile(rng.random(dim), (n, 1))
    if kind == "infinite":
        p = reference.points(rng, n, dim, "grid")
        p[rng.random((n, dim)) < 0.1] = rng.choice([INF, -INF])
        return p
    raise ValueError(kind)


def radii(matrix):
    """0, +inf, a distance that occurs (a tie at exactly r) and a quantile."""
    finite = np.sort(matrix[np.isfinite(matrix) & (matrix > 0)])
    chosen = [0.0, INF]
    if finite.size:
        chosen += [float(finite[finite.size // 7]), float(finite[finite.size // 2]) * 1.01]
    return chosen


def omit_rows(result, rows):
    """A within result with the given rows emptied, as "omit" leaves the
    rows of points it set aside."""
    indptr, indices, distances = result
    keep = np.ones(len(indices), dtype=bool)
    counts = np.diff(indptr)
    for row in rows:
        keep[indptr[row]:indptr[row + 1]] = False
        counts[row] = 0
    return np.concatenate([[0], np.cumsum(counts)]).astype(np.int64), indices[keep], distances[keep]


@pytest.mark.parametrize("dim", [1, 2, 3, 7])
@pytest.mark.parametrize("kind", ["uniform", "grid", "special", "one_site", "infinite"])
def test_every_query_matches_the_reference(rng, dim, kind):
    n = 40
    points = point_set(rng, n, dim, kind)
    locations = np.concatenate([point_set(rng, 25, dim, kind), points[:5]])
    has_nan = bool(np.isnan(points).any() or np.isnan(locations).any())
    policies = ["propagate", "omit"] if has_nan else ["raise"]
    for policy in policies:
        index = quorvane.Index(points, nan_policy=policy, workers=3)
        assert (index.n, index.dim) == (n, dim)
        nan_points = np.flatnonzero(np.isnan(points).any(axis=1)) if policy == "omit" else []
        for sought in (None, locations):
            matrix = reference._distances(points, sought)
            for min_dist in (0.0, float(np.nanmedian(matrix))):
                for k in (1, 6, n + 3):
                    if policy == "omit":
                        expected = reference.omitting_nan(points, sought, k, min_dist)
                    else:
                        expected = reference.neighbour_tables(points, sought, k, min_dist)
                    for workers in (1, 3):
                        assert_bits(index.neighbours(sought, k, min_dist, workers=workers), expected)
                for r in radii(matrix):
                    for sort in (True, False):
                        expected = reference.within_rows(points, sought, r, min_dist, sort)
                        if sought is None:
                            expected = omit_rows(expected, nan_points)
                        elif policy == "omit":
                            expected = omit_rows(expected, np.flatnonzero(np.isnan(sought).any(axis=1)))
                        for workers in (1, 3):
                            assert_bits(index.within(sought, r=r, min_dist=min_dist, sort=sort,
                                                     workers=workers), expected)
                    assert_bits([index.count_within(sought, r=r, min_dist=min_dist, workers=3)],
                                [np.diff(expected[0])])
                    if sought is None:
                        expected = reference.pair_list(points, r, min_dist)
                        for workers in (1, 3):
                            assert_bits(index.pairs(r, min_dist=min_dist, workers=workers), expected)


@pytest.mark.parametrize("kind", ["uniform", "grid", "special"])
def test_plane_index_is_the_neighbour_table(rng, kind):
    points = reference.points(rng, 3000, 2, kind)
    locations = reference.points(rng, 700, 2, kind)
    policies = ["propagate", "omit"] if kind == "special" else ["raise"]
    for policy in policies:
        index = quorvane.Index(points, nan_policy=policy)
        for sought in (None, locations):
            for k, min_dist, workers in [(8, 0.0, 1), (1, 0.0, 4), (20, 0.01, 4), (5000, 0.0, 2)]:
                expected = quorvane.neighbours(points, sought, k, min_dist, nan_policy=policy)
                assert_bits(index.neighbours(sought, k, min_dist, workers=workers), expected)


def test_neighbours_beyond_the_plane_build_an_index(rng):
    for dim in (1, 3, 5):
        points = reference.points(rng, 500, dim, "grid")
        locations = reference.points(rng, 60, dim, "uniform")
        for sought in (None, locations):
            assert_bits(quorvane.neighbours(points, sought, k=7, workers=2),
                        reference.neighbour_tables(points, sought, 7, 0.0))
    assert_bits(quorvane.within(points, locations, r=1.5, min_dist=0.5, sort=False),
                reference.within_rows(points, locations, 1.5, 0.5, False))
    assert_bits(quorvane.pairs(points, 1.0, min_dist=1.0, workers=3),
                reference.pair_list(points, 1.0, 1.0))
    with pytest.raises(ValueError, match="^row 3 of candidates holds a NaN coordinate"):
        quorvane.neighbours(np.insert(points, 3, NAN, axis=0), k=2)


def test_larger_sets_on_threads_and_concurrent_queries(rng):
    """Enough points for the library to split work; several Python threads
    querying one index at once."""
    points = reference.points(rng, 20000, 3, "uniform")
    points[1::7] = points[::7][: len(points[1::7])]  # duplicates
    locations = reference.points(rng, 4000, 3, "uniform")
    index = quorvane.Index(points, workers=4)
    expected = [index.neighbours(locations, 9), index.within(locations, r=0.05),
                index.pairs(0.02), index.count_within(r=0.05)]

    def queries(workers):
        return [index.neighbours(locations, 9, workers=workers),
                index.within(locations, r=0.05, workers=workers),
                index.pairs(0.02, workers=workers), index.count_within(r=0.05, workers=workers)]

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for got in pool.map(queries, [1, 2, 4, -1]):
            for g, e in zip(got, expected):
                assert_bits(g if isinstance(g, tuple) else [g], e if isinstance(e, tuple) else [e])
    # The radius rows and pairs against the full matrix, on a sample of rows.
    matrix = reference.cross_matrix(points, locations[:50])
    indptr, indices, distances = expected[1]
    for row in range(50):
        found = np.flatnonzero(matrix[:, row] <= 0.05)
        found = found[np.lexsort((-found, matrix[found, row]))]
        np.testing.assert_array_equal(indices[indptr[row]:indptr[row + 1]], found)


def test_points_are_read_in_place_and_copied_into_the_index(rng):
    points = rng.random((300, 3))
    expected = quorvane.Index(points).within(r=0.3, sort=False)
    views = {"C": points, "F": np.asfortranarray(points), "rows": np.repeat(points, 2, axis=0)[::2],
             "columns": np.concatenate([points, points], axis=1)[:, 1::2][:, [0, 1, 2]],
             "read-only": np.require(points.copy(), requirements="C")}
    views["read-only"].flags.writeable = False
    for name, view in views.items():
        if name in ("C", "F", "rows", "read-only"):
            # Passed through their strides, not copied.
            assert quorvane._index._layout(view)[0] is view, name
        if name != "columns":
            assert_bits(quorvane.Index(view).within(r=0.3, sort=False), expected)
    # A buffer off the 8-byte grid, as an array unpickled from the wire may
    # be: copied, even though it is C-contiguous float64 already.
    buffer = bytearray(points.nbytes + 1)
    misaligned = np.frombuffer(buffer, dtype=np.float64, offset=1, count=points.size).reshape(points.shape)
    misaligned[:] = points
    assert not misaligned.flags.aligned and quorvane._index._layout(misaligned)[0].flags.aligned
    assert_bits(quorvane.Index(misaligned).within(r=0.3, sort=False), expected)
    for converted in (points.astype(">f8"), points[::-1][::-1], (points * 8).astype(np.int32)):
        want = quorvane.Index(np.asarray(converted, dtype=np.float64)).within(r=2.0)
        assert_bits(quorvane.Index(converted).within(r=2.0), want)
    changing = points.copy()
    index = quorvane.Index(changing)
    changing[:] = NAN
    assert_bits(index.within(r=0.3, sort=False), expected)


def test_pickling_rebuilds_the_same_index(rng):
    points = reference.points(rng, 200, 3, "special")
    locations = reference.points(rng, 30, 3, "special")
    for policy in ("omit", "propagate"):
        index = quorvane.Index(points, nan_policy=policy)
        copy = pickle.loads(pickle.dumps(index))
        assert (copy.n, copy.dim, copy._policy) == (index.n, index.dim, policy)
        for query in (lambda i: i.neighbours(locations, 4), lambda i: i.neighbours(k=4),
                      lambda i: i.within(r=1.0), lambda i: i.within(locations, r=INF),
                      lambda i: i.pairs(2.0)):
            assert_bits(query(copy), query(index))
    empty = pickle.loads(pickle.dumps(quorvane.Index(np.empty((0, 4)))))
    assert_bits(empty.neighbours(np.zeros((2, 4)), k=2), (np.full((2, 2), INF), np.zeros((2, 2), np.int64)))
    assert_bits(empty.within(r=1.0), (np.zeros(1, np.int64), np.empty(0, np.int64), np.empty(0)))


def test_empty_sets_and_rows(rng):
    index = quorvane.Index(rng.random((5, 2)))
    none = np.empty((0, 2))
    assert_bits(index.neighbours(none, k=3), (np.empty((0, 3)), np.empty((0, 3), np.int64)))
    assert_bits(index.within(none, r=1.0), (np.zeros(1, np.int64), np.empty(0, np.int64), np.empty(0)))
    assert index.count_within(none, r=1.0).shape == (0,)
    assert_bits(quorvane.Index(rng.random((1, 3))).pairs(INF), [np.empty(0, np.int64)] * 2 + [np.empty(0)])


def test_radius_results_as_sparse_graphs(rng):
    sparse = pytest.importorskip("scipy.sparse")
    points = rng.integers(0, 3, size=(60, 2)).astype(float)  # many duplicates
    index = quorvane.Index(points)
    dense = reference.inner_matrix(points)
    indptr, indices, distances = index.within(r=1.0, sort=False)
    graph = sparse.csr_array((distances, indices, indptr), shape=(index.n, index.n))
    assert graph.has_sorted_indices and graph.nnz == np.count_nonzero(dense <= 1.0)
    np.testing.assert_array_equal(graph.toarray(), np.where(dense <= 1.0, dense, 0.0))
    d, i = index.neighbours(k=70)  # more than n: empty slots
    table = sparse.csr_array((d.ravel(), i.ravel(), np.arange(0, d.size + 1, d.shape[1])),
                             shape=(len(d), index.n + 1))[:, :index.n]
    assert table.nnz == index.n * index.n  # every zero between duplicates kept
    np.testing.assert_array_equal(table.toarray(), dense)


def test_docstring_examples():
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = [t for module in (quorvane._index, quorvane._sphere)
             for t in doctest.DocTestFinder().find(module) if t.examples]
    assert {t.name.rsplit(".", 1)[-1] for t in tests} >= {
        "Index", "within", "pairs", "neighbours", "lonlat_to_unit", "chord_to_great_circle"}
    for test in tests:
        runner.run(test)
    assert runner.failures == 0


def great_circle(a, b):
    """The central angle between (lon, lat) points in degrees, by the
    haversine formula."""
    lon1, lat1 = np.radians(a[:, None, 0]), np.radians(a[:, None, 1])
    lon2, lat2 = np.radians(b[None, :, 0]), np.radians(b[None, :, 1])
    h = np.sin((lat2 - lat1) / 2) ** 2 + np.cos(lat1) * np.cos(lat2) * np.sin((lon2 - lon1) / 2) ** 2
    return 2 * np.arcsin(np.sqrt(h))


def test_longitude_latitude_rank_as_great_circles(rng):
    lonlat = np.column_stack([rng.uniform(-180, 540, 400), rng.uniform(-90, 90, 400)])
    lonlat[:4] = [[0, 90], [123, 90], [-180, 0], [180, 0]]  # one pole twice, one meridian twice
    unit = quorvane.lonlat_to_unit(lonlat)
    np.testing.assert_allclose(np.linalg.norm(unit, axis=1), 1.0, rtol=1e-15)
    np.testing.assert_allclose(unit[:4], [[0, 0, 1], [0, 0, 1], [-1, 0, 0], [-1, 0, 0]], atol=1e-15)
    angles = great_circle(lonlat[4:54], lonlat)
    chord, nearest = quorvane.Index(unit).neighbours(unit[4:54], k=12)
    np.testing.assert_allclose(quorvane.chord_to_great_circle(chord), np.take_along_axis(angles, nearest, 1),
                               atol=1e-12)
    # The same neighbours as by great-circle distance (no ties in this data).
    np.testing.assert_array_equal(np.sort(nearest, axis=1),
                                  np.sort(np.argsort(angles, axis=1)[:, :12], axis=1))
    km = quorvane.chord_to_great_circle(chord, radius=6371.0)
    np.testing.assert_allclose(quorvane.great_circle_to_chord(km, radius=6371.0), chord, rtol=1e-12)
    assert quorvane.chord_to_great_circle(2.0 + 4e-16) == np.pi
    assert np.isnan(quorvane.lonlat_to_unit([[NAN, 3.0]])).all()


@pytest.mark.skipif(not os.environ.get("QUORVANE_TOOL"), reason="QUORVANE_TOOL names no tool")
def test_longitude_latitude_are_the_tools_bits(tmp_path):
    # Poles, antipodes, a meridian seen from both sides, -0 and a longitude
    # far past a turn: the tool and the package call one rule, so the
    # distances it prints are the package's, bit for bit.
    lonlat = np.array([[2.3522, 48.8566], [-177.6478, -48.8566], [0, 90], [120, -90],
                       [-180, 0], [180, 0], [-0.0, -0.0], [1234.5678, 12.25], [-73.9857, 40.7484]])
    rows = "".join(f"{lon!r},{lat!r}\n" for lon, lat in lonlat)
    (tmp_path / "p.csv").write_text("lon,lat\n" + rows)
    radius = 6371.0088
    out = subprocess.run([os.environ["QUORVANE_TOOL"], "distances", "p.csv", "--lonlat",
                          "--sphere-radius", repr(radius)],
                         cwd=tmp_path, capture_output=True, text=True, check=True).stdout
    printed = np.array([[float(v) for v in line.split(",")] for line in out.splitlines()])
    chords = quorvane.distance_matrix(quorvane.lonlat_to_unit(lonlat))
    np.testing.assert_array_equal(bits(printed),
                                  bits(quorvane.chord_to_great_circle(chords, radius=radius)))
    # A radius given in km is the chord the package computes: the pair at
    # exactly that great circle sits on the edge either way, in both.
    edge = float(printed[0, 8])
    out = subprocess.run([os.environ["QUORVANE_TOOL"], "pairs", "p.csv", "--lonlat", "--radius",
                          repr(edge)], cwd=tmp_path, capture_output=True, text=True,
                         check=True).stdout
    first, second, _ = quorvane.pairs(quorvane.lonlat_to_unit(lonlat),
                                      quorvane.great_circle_to_chord(edge, radius=6371.0088))
    assert [line.split(",")[:2] for line in out.splitlines()[1:]] == \
        [[str(i + 1), str(j + 1)] for i, j in zip(first, second)]


ERRORS = [
    (lambda: quorvane.Index(np.zeros(3)), ValueError, "points must be a 2-D array of points of shape (n, d), got 1-D"),
    (lambda: quorvane.Index(np.zeros((3, 0))), ValueError, "points must have at least one coordinate per point, got shape (3, 0)"),
    (lambda: quorvane.Index([["a"]]), TypeError, "points must hold real numbers"),
    (lambda: quorvane.Index([[0.0, 1.0], [NAN, 2.0]]), ValueError, "row 1 of points holds a NaN coordinate; pass nan_policy=\"omit\""),
    (lambda: quorvane.Index(np.ma.masked_array([[0.0], [1.0]], mask=[[0], [1]])), ValueError, "row 1 of points holds a missing coordinate (masked or NA)"),
    (lambda: quorvane.Index(np.zeros((2, 2)), nan_policy="skip"), ValueError, "nan_policy must be"),
    (lambda: quorvane.Index(np.zeros((2, 2)), workers=0), ValueError, "workers must be a positive number"),
    (lambda: quorvane.Index(np.zeros((2, 3))).neighbours(np.zeros((2, 2))), ValueError, "locations must have the index's 3 coordinates per point, got shape (2, 2)"),
    (lambda: quorvane.Index(np.zeros((2, 3))).neighbours(np.full((2, 3), NAN)), ValueError, "row 0 of locations holds a NaN coordinate"),
    (lambda: quorvane.Index(np.zeros((2, 3))).neighbours(k=0), ValueError, "k must be at least 1, got 0"),
    (lambda: quorvane.Index(np.zeros((2, 3))).neighbours(k=1.5), TypeError, "k must be an integer, not float"),
    (lambda: quorvane.Index(np.zeros((2, 3))).within(r="1"), TypeError, "r must be a real number, not str"),
    (lambda: quorvane.Index(np.zeros((2, 3))).within(r=1.0, min_dist=None), TypeError, "min_dist must be a real number, not NoneType"),
    (lambda: quorvane.Index(np.zeros((2, 3))).count_within(r=np.zeros(2)), TypeError, "r must be a real number, not ndarray"),
    (lambda: quorvane.Index(np.zeros((2, 3))).pairs(True), TypeError, "r must be a real number, not bool"),
    (lambda: quorvane.Index(np.zeros((2, 3))).pairs(1.0, workers=1.0), TypeError, "workers must be an integer, not float"),
    (lambda: quorvane.lonlat_to_unit(np.zeros((2, 3))), ValueError, "lonlat must be (longitude, latitude) pairs in degrees, shape (n, 2), got shape (2, 3)"),
    (lambda: quorvane.lonlat_to_unit([[0, 0], [45, 91]]), ValueError, "row 1 of lonlat has latitude 91.0, outside [-90, 90]"),
    (lambda: quorvane.lonlat_to_unit([[INF, 0]]), ValueError, "row 0 of lonlat holds an infinite coordinate"),
    (lambda: quorvane.chord_to_great_circle(1.0, radius=0), ValueError, "radius must be a positive finite number, got 0.0"),
    (lambda: quorvane.great_circle_to_chord(1.0, radius=INF), ValueError, "radius must be a positive finite number, got inf"),
]


@pytest.mark.parametrize("call, error, message", ERRORS)
def test_refuses(call, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        call()


def test_a_missing_index_library_is_named():
    script = "import quorvane\ntry:\n    quorvane.Index([[0.0]])\nexcept OSError as e:\n    print(e)\n"
    env = dict(os.environ, QUORVANE_INDEX_LIBRARY="/nonexistent/libquorvane_index.so.0")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                         check=True).stdout
    assert "QUORVANE_INDEX_LIBRARY" in out and "/nonexistent/libquorvane_index.so.0" in out
