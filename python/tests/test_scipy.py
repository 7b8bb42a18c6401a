"""Against scipy on inputs where both define the same result: finite
points, and for the neighbours no ties (random points in the unit square)."""
import numpy as np
import pytest

from reference import bits

spatial = pytest.importorskip("scipy.spatial")


@pytest.mark.parametrize("n_a, n_b, d", [(1, 1, 1), (50, 70, 2), (33, 8, 3), (20, 20, 7)])
def test_matrices_match_scipy(library, rng, n_a, n_b, d):
    a = rng.normal(size=(n_a, d)) * 1e3
    b = rng.normal(size=(n_b, d)) * 1e3
    np.testing.assert_array_equal(bits(library.distance_matrix(a, b)), bits(spatial.distance.cdist(a, b)))
    np.testing.assert_array_equal(bits(library.distance_matrix(a)),
                                  bits(spatial.distance.squareform(spatial.distance.pdist(a))))


@pytest.mark.parametrize("n_c, n_l, k", [(500, 20, 8), (1000, None, 1), (300, None, 16), (6, 40, 9)])
def test_neighbours_match_kd_tree(library, rng, n_c, n_l, k):
    candidates = rng.random((n_c, 2))
    locations = candidates if n_l is None else rng.random((n_l, 2))
    distances, indices = library.neighbours(candidates, None if n_l is None else locations, k=k)
    # A list of k makes scipy keep the (n, k) shape for k == 1 too; both
    # mark a missing neighbour with the number of points and +inf.
    want_distances, want_indices = spatial.cKDTree(candidates).query(locations, k=list(range(1, k + 1)))
    np.testing.assert_array_equal(indices, want_indices)
    np.testing.assert_array_equal(bits(distances), bits(want_distances))


@pytest.mark.parametrize("n_c, n_l, k", [(500, 20, 8), (300, None, 6), (6, 40, 9)])
def test_omitting_nan_matches_kd_tree(library, rng, n_c, n_l, k):
    # The tree gives a location with a NaN coordinate an empty row; built
    # with NaN points it misses nearer finite ones (scipy 1.10), so it
    # is built on the finite points, its numbers mapped back.
    candidates = rng.random((n_c, 2))
    candidates[rng.random(n_c) < 0.1, rng.integers(0, 2)] = np.nan
    locations = candidates if n_l is None else rng.random((n_l, 2))
    locations[rng.random(len(locations)) < 0.1, 1] = np.nan
    distances, indices = library.neighbours(candidates, None if n_l is None else locations, k=k,
                                            nan_policy="omit")
    kept = np.flatnonzero(~np.isnan(candidates).any(axis=1))
    want_distances, found = spatial.cKDTree(candidates[kept]).query(locations, k=list(range(1, k + 1)))
    want_indices = np.append(kept, n_c)[found]
    np.testing.assert_array_equal(indices, want_indices)
    np.testing.assert_array_equal(bits(distances), bits(want_distances))
