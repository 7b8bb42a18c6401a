"""The Python face of one loaded copy of libquorvane."""
import ctypes

import numpy as np

from . import _arguments, _loading

_int32 = ctypes.c_int32
_double = ctypes.c_double

# A zero-length ctypes array over an array's buffer is the cheapest way to
# hand ctypes the address of its first element: `.ctypes` builds a Python
# object at every use and costs several times as much. It holds the buffer,
# and so the array, for as long as the call holds it. A buffer is exported
# only writable and C-contiguous: the transpose of a Fortran-ordered array is
# C-contiguous, and a read-only array gives its address as an int instead.
_AT = ctypes.c_char * 0


def _address(array):
    if array.flags.writeable:
        return _AT.from_buffer(array.T)
    return array.ctypes.data


class Library:
    """libquorvane loaded from `path`, or else from $QUORVANE_LIBRARY, the
    location recorded when the package was installed, or its soname.

    Calls release the GIL and keep no state, so one Library may serve many
    threads at once.
    """

    def __init__(self, path=None):
        self._cdll, self.path = _loading.open_library(path)

    def __repr__(self):
        return f"quorvane.Library({self.path!r})"

    def distance_matrix(self, a, b=None):
        """Euclidean distances between the rows of `a` (n_a, d) and those of
        `b` (n_b, d), as a Fortran-ordered (n_a, n_b) float64 array; with
        `b` None, the within-set matrix of `a`: symmetric to the last bit,
        +0.0 on the diagonal."""
        a = _arguments.points(a, "a")
        n_a, dim = a.shape
        _arguments.matrix_elements(n_a * dim, "a")
        if b is None:
            _arguments.matrix_elements(n_a * n_a, "the distance matrix of a")
            dist = np.empty((n_a, n_a), order="F")
            if n_a > 0:
                a = _arguments.column_major(a)
                # The plane's own entry point: the same bits, one count fewer.
                if dim == 2:
                    self._cdll.distMatrixInner_2d(_address(dist), _address(a), _int32(n_a))
                else:
                    self._cdll.distMatrixInner(_address(dist), _address(a), _int32(n_a), _int32(dim))
            return dist
        b = _arguments.points(b, "b")
        n_b, dim_b = b.shape
        if dim_b != dim:
            raise ValueError("a and b must have the same number of coordinates per point, "
                             f"got {dim} and {dim_b}")
        _arguments.matrix_elements(n_b * dim, "b")
        _arguments.matrix_elements(n_a * n_b, "the distance matrix of a and b")
        dist = np.empty((n_a, n_b), order="F")
        if n_a > 0 and n_b > 0:
            a = _arguments.column_major(a)
            b = _arguments.column_major(b)
            if dim == 2:
                self._cdll.distMatrix_2d(_address(dist), _address(a), _address(b),
                                         _int32(n_a), _int32(n_b))
            else:
                self._cdll.distMatrix(_address(dist), _address(a), _address(b),
                                      _int32(n_a), _int32(n_b), _int32(dim))
        return dist

    def neighbours(self, candidates, locations=None, k=8, min_dist=0.0):
        """The k nearest candidates at distance min_dist or more from each
        location: (distances, indices), both of shape (n_locations, k).

        Points are in the plane, shape (n, 2). With `locations` None the
        locations are the candidates themselves, each its own candidate at
        +0.0. Indices are 0-based int64; an empty slot holds -1 and +inf.
        Among equal distances the higher index comes first; a NaN distance
        goes to the front and is never passed, so a row holding one is not
        sorted after it.
        """
        k = _arguments.neighbour_count(k)
        min_dist = _arguments.real_number(min_dist, "min_dist")
        candidates = _arguments.plane_points(candidates, "candidates")
        n_candidates = candidates.shape[0]
        if locations is None:
            n_locations = n_candidates
        else:
            locations = _arguments.plane_points(locations, "locations")
            n_locations = locations.shape[0]

        # Column 0 of the library's table is the location's own number.
        numbers = np.empty((n_locations, k + 1), order="F")
        dists = np.empty((n_locations, k), order="F")
        if n_locations > 0:
            candidates = _arguments.column_major(candidates)
            if locations is not None:
                locations = _arguments.column_major(locations)
            self._cdll.getNeighbours_2d(
                _address(numbers), _address(dists), _address(candidates),
                None if locations is None else _address(locations),
                _int32(n_candidates), _int32(n_locations), _double(min_dist),
                _int32(k + 1), _int32(0 if locations is None else 1))
        # 1-based numbers to 0-based indices, with -1, an empty slot, kept,
        # in one subtraction and one cast: the cast truncates toward zero, so
        # a number n >= 1 gives trunc(n - 0.5) = n - 1 and -1 gives
        # trunc(-1.5) = -1. Every n - 0.5 is exact (n < 2**31).
        indices = (numbers[:, 1:] - 0.5).astype(np.int64)
        return dists, indices
