import ctypes
import math

import numpy as np
import pytest

import reference
from reference import bits

INF, NAN = math.inf, math.nan

# The library's own examples, in 0-based indices, an empty slot numbered by
# the count of candidates: four equal distances go highest index first;
# within one set each location is its own candidate at 0, after a
# higher-numbered point at the same place; a NaN goes to the front and is
# never passed.
FIVE = [(1, 0), (-1, 0), (0, 1), (0, -1), (2, 0)]
EXAMPLES = [
    (FIVE, [(0, 0)], 4, 0.0, [[3, 2, 1, 0]], [[1, 1, 1, 1]]),
    (FIVE, [(0, 0)], 2, 0.0, [[3, 2]], [[1, 1]]),
    (FIVE, [(0, 0), (2, 1)], 2, 0.0, [[3, 2], [4, 0]], [[1, 1], [1, math.sqrt(2)]]),
    ([(0, 0), (5, 0), (9, 0), (5, 0)], None, 2, 0.0,
     [[0, 3], [3, 1], [2, 3], [3, 1]], [[0, 5], [0, 0], [0, 4], [0, 0]]),
    ([(0, 0), (5, 0), (9, 0), (5, 0)], None, 2, 0.5,
     [[3, 1], [2, 0], [3, 1], [2, 0]], [[5, 5], [4, 5], [4, 4], [4, 5]]),
    ([(1, 0), (NAN, 0), (3, 0), (0.5, 0), (2, 0)], [(0, 0)], 4, 0.0,
     [[3, 4, 2, 1]], [[0.5, 2, 3, NAN]]),
    (FIVE, [(0, 0)], 7, 1.5, [[4, 5, 5, 5, 5, 5, 5]], [[2] + [INF] * 6]),
    (FIVE, [(0, 0)], 1, INF, [[5]], [[INF]]),
]


@pytest.mark.parametrize("candidates, locations, k, min_dist, indices, distances", EXAMPLES)
def test_examples(library, candidates, locations, k, min_dist, indices, distances):
    got_distances, got_indices = library.neighbours(candidates, locations, k, min_dist,
                                                    nan_policy="propagate")
    assert got_indices.dtype == np.int64 and got_distances.dtype == np.float64
    np.testing.assert_array_equal(got_indices, indices)
    np.testing.assert_array_equal(bits(got_distances), bits(reference.canonical(np.array(distances, dtype=float))))


def raw_table(raw, candidates, locations, k, min_dist):
    """getNeighbours_2d called as the header describes it: column-major
    points, every scalar by address, a table of k + 1 columns of 1-based
    numbers stored as doubles."""
    n_c = len(candidates)
    n_l = n_c if locations is None else len(locations)
    flat = lambda p: (ctypes.c_double * max(2 * len(p), 1))(*np.asarray(p, float).ravel(order="F"))
    numbers = (ctypes.c_double * (n_l * (k + 1)))()
    dists = (ctypes.c_double * (n_l * k))()
    args = [ctypes.c_int32(n_c), ctypes.c_int32(n_l), ctypes.c_double(min_dist),
            ctypes.c_int32(k + 1), ctypes.c_int32(locations is not None)]
    raw.getNeighbours_2d(numbers, dists, flat(candidates),
                         None if locations is None else flat(locations),
                         *(ctypes.byref(a) for a in args))
    as_matrix = lambda buffer, cols: np.frombuffer(buffer).reshape((n_l, cols), order="F")
    return as_matrix(numbers, k + 1), as_matrix(dists, k)


# (candidates, locations or None for the within-set mode, k, min_dist, kind)
CASES = [(n_c, n_l, k, m, kind)
         for n_c, n_l in [(0, 3), (3, 0), (1, None), (7, None), (40, 9), (300, None), (200, 70)]
         for k, m in [(1, 0.0), (2, 0.0), (5, 0.25), (12, 0.0), (9, NAN), (3, INF), (6, -1.0)]
         for kind in ["uniform", "grid", "special"]]


@pytest.mark.parametrize("n_c, n_l, k, min_dist, kind", CASES)
def test_same_tables_as_the_entry_point_called_directly(library, raw, rng, n_c, n_l, k, min_dist, kind):
    candidates = reference.points(rng, n_c, 2, kind)
    locations = None if n_l is None else reference.points(rng, n_l, 2, kind)
    rows = n_c if n_l is None else n_l
    distances, indices = library.neighbours(candidates, locations, k=k, min_dist=min_dist,
                                            nan_policy="propagate")
    numbers, raw_distances = raw_table(raw, candidates, locations, k, min_dist)

    assert distances.shape == indices.shape == (rows, k)
    np.testing.assert_array_equal(numbers[:, 0], np.arange(1, rows + 1))
    np.testing.assert_array_equal(indices, np.where(numbers[:, 1:] > 0, numbers[:, 1:] - 1, n_c))
    np.testing.assert_array_equal(bits(distances), bits(raw_distances))

    # Every distance is the element of the matrix it stands for (the
    # within-set one has +0.0 on its diagonal, NaN points included); an
    # empty slot is n_c at +inf.
    if locations is None:
        matrix = library.distance_matrix(candidates)
    else:
        matrix = library.distance_matrix(locations, candidates)
    filled = indices < n_c
    row_of = np.broadcast_to(np.arange(rows)[:, None], indices.shape)
    np.testing.assert_array_equal(bits(distances[filled]), bits(matrix[row_of[filled], indices[filled]]))
    assert (distances[~filled] == INF).all()


def test_integer_and_numpy_arguments(library):
    want = library.neighbours(FIVE, [(0, 0)], 3, 0.0)
    got = library.neighbours(np.array(FIVE, dtype=np.int8), np.zeros((1, 2), dtype=np.float32),
                             k=np.int64(3), min_dist=np.float32(0))
    for w, g in zip(want, got):
        np.testing.assert_array_equal(bits(g), bits(w))
