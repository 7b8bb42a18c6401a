"""Inputs users hold: pandas frames and series, masked arrays, 0-d arrays
for the scalars."""
import math
import re

import numpy as np
import pytest

import quorvane
from quorvane import _library
from reference import bits

NAN = math.nan
POINTS = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [1.0, 0.0], [5.0, 5.0]])


def same(got, want):
    for g, w in zip(got, want):
        np.testing.assert_array_equal(bits(g), bits(w))


def test_scalars_as_0d_arrays(library):
    want = library.neighbours(POINTS, POINTS[:2], 3, 0.5)
    for k in (np.array(3), np.array(3, dtype=np.uint8), np.int16(3)):
        for min_dist in (np.array(0.5), np.array(0.5, dtype=np.float32), np.float64(0.5)):
            same(library.neighbours(POINTS, POINTS[:2], k, min_dist), want)
    same(library.neighbours(POINTS, k=np.array(2), min_dist=np.array(1)),
         library.neighbours(POINTS, k=2, min_dist=1.0))


@pytest.mark.parametrize("changes, message", [
    (dict(k=np.array(3.0)), "k must be an integer, not ndarray of shape ()"),
    (dict(k=np.array([3])), "k must be an integer, not ndarray of shape (1,)"),
    (dict(k=np.array(True)), "k must be an integer, not bool"),
    (dict(min_dist=np.array(True)), "min_dist must be a real number, not ndarray of shape ()"),
    (dict(min_dist=np.array([0.5])), "min_dist must be a real number, not ndarray of shape (1,)"),
    (dict(min_dist=np.array(1j)), "min_dist must be a real number, not ndarray of shape ()"),
])
def test_arrays_that_are_not_scalars_are_refused(library, changes, message):
    args = dict(candidates=POINTS, k=2, min_dist=0.0)
    args.update(changes)
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        library.neighbours(**args)


MASK = np.zeros(POINTS.shape, dtype=bool)
MASK[2, 1] = True


def test_masked_points_are_missing_values(library):
    masked = np.ma.masked_array(POINTS, mask=MASK)
    as_nan = POINTS.copy()
    as_nan[2, 1] = NAN
    # Not the point beneath the mask: the search of the data alone.
    for policy in ("omit", "propagate"):
        same(library.neighbours(masked, k=3, nan_policy=policy),
             library.neighbours(as_nan, k=3, nan_policy=policy))
        same(library.neighbours(POINTS, masked, k=3, nan_policy=policy),
             library.neighbours(POINTS, as_nan, k=3, nan_policy=policy))
    with pytest.raises(ValueError, match=r"^row 2 of candidates holds a missing coordinate \(masked or NA\)"):
        library.neighbours(masked, k=3)
    same([library.distance_matrix(masked)], [library.distance_matrix(as_nan)])
    # A mask that hides nothing, and masked integers, are their data.
    same(library.neighbours(np.ma.masked_array(POINTS), k=3), library.neighbours(POINTS, k=3))
    ints = np.ma.masked_array(POINTS.astype(np.int32), mask=MASK)
    same(library.neighbours(ints, k=3, nan_policy="omit"),
         library.neighbours(as_nan, k=3, nan_policy="omit"))


def test_pandas_frames_and_series(library):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(POINTS, columns=["x", "y"], index=[10, 20, 30, 40, 50])
    want = library.neighbours(POINTS, k=3)
    same(library.neighbours(frame, k=3), want)
    same(library.neighbours(frame, frame.iloc[:2], k=3), library.neighbours(POINTS, POINTS[:2], k=3))
    same([library.distance_matrix(frame[["x"]])], [library.distance_matrix(POINTS[:, :1])])
    # A series of (x, y) pairs is a set of points.
    pairs = pd.Series([tuple(p) for p in POINTS])
    same(library.neighbours(pairs, k=3), want)
    # Integer and float columns mixed, and nullable dtypes without NA.
    mixed = pd.DataFrame({"x": POINTS[:, 0].astype(int), "y": POINTS[:, 1]})
    same(library.neighbours(mixed, k=3), want)
    nullable = frame.astype("Float64")
    same(library.neighbours(nullable, k=3), want)
    same(library.neighbours(frame.astype("Int64"), k=3), want)


def test_pandas_na_is_a_missing_value(library):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"x": pd.array(POINTS[:, 0], dtype="Int64"),
                          "y": pd.array(POINTS[:, 1], dtype="Float64")})
    frame.loc[3, "y"] = pd.NA
    as_nan = POINTS.copy()
    as_nan[3, 1] = NAN
    with pytest.raises(ValueError, match=r"^row 3 of candidates holds a missing coordinate \(masked or NA\); "
                                         r'pass nan_policy="omit"'):
        library.neighbours(frame, k=3)
    with pytest.raises(ValueError, match=r"^row 3 of locations holds a missing coordinate"):
        library.neighbours(POINTS, frame, k=3)
    for policy in ("omit", "propagate"):
        same(library.neighbours(frame, k=3, nan_policy=policy),
             library.neighbours(as_nan, k=3, nan_policy=policy))
    same([library.distance_matrix(frame)], [library.distance_matrix(as_nan)])
    with pytest.raises(TypeError, match="^a must hold real numbers .*, not object$"):
        library.distance_matrix(pd.DataFrame({"x": ["a", "b"], "y": [1, 2]}))


def test_numbers_to_indices_at_the_ends_of_their_range():
    # The largest number the library writes is 2**31 - 1; -1 is an empty slot.
    numbers = np.array([[7.0, 1.0, 2.0, 2.0**31 - 1, -1.0, 2.0**31 - 2]], order="F")
    empty = 2**31
    got = _library._indices(numbers.copy(order="F"), empty)
    assert got.dtype == np.int64
    np.testing.assert_array_equal(got, [[6, 0, 1, 2**31 - 2, empty, 2**31 - 3]])
    np.testing.assert_array_equal(_library._indices(np.array([[-1.0, 3.0]]), 3), [[3, 2]])


def test_one_point_is_refused_with_the_shape_to_pass(library):
    pd = pytest.importorskip("pandas")
    row = pd.DataFrame(POINTS, columns=["x", "y"]).iloc[1]
    with pytest.raises(ValueError, match="^" + re.escape(
            "locations must be a 2-D array of points of shape (n, d), got 1-D with shape (2,); "
            "one point is the row of an array of shape (1, d): reshape(1, -1)") + "$"):
        library.neighbours(POINTS, row)
    same(library.neighbours(POINTS, row.to_numpy().reshape(1, -1)), library.neighbours(POINTS, POINTS[1:2]))
