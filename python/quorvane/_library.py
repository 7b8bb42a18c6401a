"""The Python face of one loaded copy of libquorvane."""
from __future__ import annotations

import ctypes
import threading
from typing import Literal, Optional, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _arguments, _loading

_int32 = ctypes.c_int32
_double = ctypes.c_double

NanPolicy = Literal["raise", "omit", "propagate"]
#: A real number, or a 0-d array of one.
Real = Union[float, np.floating, np.integer, np.ndarray]

# A zero-length ctypes array over an array's buffer is the cheapest way to
# hand ctypes the address of its first element: `.ctypes` builds a Python
# object at every use and costs several times as much. It holds the buffer,
# and so the array, for as long as the call holds it. A buffer is exported
# only writable and C-contiguous: the transpose of a Fortran-ordered array is
# C-contiguous, and a read-only array gives its address as an int instead.
_AT = ctypes.c_char * 0

# The library numbers candidates from 1 in doubles, -1 for an empty slot.
# Adding 2**52 - 1 turns a number n >= 1 into 2**52 + (n - 1), a double whose
# low bits are n - 1 and whose high bits are those of 2**52: every such sum
# is exact (n < 2**31), so subtracting 2**52's bits from its bits as an
# integer gives the 0-based index. An empty slot gives 2**52 - 2, just below
# 2**52, and so a negative integer, which as an unsigned one is larger than
# any count: the minimum with the empty index sets it. Three passes that
# read and write the table in place cost less than a third of a cast into
# a new array, which also takes as much memory again (numpy copies a table
# that is cast onto its own buffer).
_SHIFT = float(2**52 - 1)
_SHIFT_BITS = np.int64(0x4330000000000000)


def _address(array):
    if array.flags.writeable:
        return _AT.from_buffer(array.T)
    return array.ctypes.data


# Tables up to this many numbers may take their indices in a new array.
_SMALL_TABLE = 1 << 16


def _indices(numbers, empty):
    """The 0-based indices of a table of 1-based numbers, `empty` for an
    empty slot, as an int64 view of the same buffer; `numbers` is spent."""
    np.add(numbers, _SHIFT, numbers)
    as_signed = numbers.view(np.int64)
    np.subtract(as_signed, _SHIFT_BITS, as_signed)
    as_unsigned = numbers.view(np.uint64)
    np.minimum(as_unsigned, np.uint64(empty), as_unsigned)
    return as_signed


# Calls of the parallel library at least this large (points searched, or
# matrix elements / 64: some milliseconds) run on a thread of their own while
# the main thread waits, so that Ctrl-C is handled at once; starting that
# thread costs some tens of microseconds, which smaller calls would feel.
_INTERRUPTIBLE_WORK = 1 << 18


def _interruptible(function, args, work):
    """Call a cancellable entry point of the parallel library with `args`
    and a cancel flag. From the main thread, a call of `work` at least
    _INTERRUPTIBLE_WORK runs on a thread of its own while the main thread
    waits on an event, which signals interrupt: an exception there (the
    KeyboardInterrupt of Ctrl-C) raises the flag, the call stops before its
    next tile or block, and the exception goes on once the call has
    returned, so that no thread is left writing into the outputs.

    The wait is on an Event, not on Thread.join: a join that a signal
    interrupts marks the thread as stopped while it still runs (CPython
    3.11), and a later join would then return at once."""
    cancel = ctypes.c_int32(0)
    if work < _INTERRUPTIBLE_WORK or threading.current_thread() is not threading.main_thread():
        function(*args, cancel)
        return
    failure = []
    returned = threading.Event()

    def call():
        try:
            function(*args, cancel)
        except BaseException as error:  # pragma: no cover - ctypes checked the arguments
            failure.append(error)
        finally:
            returned.set()

    thread = threading.Thread(target=call, name="quorvane parallel call", daemon=True)
    thread.start()
    try:
        returned.wait()
    except BaseException:
        cancel.value = 1
        while not returned.is_set():
            try:
                returned.wait()
            except KeyboardInterrupt:  # a second Ctrl-C: the call is stopping already
                pass
        thread.join()
        raise
    thread.join()
    if failure:  # pragma: no cover
        raise failure[0]


def _subset(points, rows):
    """The given rows of a column-major point array, column-major: taken
    along the columns of its transpose, one copy (indexing the rows gives a
    row-major copy, which would need another)."""
    return points if rows is None else points.T.take(rows, axis=1).T


class Library:
    """One loaded copy of libquorvane, with the package's two functions as
    methods.

    Parameters
    ----------
    path : str, optional
        The library file. If None: $QUORVANE_LIBRARY, else the location
        recorded when the package was installed, else the soname
        libquorvane.so.0 through the dynamic loader.
    parallel_path : str, optional
        The parallel library's file (libquorvane_parallel), which calls with
        `workers` other than 1 use. If None: $QUORVANE_PARALLEL_LIBRARY,
        else the copy beside the library loaded, else the soname
        libquorvane_parallel.so.0 through the dynamic loader. It is loaded
        at the first such call; one with workers=1 never needs it.

    Raises
    ------
    OSError
        If no file among those choices loads and exports the five entry
        points; the message lists what was tried.

    Notes
    -----
    Calls release the GIL and keep no state, so one Library may serve many
    threads at once.
    """

    def __init__(self, path: Optional[str] = None, parallel_path: Optional[str] = None) -> None:
        self._cdll, self.path = _loading.open_library(path)
        self._parallel_asked = parallel_path
        self._parallel = None
        self._parallel_name = None

    @property
    def parallel_path(self) -> str:
        """The parallel library's file (or soname), loaded now if no call
        has needed it yet; OSError if it cannot be loaded."""
        self._parallel_library()
        return self._parallel_name

    def _parallel_library(self):
        """The parallel library, loaded at the first call that needs it.
        Two threads may both load it: the loader gives both the same copy."""
        if self._parallel is None:
            self._parallel, self._parallel_name = _loading.open_parallel_library(
                self.path, self._parallel_asked)
        return self._parallel

    def __repr__(self) -> str:
        return f"quorvane.Library({self.path!r})"

    # The two places where the library is called. Points arrive checked and
    # in its layout (column-major float64); counts fit its 32-bit integers.

    def _matrix(self, a, b, threads, dist):
        """The distance matrix of a and b, or of a alone with b None, into
        dist (a new array when None), on up to `threads` threads."""
        n_a, dim = a.shape
        n_b = n_a if b is None else b.shape[0]
        if dist is None:
            # Not touched here: the threads that write its columns fault
            # its pages in, each its own share.
            dist = np.empty((n_a, n_b), order="F")
        if n_a == 0 or n_b == 0:
            return dist
        if threads != 1:
            parallel = self._parallel_library()
            if b is None:
                _interruptible(parallel.quorvane_parallel_dist_matrix_inner_cancellable,
                               (_address(dist), _address(a), _int32(n_a), _int32(dim),
                                _int32(threads)), n_a * n_b // 64)
            else:
                _interruptible(parallel.quorvane_parallel_dist_matrix_cancellable,
                               (_address(dist), _address(a), _address(b), _int32(n_a),
                                _int32(n_b), _int32(dim), _int32(threads)), n_a * n_b // 64)
        elif b is None:
            # The plane's own entry point: the same bits, one count fewer.
            if dim == 2:
                self._cdll.distMatrixInner_2d(_address(dist), _address(a), _int32(n_a))
            else:
                self._cdll.distMatrixInner(_address(dist), _address(a), _int32(n_a), _int32(dim))
        elif dim == 2:
            self._cdll.distMatrix_2d(_address(dist), _address(a), _address(b),
                                     _int32(n_a), _int32(n_b))
        else:
            self._cdll.distMatrix(_address(dist), _address(a), _address(b),
                                  _int32(n_a), _int32(n_b), _int32(dim))
        return dist

    def _neighbour_table(self, candidates, locations, k, min_dist, empty, threads,
                         numbering=None):
        """(distances, indices) of the library's neighbour search, locations
        None for the within-set one, on up to `threads` threads. Index i
        names candidates[i], or numbering[i] when given; an empty slot is
        `empty` at +inf."""
        n_candidates = candidates.shape[0]
        n_locations = n_candidates if locations is None else locations.shape[0]
        # Column 0 of the library's table is the location's own number.
        numbers = np.empty((n_locations, k + 1), order="F")
        dists = np.empty((n_locations, k), order="F")
        if n_locations > 0 and threads != 1:
            _interruptible(self._parallel_library().quorvane_parallel_neighbours_cancellable,
                           (_address(numbers), _address(dists), _address(candidates),
                            None if locations is None else _address(locations),
                            _int32(n_candidates), _int32(n_locations), _double(min_dist),
                            _int32(k + 1), _int32(0 if locations is None else 1),
                            _int32(threads)), n_candidates + n_locations)
        elif n_locations > 0:
            self._cdll.getNeighbours_2d(
                _address(numbers), _address(dists), _address(candidates),
                None if locations is None else _address(locations),
                _int32(n_candidates), _int32(n_locations), _double(min_dist),
                _int32(k + 1), _int32(0 if locations is None else 1))
        if numbering is None:
            if not (min_dist > 0.0) and k <= n_candidates and numbers.size <= _SMALL_TABLE:
                # The library admits every candidate unless min_dist > d, so
                # here every slot holds one: a single pass makes the indices,
                # into a new array, which a small table can afford.
                indices = np.empty((n_locations, k), dtype=np.int64, order="F")
                np.subtract(numbers[:, 1:], 1.0, indices, casting="unsafe")
                return dists, indices
            return dists, _indices(numbers, empty)[:, 1:]
        lookup = np.append(numbering, np.int64(empty))
        return dists, lookup[_indices(numbers, n_candidates)[:, 1:]]

    def distance_matrix(self, a: npt.ArrayLike, b: Optional[npt.ArrayLike] = None, *,
                        workers: SupportsIndex = 1,
                        out: Optional[np.ndarray] = None) -> np.ndarray:
        """Euclidean distances between two point sets, or within one.

        Parameters
        ----------
        a : array_like, shape (n_a, d)
            Points, one per row, of real numbers (floating point, integer or
            bool; converted to float64). A pandas DataFrame works, nullable
            columns included (NA is NaN); a masked array's masked
            coordinates are NaN.
        b : array_like, shape (n_b, d), optional
            A second set of points with the same number of coordinates. If
            None, the within-set matrix of `a`.
        workers : int, default 1
            The most threads the call may use, the caller's among them, as
            in scipy; -1 means every core the process may run on (its CPU
            affinity). The matrix is the same to the last bit whatever the
            number. Other than 1, the call goes to the parallel library
            (see Library), which shares the matrix out in blocks of columns;
            a call too small to gain runs on the caller's thread.
        out : numpy.ndarray, optional
            The array to write the matrix into, which the call returns:
            float64, Fortran-ordered and contiguous, of the matrix's exact
            shape, writeable, sharing no memory with `a` or `b`. Reusing one
            skips the cost of a new array's first touch, which for a large
            matrix is most of the call's time.

        Returns
        -------
        numpy.ndarray, shape (n_a, n_b) or (n_a, n_a)
            Fortran-ordered float64: element (i, j) is the distance between
            ``a[i]`` and ``b[j]`` (or ``a[j]``). It is `out` when given.

        Raises
        ------
        TypeError
            If a point set does not hold real numbers, `workers` is not an
            integer, or `out` is not a float64 ndarray.
        ValueError
            If a point set is not 2-D, the two differ in dimension, an
            array would exceed 2**31 - 1 elements, `workers` is 0 or below
            -1, or `out` has another shape, is not Fortran-ordered and
            contiguous, is read-only or shares memory with an input.
        OSError
            If `workers` is not 1 and the parallel library cannot be
            loaded.

        Notes
        -----
        Each distance is, bit for bit, the square root of the sum over the
        coordinates in order of the rounded squares of the differences (no
        fused multiply-add, no rescaling): what ``scipy.spatial.distance.cdist``
        gives for finite input. A NaN coordinate makes every distance of its
        point NaN, as in cdist; there is no NaN policy here. Every NaN written
        is the quiet NaN 0x7ff8000000000000. A difference of equal infinities
        is NaN, any other infinite difference gives +inf. The within-set
        matrix is symmetric to the last bit with +0.0 on its diagonal.

        The call releases the GIL while the library computes, so other
        Python threads run meanwhile; `workers` adds threads to one call.

        Examples
        --------
        >>> import numpy as np, quorvane
        >>> quorvane.distance_matrix([[0, 0], [3, 4]], [[0, 0], [6, 8], [np.nan, 0]])
        array([[ 0., 10., nan],
               [ 5.,  5., nan]])
        >>> quorvane.distance_matrix([[0, 0, 0], [1, 2, 2]])
        array([[0., 3.],
               [3., 0.]])
        """
        threads = _arguments.worker_count(workers)
        first, _ = _arguments.points(a, "a")
        n_a, dim = first.shape
        _arguments.matrix_elements(n_a * dim, "a")
        if b is None:
            _arguments.matrix_elements(n_a * n_a, "the distance matrix of a")
            if out is not None:
                _arguments.output_matrix(out, (n_a, n_a), [("a", first)])
            return self._matrix(_arguments.column_major(first), None, threads, out)
        second, _ = _arguments.points(b, "b")
        n_b, dim_b = second.shape
        if dim_b != dim:
            raise ValueError("a and b must have the same number of coordinates per point, "
                             f"got {dim} and {dim_b}")
        _arguments.matrix_elements(n_b * dim, "b")
        _arguments.matrix_elements(n_a * n_b, "the distance matrix of a and b")
        if out is not None:
            # The arrays behind a and b: their conversions to the library's
            # layout are either these or copies of them.
            _arguments.output_matrix(out, (n_a, n_b), [("a", first), ("b", second)])
        if n_a == 0 or n_b == 0:
            return np.empty((n_a, n_b), order="F") if out is None else out
        return self._matrix(_arguments.column_major(first), _arguments.column_major(second),
                            threads, out)

    def neighbours(self, candidates: npt.ArrayLike, locations: Optional[npt.ArrayLike] = None,
                   k: SupportsIndex = 8, min_dist: Real = 0.0, *,
                   nan_policy: NanPolicy = "raise",
                   workers: SupportsIndex = 1) -> Tuple[np.ndarray, np.ndarray]:
        """The `k` nearest candidates at distance `min_dist` or more from
        each location.

        Parameters
        ----------
        candidates : array_like, shape (n_candidates, d)
            Points, one per row, of real numbers (converted to float64). In
            the plane (d = 2) this library searches them; in any other
            dimension, a :class:`quorvane.Index` built for the call, which
            gives the same table. A pandas DataFrame works, nullable columns included
            (NA is a missing value, as NaN), and so does a Series of pairs; a
            masked array's masked points are missing values.
        locations : array_like, shape (n_locations, d), optional
            The points whose neighbours are sought, taken as `candidates` are.
            If None, the candidates themselves (within-set mode): each is one
            of its own candidates, at distance +0.0.
        k : int, default 8
            The number of neighbours per location, at least 1; a 0-d integer
            array works too.
        min_dist : float, default 0.0
            The least distance a neighbour may have (a candidate at exactly
            `min_dist` is one); a 0-d array works too. A positive value
            leaves out each point itself in within-set mode, and every
            candidate at its place.
        nan_policy : {"raise", "omit", "propagate"}, default "raise"
            What a point with a NaN coordinate (or a masked or NA one) does.
            "raise": a ValueError that names the first such row. "omit": it
            is nobody's neighbour and, as a location, gets an empty row; the
            other rows are what they would be without it, as in scipy's
            cKDTree. "propagate": the library's own rule, under which a NaN
            distance counts as nearer than anything (see Notes).
        workers : int, default 1
            The most threads the call may use, the caller's among them, as
            in scipy; -1 means every core the process may run on (its CPU
            affinity). The table is the same to the last bit whatever the
            number, under every `nan_policy`. Other than 1, the call goes to
            the parallel library (see Library), which cuts the locations
            into tiles by space; a call too small to gain runs on the
            caller's thread.

        Returns
        -------
        distances : numpy.ndarray of float64, shape (n_locations, k)
            Row i holds the distances of location i's neighbours, nearest
            first; each is bit for bit the element of ``distance_matrix``.
        indices : numpy.ndarray of int64, shape (n_locations, k)
            The row numbers in `candidates` of those neighbours. An empty
            slot (fewer than k candidates qualify) holds ``n_candidates`` at
            distance +inf, as in scipy's cKDTree, so that
            ``candidates[indices]`` fails on it instead of picking a point.

        Raises
        ------
        TypeError
            If a point set does not hold real numbers, `k` or `workers` is
            not an integer or `min_dist` is not a real number.
        ValueError
            If a point set is not of shape (n, d), or `locations` differ from
            `candidates` in d, `k` is below 1 or too
            large, a count exceeds 2**31 - 1, `nan_policy` is not one of its
            three values, `workers` is 0 or below -1, or (under "raise") a
            point has a NaN coordinate.
        OSError
            If `workers` is not 1 and the parallel library cannot be
            loaded.

        Notes
        -----
        Ties: among equal distances the higher index comes first, and where
        equal distances compete for the last slots, the higher indices take
        them. So duplicates of a point are listed from the last copy back.

        Within-set mode: each location is its own candidate at +0.0, so
        column 0 is usually the point itself; it comes after every
        higher-numbered duplicate of it, so column 0 names the last copy of
        a repeated point. Pass ``min_dist`` > 0 to leave out the point and
        its duplicates, or ask for k + 1 and drop column 0 when there are
        none.

        Infinite coordinates are values, not missing ones, under every
        policy: a candidate at infinite distance ranks behind every finite
        one and its slot shows +inf with its own index, told apart from an
        empty slot by the index. A difference of equal infinities is NaN.

        NaN distances, under "propagate" (and from equal infinities under
        every policy): a candidate at NaN distance is admitted whatever
        `min_dist` is and goes in front of the row; every later one goes in
        front of it, and the slots behind it are never compared again, so
        such a row is not sorted. A NaN `min_dist` admits every candidate.

        The call releases the GIL while the library searches, so other
        Python threads run meanwhile; `workers` adds threads to one call.
        Under "omit" the points with NaN coordinates are set aside here,
        before the search, on any number of workers.

        Examples
        --------
        >>> import numpy as np, quorvane
        >>> points = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [1.0, 0.0]])
        >>> distances, indices = quorvane.neighbours(points, k=3)
        >>> indices
        array([[0, 3, 1],
               [3, 1, 0],
               [2, 0, 3],
               [3, 1, 0]])
        >>> distances
        array([[0.        , 1.        , 1.        ],
               [0.        , 0.        , 1.        ],
               [0.        , 2.        , 2.23606798],
               [0.        , 0.        , 1.        ]])

        Row 1 lists point 3 before point 1 itself: the two are duplicates
        and the higher index comes first. With ``min_dist`` above 0 a point
        is not its own neighbour, and a slot that no candidate fills holds
        ``len(points)`` at +inf:

        >>> quorvane.neighbours(points, [[0.0, 0.5]], k=5, min_dist=1.0)
        (array([[1.11803399, 1.11803399, 1.5       ,        inf,        inf]]), array([[3, 1, 2, 4, 4]]))

        A NaN coordinate is refused unless a policy says what it means:

        >>> quorvane.neighbours([[0, 0], [np.nan, 1], [2, 0]], k=2)
        Traceback (most recent call last):
          ...
        ValueError: row 1 of candidates holds a NaN coordinate; pass nan_policy="omit" to leave points with NaN coordinates out (a location among them gets an empty row), or nan_policy="propagate" to rank NaN distances by the library's own rule
        >>> quorvane.neighbours([[0, 0], [np.nan, 1], [2, 0]], k=2, nan_policy="omit")
        (array([[ 0.,  2.],
               [inf, inf],
               [ 0.,  2.]]), array([[0, 2],
               [3, 3],
               [2, 0]]))
        """
        policy = _arguments.nan_policy(nan_policy)
        k = _arguments.neighbour_count(k)
        threads = _arguments.worker_count(workers)
        least = _arguments.real_number(min_dist, "min_dist")
        given, candidates_marked = _arguments.points(candidates, "candidates")
        if given.shape[1] != 2:
            from ._index import neighbours_in_any_dimension
            return neighbours_in_any_dimension(given if candidates_marked is None else candidates,
                                               locations, k, least, policy, workers)
        n_candidates = given.shape[0]
        sought, locations_marked = None, None
        if locations is not None:
            sought, locations_marked = _arguments.plane_points(locations, "locations")
        n_locations = n_candidates if sought is None else sought.shape[0]
        if n_locations == 0:
            return self._neighbour_table(given, sought, k, least, n_candidates, threads)

        given = _arguments.column_major(given)
        if sought is not None:
            sought = _arguments.column_major(sought)
        if policy == "propagate":
            return self._neighbour_table(given, sought, k, least, n_candidates, threads)

        candidates_missing = _arguments.missing_rows(given)
        locations_missing = None if sought is None else _arguments.missing_rows(sought)
        if policy == "raise":
            if candidates_missing is not None:
                raise _arguments.refuse_missing("candidates", candidates_missing, candidates_marked)
            if locations_missing is not None:
                raise _arguments.refuse_missing("locations", locations_missing, locations_marked)
        if candidates_missing is None and locations_missing is None:
            return self._neighbour_table(given, sought, k, least, n_candidates, threads)

        # Omit: the library searches the points without NaN, kept in their
        # order, so that its ranking (ties go to the higher number) is the
        # one among the caller's rows; its numbers map back through the
        # rows kept. Rows of locations left out stay empty.
        kept = None if candidates_missing is None else np.flatnonzero(~candidates_missing)
        if sought is None:
            searched = kept
        else:
            searched = (None if locations_missing is None
                        else np.flatnonzero(~locations_missing))
        found_dists, found_indices = self._neighbour_table(
            _subset(given, kept), None if sought is None else _subset(sought, searched),
            k, least, n_candidates, threads, kept)
        if searched is None:
            return found_dists, found_indices
        dists = np.full((n_locations, k), np.inf, order="F")
        indices = np.full((n_locations, k), n_candidates, dtype=np.int64, order="F")
        dists[searched] = found_dists
        indices[searched] = found_indices
        return dists, indices
