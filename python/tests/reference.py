"""The distance formula written plainly in numpy, and the point sets the
tests feed to the library."""
import os

import numpy as np

#: The one NaN the library writes.
CANONICAL_NAN = np.uint64(0x7FF8000000000000)


def bits(array):
    return np.asarray(array, dtype=np.float64).view(np.uint64)


def canonical(matrix):
    matrix = matrix.view(np.uint64).copy()
    matrix[np.isnan(matrix.view(np.float64))] = CANONICAL_NAN
    return matrix.view(np.float64)


def cross_matrix(a, b):
    """Element (i, j): sqrt of the sum over coordinates in increasing order,
    from +0.0, of (a_i - b_j)^2, each square and each sum rounded on its
    own (separate ufunc calls: nothing can fuse them)."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    with np.errstate(all="ignore"):
        s = np.zeros((a.shape[0], b.shape[0]))
        for c in range(a.shape[1]):
            diff = a[:, c, None] - b[None, :, c]
            s = s + diff * diff
        return canonical(np.sqrt(s))


def inner_matrix(p):
    """Above the diagonal |p_i - p_j| with i < j, mirrored bit for bit below
    it, +0.0 on the diagonal."""
    upper = cross_matrix(p, p)
    i, j = np.indices(upper.shape)
    full = np.where(i < j, upper, upper.T)
    full[i == j] = 0.0
    return full


# Values where a formula that is almost right goes wrong: signed zeros,
# subnormals, squares that underflow or overflow, infinities, and NaNs with
# other sign and payload bits than the canonical one.
_SPECIAL = np.array([0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000,
                     0xBFF0000000000000, 0x0000000000000001, 0x000FFFFFFFFFFFFF,
                     0x1E60000000000000, 0x5FF0000000000000, 0xDFF0000000000000,
                     0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
                     0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001,
                     0x7FF80000DEADBEEF], dtype=np.uint64).view(np.float64)


def points(rng, n, d, kind):
    """n points of d coordinates, as an (n, d) array.

    uniform: the unit cube. grid: small whole numbers, so that distances tie
    and points repeat. special: scaled normal values with a third of the
    coordinates drawn from the special values above.
    """
    if kind == "uniform":
        return rng.random((n, d))
    if kind == "grid":
        return rng.integers(0, 4, size=(n, d)).astype(np.float64)
    if kind == "special":
        values = rng.normal(size=(n, d)) * 10.0 ** rng.integers(-3, 4, size=(n, d))
        chosen = rng.random((n, d)) < 1 / 3
        values[chosen] = rng.choice(_SPECIAL, size=int(chosen.sum()))
        return values
    raise ValueError(kind)


def insertion_rule(column, min_dist, slots):
    """One location's neighbours by the library's rule, written as a plain
    loop: candidates in increasing order, each admissible one (min_dist >
    d is false) stops at the first slot whose distance d is not greater
    than, and goes there, pushing the later slots back and dropping the
    last. Returns (0-based candidate numbers, distances), None and +inf in
    empty slots."""
    numbers, dists = [None] * slots, [np.inf] * slots
    for j, d in enumerate(column):
        if min_dist > d:
            continue
        for p in range(slots):
            if not d > dists[p]:
                numbers[p + 1:] = numbers[p:-1]
                dists[p + 1:] = dists[p:-1]
                numbers[p], dists[p] = j, d
                break
    return numbers, dists


def _point_rows(points):
    """(n, d) float64; a flat list is taken as pairs in the plane."""
    points = np.asarray(points, dtype=np.float64)
    return points if points.ndim == 2 else points.reshape(-1, 2)


def _distances(candidates, locations):
    """Column i: the distances of location i (or point i, within one set)
    to every candidate."""
    candidates = _point_rows(candidates)
    if locations is None:
        return inner_matrix(candidates)
    return cross_matrix(candidates, _point_rows(locations))


def neighbour_tables(candidates, locations, k, min_dist):
    """(distances, indices) as quorvane.neighbours gives them under the
    library's own rule (nan_policy="propagate"): an empty slot is
    len(candidates) at +inf."""
    candidates = _point_rows(candidates)
    matrix = _distances(candidates, locations)
    n_c = len(candidates)
    dists = np.empty((matrix.shape[1], k))
    indices = np.empty((matrix.shape[1], k), dtype=np.int64)
    for i in range(matrix.shape[1]):
        numbers, dists[i] = insertion_rule(matrix[:, i], min_dist, k)
        indices[i] = [n_c if j is None else j for j in numbers]
    return dists, indices


def omitting_nan(candidates, locations, k, min_dist):
    """nan_policy="omit": the points with a NaN coordinate are taken out,
    the rest searched by the rule, numbers mapped back to the caller's rows;
    a location taken out gets an empty row."""
    candidates = _point_rows(candidates)
    kept = [i for i, p in enumerate(candidates) if not np.isnan(p).any()]
    if locations is None:
        locations_kept, rows = None, kept
        n_l = len(candidates)
    else:
        locations = _point_rows(locations)
        rows = [i for i, p in enumerate(locations) if not np.isnan(p).any()]
        locations_kept = locations[rows]
        n_l = len(locations)
    found_dists, found = neighbour_tables(candidates[kept], locations_kept, k, min_dist)
    n_c = len(candidates)
    dists = np.full((n_l, k), np.inf)
    indices = np.full((n_l, k), n_c, dtype=np.int64)
    for row, d, f in zip(rows, found_dists, found):
        dists[row] = d
        indices[row] = [n_c if j == len(kept) else kept[j] for j in f]
    return dists, indices


def _within(d, r, min_dist):
    return ~(min_dist > d) & (d <= r)


def within_rows(candidates, locations, r, min_dist, sort):
    """(indptr, indices, distances): for each location every candidate j
    with not min_dist > d and d <= r, by increasing distance and the higher
    index first among equal ones (sort), or by increasing index."""
    matrix = _distances(candidates, locations)
    indptr, indices, distances = [0], [], []
    for column in matrix.T:
        found = np.flatnonzero(_within(column, r, min_dist))
        if sort:
            found = found[np.lexsort((-found, column[found]))]
        indices.extend(found)
        distances.extend(column[found])
        indptr.append(len(indices))
    return (np.array(indptr, dtype=np.int64), np.array(indices, dtype=np.int64),
            np.array(distances, dtype=np.float64))


def pair_list(points, r, min_dist):
    """(i, j, distances) of every pair i < j within r and at min_dist or
    more, in increasing (i, j)."""
    matrix = inner_matrix(_point_rows(points))
    i, j = np.nonzero(np.triu(_within(matrix, r, min_dist), 1))
    return i.astype(np.int64), j.astype(np.int64), matrix[i, j]
ADVERSARIAL_POINT_SETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                      os.pardir, "tests", "adversarial_point_sets.txt")


def adversarial_point_sets():
    """The point sets that the C++ tests of the parallel layer share, as
    (name, points of shape (n, 2), numbers of neighbours, minimum distances);
    tests/make_adversarial_point_sets.py describes them and the format."""
    sets = []
    with open(ADVERSARIAL_POINT_SETS) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    at = 0
    while at < len(lines):
        word, name, count, ks, min_dists = lines[at]
        assert word == "set", lines[at]
        count = int(count)
        points = np.array([[float.fromhex(v) for v in line] for line in lines[at + 1: at + 1 + count]])
        sets.append((name, points.reshape(count, 2), [int(k) for k in ks.split(",")],
                     [float.fromhex(m) for m in min_dists.split(",")]))
        at += 1 + count
    return sets
