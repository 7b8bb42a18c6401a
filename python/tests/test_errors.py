import re

import numpy as np
import pytest

# Arrays of 2**31 points or coordinates that take no memory: the checks must
# refuse them before any conversion would copy them.
TOO_MANY_POINTS = np.empty((2**31, 0))
TOO_MANY_COORDINATES = np.empty((0, 2**31))
TOO_MANY_PLANE_POINTS = np.broadcast_to(np.zeros(2), (2**31, 2))
# The largest within-set matrix has 46340 points; one more, and an array of
# 2**30 points of 2 coordinates, exceed 2**31 - 1 elements.
MATRIX_TOO_LARGE = np.broadcast_to(np.zeros(3), (46341, 3))
COORDINATES_TOO_MANY = np.broadcast_to(np.zeros(2), (2**30, 2))
PLANE = np.zeros((4, 2))
POINTS_3D = np.zeros((4, 3))

DISTANCE_ERRORS = [
    ((np.zeros(3),), ValueError, "a must be a 2-D array of points of shape (n, d), got 1-D with shape (3,)"),
    ((np.zeros((2, 2, 2)),), ValueError, "a must be a 2-D array of points of shape (n, d), got 3-D with shape (2, 2, 2)"),
    ((1.5,), ValueError, "a must be a 2-D array of points of shape (n, d), got 0-D with shape ()"),
    ((POINTS_3D, np.zeros(3)), ValueError, "b must be a 2-D array of points of shape (n, d), got 1-D with shape (3,)"),
    ((POINTS_3D, PLANE), ValueError, "a and b must have the same number of coordinates per point, got 3 and 2"),
    ((np.zeros((2, 2), complex),), TypeError, "a must hold real numbers (floating point, integer or bool), not complex128"),
    ((PLANE, [["x", "y"]]), TypeError, "b must hold real numbers (floating point, integer or bool), not <U1"),
    ((None,), TypeError, "a must hold real numbers (floating point, integer or bool), not object"),
    ((np.array([[1.0, 2.0]], dtype=object),), TypeError, "a must hold real numbers (floating point, integer or bool), not object"),
    (([[1, 2], [3]],), ValueError, "a must be an array of points of shape (n, d): "),
    ((TOO_MANY_POINTS,), ValueError, "a holds 2147483648 points; the library counts at most 2147483647"),
    ((TOO_MANY_COORDINATES,), ValueError, "a holds 2147483648 coordinates per point; the library counts at most 2147483647"),
    ((np.empty((1, 0)), TOO_MANY_POINTS), ValueError, "b holds 2147483648 points; the library counts at most 2147483647"),
    ((COORDINATES_TOO_MANY,), ValueError, "a would hold 2147483648 elements; the library takes at most 2147483647 in one array"),
    ((PLANE, COORDINATES_TOO_MANY), ValueError, "b would hold 2147483648 elements; the library takes at most 2147483647 in one array"),
    ((MATRIX_TOO_LARGE,), ValueError, "the distance matrix of a would hold 2147488281 elements; the library takes at most 2147483647 in one array"),
    ((MATRIX_TOO_LARGE, MATRIX_TOO_LARGE), ValueError, "the distance matrix of a and b would hold 2147488281 elements; the library takes at most 2147483647 in one array"),
]


@pytest.mark.parametrize("args, error, message", DISTANCE_ERRORS)
def test_distance_matrix_refuses(library, args, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        library.distance_matrix(*args)


NEIGHBOUR_ERRORS = [
    (dict(candidates=np.zeros((4, 0))), ValueError, "candidates must have at least one coordinate per point, got shape (4, 0)"),
    (dict(locations=np.zeros((3, 1))), ValueError, "locations must be points in the plane, shape (n, 2), got shape (3, 1)"),
    (dict(locations=np.zeros(2)), ValueError, "locations must be a 2-D array of points of shape (n, d), got 1-D with shape (2,)"),
    (dict(candidates=np.zeros((4, 2), complex)), TypeError, "candidates must hold real numbers (floating point, integer or bool), not complex128"),
    (dict(candidates=TOO_MANY_PLANE_POINTS), ValueError, "candidates holds 2147483648 points; the library counts at most 2147483647"),
    (dict(locations=TOO_MANY_PLANE_POINTS), ValueError, "locations holds 2147483648 points; the library counts at most 2147483647"),
    (dict(k=0), ValueError, "k must be at least 1, got 0"),
    (dict(k=-3), ValueError, "k must be at least 1, got -3"),
    (dict(k=2**31 - 1), ValueError, "k must be at most 2147483646: the table width k + 1 is a 32-bit count, got 2147483647"),
    (dict(k=2.0), TypeError, "k must be an integer, not float"),
    (dict(k="3"), TypeError, "k must be an integer, not str"),
    (dict(k=None), TypeError, "k must be an integer, not NoneType"),
    (dict(k=True), TypeError, "k must be an integer, not bool"),
    (dict(min_dist="0"), TypeError, "min_dist must be a real number, not str"),
    (dict(min_dist=1j), TypeError, "min_dist must be a real number, not complex"),
    (dict(min_dist=None), TypeError, "min_dist must be a real number, not NoneType"),
    (dict(min_dist=np.zeros(1)), TypeError, "min_dist must be a real number, not ndarray"),
    (dict(min_dist=False), TypeError, "min_dist must be a real number, not bool"),
]


@pytest.mark.parametrize("changes, error, message, within_set", [
    case + (within_set,) for case in NEIGHBOUR_ERRORS for within_set in (False, True)
    if not (within_set and "locations" in case[0])])
def test_neighbours_refuses(library, changes, error, message, within_set):
    args = dict(candidates=PLANE, locations=None if within_set else PLANE, k=3, min_dist=0.0)
    args.update(changes)
    with pytest.raises(error, match="^" + re.escape(message)):
        library.neighbours(**args)
