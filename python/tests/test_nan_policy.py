"""What a NaN coordinate does under each nan_policy: "propagate" is the
library's call bit for bit, "omit" the library's call on the points without
NaN with its numbers mapped back, "raise" refuses; each also against the
plain model of the insertion rule in reference.py."""
import math
import re

import numpy as np
import pytest

import reference
from reference import bits

INF, NAN = math.inf, math.nan


def with_nan_rows(rng, points, share):
    """points with about `share` of its rows given a NaN in x, y or both."""
    points = points.copy()
    rows = rng.random(len(points)) < share
    which = rng.integers(0, 3, size=len(points))
    points[rows & (which != 1), 0] = NAN
    points[rows & (which != 0), 1] = NAN
    return points


def adversarial(rng, n, kind):
    """Point sets where omitting goes wrong if it is almost right: ties and
    duplicates on a grid, infinities and extreme values, NaN rows first and
    last, and sets that are nearly all NaN."""
    if kind == "nan-ends":
        points = reference.points(rng, n, 2, "grid")
        points[[0, -1], 0] = NAN
        return points
    if kind == "mostly-nan":
        return with_nan_rows(rng, reference.points(rng, n, 2, "uniform"), 0.9)
    if kind == "infinite":
        points = reference.points(rng, n, 2, "grid")
        points[rng.random(n) < 0.3, rng.integers(0, 2)] = rng.choice([INF, -INF])
        return with_nan_rows(rng, points, 0.2)
    return with_nan_rows(rng, reference.points(rng, n, 2, kind), 0.2)


KINDS = ["uniform", "grid", "special", "nan-ends", "mostly-nan", "infinite"]
# (n_candidates, n_locations or None for within-set, k, min_dist)
SHAPES = [(1, None, 1, 0.0), (9, None, 4, 0.0), (40, None, 6, 1.0), (30, 12, 5, 0.0),
          (25, 25, 30, 0.5), (12, 40, 3, INF), (20, 7, 8, NAN), (0, 5, 2, 0.0)]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("n_c, n_l, k, min_dist", SHAPES)
def test_policies_against_the_model_and_the_call(library, rng, kind, n_c, n_l, k, min_dist):
    candidates = adversarial(rng, n_c, kind) if n_c else np.empty((0, 2))
    locations = None if n_l is None else adversarial(rng, n_l, kind)

    propagated = library.neighbours(candidates, locations, k, min_dist, nan_policy="propagate")
    want = reference.neighbour_tables(candidates, locations, k, min_dist)
    np.testing.assert_array_equal(propagated[1], want[1])
    np.testing.assert_array_equal(bits(propagated[0]), bits(want[0]))

    omitted = library.neighbours(candidates, locations, k, min_dist, nan_policy="omit")
    want = reference.omitting_nan(candidates, locations, k, min_dist)
    np.testing.assert_array_equal(omitted[1], want[1])
    np.testing.assert_array_equal(bits(omitted[0]), bits(want[0]))

    # The finite rows are the library's own tables of the finite points.
    kept = np.flatnonzero(~np.isnan(candidates).any(axis=1))
    if locations is None:
        rows, searched = kept, None
    else:
        rows = np.flatnonzero(~np.isnan(locations).any(axis=1))
        searched = locations[rows]
    alone_dists, alone = library.neighbours(candidates[kept], searched, k, min_dist,
                                            nan_policy="propagate")
    np.testing.assert_array_equal(omitted[1][rows], np.append(kept, n_c)[alone])
    np.testing.assert_array_equal(bits(omitted[0][rows]), bits(alone_dists))
    left_out = np.setdiff1d(np.arange(len(omitted[1])), rows)
    assert (omitted[1][left_out] == n_c).all() and (omitted[0][left_out] == INF).all()

    has_nan = np.isnan(candidates).any() or (locations is not None and np.isnan(locations).any())
    if has_nan:
        with pytest.raises(ValueError, match="nan_policy"):
            library.neighbours(candidates, locations, k, min_dist)
    else:
        raised = library.neighbours(candidates, locations, k, min_dist)
        np.testing.assert_array_equal(raised[1], propagated[1])
        np.testing.assert_array_equal(bits(raised[0]), bits(propagated[0]))


def test_infinite_coordinates_are_values_under_every_policy(library):
    # (inf, 0) is at +inf from every finite point and at NaN from the other
    # (inf, 0), which makes the rows of the two the library's unsorted ones.
    candidates = [(0, 0), (INF, 0), (1, 0), (INF, 0)]
    want_indices = [[0, 2, 3, 1], [3, 1, 2, 0], [2, 0, 3, 1], [3, 2, 1, 0]]
    for policy in ("raise", "omit", "propagate"):
        dists, indices = library.neighbours(candidates, k=4, nan_policy=policy)
        np.testing.assert_array_equal(indices, want_indices)
        assert np.isnan(dists[1, 0]) and np.isnan(dists[3, 2])


NO_NAN_HINT = ('; pass nan_policy="omit" to leave points with NaN coordinates out (a location '
               'among them gets an empty row), or nan_policy="propagate" to rank NaN distances '
               "by the library's own rule")
MASKED = np.ma.masked_array([[0.0, 0.0], [1.0, 2.0], [3.0, 4.0]], mask=[[0, 0], [0, 0], [0, 1]])

REFUSED = [
    (dict(candidates=[(0, 0), (1, NAN), (NAN, 2)]), "row 1 of candidates holds a NaN coordinate"),
    (dict(locations=[(0, 0), (0, 1), (2, 0), (NAN, NAN)]), "row 3 of locations holds a NaN coordinate"),
    (dict(candidates=[(NAN, 0)], locations=[(NAN, 0)]), "row 0 of candidates holds a NaN coordinate"),
    (dict(candidates=MASKED), "row 2 of candidates holds a missing coordinate (masked or NA)"),
    (dict(locations=MASKED), "row 2 of locations holds a missing coordinate (masked or NA)"),
]


@pytest.mark.parametrize("changes, message", REFUSED)
def test_raise_names_the_argument_the_row_and_the_other_policies(library, changes, message):
    args = dict(candidates=np.zeros((3, 2)), locations=np.zeros((2, 2)), k=2)
    args.update(changes)
    with pytest.raises(ValueError, match="^" + re.escape(message + NO_NAN_HINT) + "$"):
        library.neighbours(**args)


@pytest.mark.parametrize("policy", ["Omit", "ignore", "", None, 0, ("raise",)])
def test_unknown_policies_are_refused(library, policy):
    with pytest.raises(ValueError, match="^" + re.escape(
            f'nan_policy must be "raise", "omit" or "propagate", got {policy!r}') + "$"):
        library.neighbours(np.zeros((3, 2)), k=2, nan_policy=policy)


def test_policy_is_keyword_only(library):
    with pytest.raises(TypeError):
        library.neighbours(np.zeros((3, 2)), None, 2, 0.0, "omit")


def test_checks_come_before_the_nan_check(library):
    with pytest.raises(ValueError, match="^k must be at least 1"):
        library.neighbours([(NAN, 0)], k=0)
    with pytest.raises(ValueError, match="^locations must be points in the plane"):
        library.neighbours([(NAN, 0)], [(0, 0, 0)])
