"""quorvane.Index: an index built once over points in any dimension and
queried many times, through libquorvane_index."""
from __future__ import annotations

import ctypes
import functools
from typing import Optional, SupportsIndex, Tuple

import numpy as np
import numpy.typing as npt

from . import _arguments, _loading
from ._library import NanPolicy, Real

_int64 = ctypes.c_int64
_int32 = ctypes.c_int32
_double = ctypes.c_double

_OK, _MEMORY = 0, 1


class _Points(ctypes.Structure):
    """quorvane_points: coordinate c of point i at coords[i * point_stride +
    c * coord_stride], strides in doubles."""
    _fields_ = [("coords", ctypes.c_void_p), ("n", _int64),
                ("point_stride", _int64), ("coord_stride", _int64)]


@functools.lru_cache(maxsize=None)
def _loaded():
    return _loading.open_index_library()


def _library():
    return _loaded()[0]


def library_path() -> str:
    """The file (or soname) of the index library, loaded now if no Index
    has been built yet; OSError if it cannot be loaded."""
    return _loaded()[1]


def _check(status):
    if status == _OK:
        return
    text = _library().quorvane_index_status_text(status).decode("utf-8", "replace")
    if status == _MEMORY:
        raise MemoryError(f"quorvane.Index: {text}")
    # The arguments were checked here, so this is a fault of the package.
    raise RuntimeError(f"quorvane.Index: the index library refused a call ({text}, status {status})")


def _layout(array):
    """float64 points as the library reads them in place, through their
    strides: any C- or F-ordered array, or a view with positive strides,
    goes without a copy; anything else is copied once, row-major."""
    strides = array.strides
    if (array.dtype != np.float64 or not array.dtype.isnative or not array.flags.aligned
            or any(s < 0 or s % 8 for s in strides)):
        # A copy even where the array is C-contiguous already: one that is not
        # aligned (a buffer unpickled from the wire) would stay as it is.
        array = np.array(array, dtype=np.float64, order="C")
        strides = array.strides
    return array, _Points(array.ctypes.data, array.shape[0], strides[0] // 8, strides[1] // 8)


def _address(array):
    return array.ctypes.data


class _Handle:
    """Owns one quorvane_index and frees it with the last reference."""

    def __init__(self, array, dim, threads):
        array, points = _layout(array)
        handle = ctypes.c_void_p()
        _check(_library().quorvane_index_build(ctypes.byref(handle), ctypes.byref(points),
                                               dim, threads))
        self.value = handle.value
        self._free = _library().quorvane_index_free

    def __del__(self):
        if getattr(self, "value", None):
            self._free(self.value)
            self.value = None


class Index:
    """An index over `points`, built once and queried any number of times:
    the k nearest, every point within a radius, every pair closer than a
    distance, exact in any number of dimensions.

    Parameters
    ----------
    points : array_like, shape (n, d)
        The indexed points, one per row, d >= 1, of real numbers (converted
        to float64; a C- or Fortran-ordered float64 array is read in place,
        without a copy). pandas frames and masked arrays work as in
        :func:`quorvane.neighbours`. The index keeps its own copy: the
        array may change afterwards.
    nan_policy : {"raise", "omit", "propagate"}, default "raise"
        What a point with a NaN coordinate does, here and in every query's
        locations: "raise" names the first such row; "omit" leaves it out
        (nobody's neighbour; as a location, an empty row); "propagate"
        keeps the library's rule. As in :func:`quorvane.neighbours`.
    workers : int, default 1
        Threads for the build (-1: every core the process may use).

    Attributes
    ----------
    n : int
        The number of points, counting those left out by "omit".
    dim : int
        Coordinates per point.
    nbytes : int
        The memory the library holds for the index, its copy of the points
        included.

    Notes
    -----
    Every distance is bit for bit the element of
    :func:`quorvane.distance_matrix` for the same two points, whatever
    `workers` is. Queries release the GIL and never change the index, so
    threads may share one. An Index pickles (Dask and multiprocessing ship
    it so) as its points, and is rebuilt on unpickling.

    Results convert to the sparse graph scikit-learn's
    ``kneighbors_graph(mode="distance")`` gives in one line each; distances
    of 0 between duplicates stay stored entries:

    >>> import numpy as np, scipy.sparse, quorvane
    >>> index = quorvane.Index([[0.0, 0.0], [0.0, 0.0], [3.0, 4.0]])
    >>> indptr, indices, distances = index.within(r=5.0, min_dist=1e-300, sort=False)
    >>> scipy.sparse.csr_array((distances, indices, indptr), shape=(index.n, index.n)).toarray()
    array([[0., 0., 5.],
           [0., 0., 5.],
           [5., 5., 0.]])
    >>> d, i = index.neighbours([[0.0, 1.0]], k=2)
    >>> graph = scipy.sparse.csr_array((d.ravel(), i.ravel(), np.arange(0, d.size + 1, d.shape[1])), shape=(len(d), index.n + 1))[:, :index.n]
    >>> graph.toarray(), graph.nnz
    (array([[1., 1., 0.]]), 2)

    The neighbour table's empty slots (index n, +inf) land in column n,
    which the slice drops. Within the set (``locations=None``) ask for
    ``min_dist`` > 0, or ``k + 1`` neighbours, to leave each point out of
    its own row as scikit-learn does; explicit zeros between duplicates
    remain (``.nnz`` counts them; ``eliminate_zeros()`` would drop them).

    Examples
    --------
    >>> import numpy as np, quorvane
    >>> points = np.array([[0, 0, 0], [1, 0, 0], [0, 2, 0], [1, 0, 0]])
    >>> index = quorvane.Index(points)
    >>> index.n, index.dim
    (4, 3)
    >>> distances, indices = index.neighbours([[0, 0, 0.5]], k=2)
    >>> indices, distances
    (array([[0, 3]]), array([[0.5       , 1.11803399]]))
    >>> index.count_within(r=1.0)
    array([3, 3, 1, 3])
    >>> index.pairs(1.0)
    (array([0, 0, 1]), array([1, 3, 3]), array([1., 1., 0.]))
    """

    n: int
    dim: int

    def __init__(self, points: npt.ArrayLike, *, nan_policy: NanPolicy = "raise",
                 workers: SupportsIndex = 1) -> None:
        self._build(points, "points", _arguments.nan_policy(nan_policy),
                    _arguments.worker_count(workers))

    def _build(self, points, name, policy, threads):
        array, marked = _arguments.points(points, name, max_count=None)
        n, dim = array.shape
        if dim < 1:
            raise ValueError(f"{name} must have at least one coordinate per point, "
                             f"got shape {array.shape}")
        kept = None
        if policy != "propagate":
            missing = _arguments.missing_rows(array)
            if missing is not None:
                if policy == "raise":
                    raise _arguments.refuse_missing(name, missing, marked)
                kept = np.flatnonzero(~missing)
                array = array[kept]
        self._set_up(array, n, dim, policy, kept, threads)

    def _set_up(self, array, n, dim, policy, kept, threads):
        self._handle = _Handle(array, dim, threads)
        self.n = n
        self.dim = dim
        self._policy = policy
        # The caller's row of each indexed point, under "omit" when some
        # were left out; the library numbers only the points it holds.
        self._kept = kept
        self._lookup = None if kept is None else np.append(kept, np.int64(n))

    @classmethod
    def _rebuilt(cls, points, n, policy, kept):
        index = cls.__new__(cls)
        index._set_up(points, n, points.shape[1], policy, kept, 1)
        return index

    def __reduce__(self):
        return (Index._rebuilt, (self._points(), self.n, self._policy, self._kept))

    def _points(self):
        held = _library().quorvane_index_size(self._handle.value)
        out = np.empty((held, self.dim))
        if held:
            _library().quorvane_index_copy_points(self._handle.value, _address(out))
        return out

    @property
    def nbytes(self) -> int:
        return int(_library().quorvane_index_bytes(self._handle.value))

    def __repr__(self) -> str:
        return f"<quorvane.Index of {self.n} points in {self.dim} dimensions>"

    # -- locations -------------------------------------------------------------

    def _locations(self, locations):
        """(points for the library or None, the caller's rows they are or
        None for all, the number of rows of the result)."""
        if locations is None:
            return None, self._kept, self.n
        array, marked = _arguments.points(locations, "locations", max_count=None)
        if array.shape[1] != self.dim:
            raise ValueError(f"locations must have the index's {self.dim} coordinates per point, "
                             f"got shape {array.shape}")
        rows, n_rows = None, array.shape[0]
        if self._policy != "propagate":
            missing = _arguments.missing_rows(array)
            if missing is not None:
                if self._policy == "raise":
                    raise _arguments.refuse_missing("locations", missing, marked)
                rows = np.flatnonzero(~missing)
                array = array[rows]
        return _layout(array), rows, n_rows

    @staticmethod
    def _pointer(sought):
        return None if sought is None else ctypes.byref(sought[1])

    def _searched(self, sought):
        """How many rows the library writes."""
        if sought is not None:
            return sought[0].shape[0]
        return self.n if self._kept is None else len(self._kept)

    def _mapped(self, indices):
        """The library's numbers as the caller's rows, in place when none
        were left out."""
        return indices if self._lookup is None else self._lookup[indices]

    # -- queries ---------------------------------------------------------------

    def neighbours(self, locations: Optional[npt.ArrayLike] = None, k: SupportsIndex = 8,
                   min_dist: Real = 0.0, *,
                   workers: SupportsIndex = 1) -> Tuple[np.ndarray, np.ndarray]:
        """The `k` nearest indexed points at distance `min_dist` or more
        from each location: ``(distances, indices)``, each of shape
        (n_locations, k), exactly as :func:`quorvane.neighbours` gives them
        (its Notes say the ranking, ties and NaN rules); an empty slot holds
        index `n` at distance +inf. `locations` None means each indexed
        point among its own candidates. In two dimensions the table equals
        :func:`quorvane.neighbours`' bit for bit.

        >>> import quorvane
        >>> quorvane.Index([[0.0], [1.0], [3.0]]).neighbours([[0.9], [5.0]], k=2)
        (array([[0.1, 0.9],
               [2. , 4. ]]), array([[1, 0],
               [2, 1]]))
        """
        k = _arguments.neighbour_count(k)
        least = _arguments.real_number(min_dist, "min_dist")
        threads = _arguments.worker_count(workers)
        sought, rows, n_rows = self._locations(locations)
        searched = self._searched(sought)
        distances = np.empty((searched, k))
        indices = np.empty((searched, k), dtype=np.int64)
        if searched:
            _check(_library().quorvane_index_neighbours(
                self._handle.value, self._pointer(sought), k, least, _address(indices),
                _address(distances), threads))
        indices = self._mapped(indices)
        if rows is None:
            return distances, indices
        all_distances = np.full((n_rows, k), np.inf)
        all_indices = np.full((n_rows, k), self.n, dtype=np.int64)
        all_distances[rows] = distances
        all_indices[rows] = indices
        return all_distances, all_indices

    def _counts(self, sought, r, least, threads):
        counts = np.empty(self._searched(sought), dtype=np.int64)
        if counts.size:
            _check(_library().quorvane_index_count_within(
                self._handle.value, self._pointer(sought), r, least, _address(counts), threads))
        return counts

    def count_within(self, locations: Optional[npt.ArrayLike] = None, *, r: Real,
                     min_dist: Real = 0.0, workers: SupportsIndex = 1) -> np.ndarray:
        """The number of indexed points j with ``min_dist <= d <= r`` for
        each location, d the distance (int64, shape (n_locations,)): the
        lengths of :meth:`within`'s rows, without listing them."""
        r = _arguments.real_number(r, "r")
        least = _arguments.real_number(min_dist, "min_dist")
        threads = _arguments.worker_count(workers)
        sought, rows, n_rows = self._locations(locations)
        counts = self._counts(sought, r, least, threads)
        if rows is None:
            return counts
        all_counts = np.zeros(n_rows, dtype=np.int64)
        all_counts[rows] = counts
        return all_counts

    def within(self, locations: Optional[npt.ArrayLike] = None, *, r: Real,
               min_dist: Real = 0.0, sort: bool = True,
               workers: SupportsIndex = 1) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Every indexed point within radius `r` of each location.

        Parameters
        ----------
        locations : array_like, shape (n_locations, d), optional
            Taken as the indexed points are; None: the indexed points, each
            among its own candidates at distance +0.0.
        r : float
            The radius: point j is in a location's row when its distance d
            has ``min_dist <= d <= r``. A NaN distance is within no radius;
            ``r = inf`` takes every distance that is not NaN.
        min_dist : float, default 0.0
            The least distance listed (inclusive); above 0 it leaves each
            point, and its duplicates, out of its own row.
        sort : bool, default True
            Each row by distance, nearest first, the higher index first
            among equal distances (the ranking of :meth:`neighbours`). False
            lists each row by increasing index, which is cheaper and is the
            canonical order of a ``scipy.sparse`` CSR matrix.
        workers : int, default 1
            The most threads the call may use (-1: every core); the result
            is the same bits for any number.

        Returns
        -------
        indptr : numpy.ndarray of int64, shape (n_locations + 1,)
        indices : numpy.ndarray of int64, shape (indptr[-1],)
        distances : numpy.ndarray of float64, shape (indptr[-1],)
            Row i is ``indices[indptr[i]:indptr[i + 1]]`` with its
            distances in the same range: the CSR layout, so
            ``scipy.sparse.csr_array((distances, indices, indptr),
            shape=(n_locations, index.n))`` is the radius graph (see the
            class's notes).

        Examples
        --------
        >>> import quorvane
        >>> index = quorvane.Index([[0, 0], [1, 0], [0, 2], [1, 0]])
        >>> index.within([[0, 0.5]], r=1.5)
        (array([0, 4]), array([0, 3, 1, 2]), array([0.5       , 1.11803399, 1.11803399, 1.5       ]))
        >>> index.within([[0, 0.5]], r=1.5, sort=False)[1]
        array([0, 1, 2, 3])
        """
        r = _arguments.real_number(r, "r")
        least = _arguments.real_number(min_dist, "min_dist")
        threads = _arguments.worker_count(workers)
        sought, rows, n_rows = self._locations(locations)
        counts = self._counts(sought, r, least, threads)
        offsets = np.zeros(counts.size + 1, dtype=np.int64)
        np.cumsum(counts, out=offsets[1:])
        total = int(offsets[-1])
        indices = np.empty(total, dtype=np.int64)
        distances = np.empty(total)
        if total:
            _check(_library().quorvane_index_within(
                self._handle.value, self._pointer(sought), r, least, 1 if sort else 0,
                _address(offsets), _address(indices), _address(distances), threads))
        indices = self._mapped(indices)
        if rows is not None:
            all_counts = np.zeros(n_rows, dtype=np.int64)
            all_counts[rows] = counts
            offsets = np.zeros(n_rows + 1, dtype=np.int64)
            np.cumsum(all_counts, out=offsets[1:])
        return offsets, indices, distances

    def pairs(self, r: Real, *, min_dist: Real = 0.0,
              workers: SupportsIndex = 1) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Every pair of indexed points i < j with ``min_dist <= d <= r``, d
        their distance: ``(i, j, distances)``, three arrays of one length,
        in increasing (i, j). A NaN distance pairs nothing; ``r = inf``
        takes every pair whose distance is not NaN.

        >>> import quorvane
        >>> quorvane.Index([[0.0], [2.0], [1.0], [1.0]]).pairs(1.0, min_dist=0.5)
        (array([0, 0, 1, 1]), array([2, 3, 2, 3]), array([1., 1., 1., 1.]))
        """
        r = _arguments.real_number(r, "r")
        least = _arguments.real_number(min_dist, "min_dist")
        threads = _arguments.worker_count(workers)
        library, handle = _library(), self._handle.value
        counts = np.empty(self._searched(None), dtype=np.int64)
        if counts.size:
            _check(library.quorvane_index_count_pairs(handle, r, least, _address(counts), threads))
        offsets = np.zeros(counts.size + 1, dtype=np.int64)
        np.cumsum(counts, out=offsets[1:])
        total = int(offsets[-1])
        first = np.empty(total, dtype=np.int64)
        second = np.empty(total, dtype=np.int64)
        distances = np.empty(total)
        if total:
            _check(library.quorvane_index_pairs(handle, r, least, _address(offsets),
                                                _address(first), _address(second),
                                                _address(distances), threads))
        return self._mapped(first), self._mapped(second), distances


def neighbours_in_any_dimension(candidates, locations, k, min_dist, nan_policy, workers):
    """quorvane.neighbours for points that are not in the plane: one Index
    built for the call, its messages naming the arguments of that call."""
    index = Index.__new__(Index)
    index._build(candidates, "candidates", nan_policy, _arguments.worker_count(workers))
    return index.neighbours(locations, k, min_dist, workers=workers)


def within(candidates: npt.ArrayLike, locations: Optional[npt.ArrayLike] = None, *, r: Real,
           min_dist: Real = 0.0, sort: bool = True, nan_policy: NanPolicy = "raise",
           workers: SupportsIndex = 1) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Every candidate within radius `r` of each location, in one call:
    ``Index(candidates, nan_policy=...).within(locations, r=r, ...)``, which
    says the rest. Build an :class:`Index` instead to query the same
    candidates more than once.

    >>> import quorvane
    >>> quorvane.within([[0, 0], [3, 4], [1, 1]], [[0, 1]], r=1.0)
    (array([0, 2]), array([2, 0]), array([1., 1.]))
    """
    return Index(candidates, nan_policy=nan_policy, workers=workers).within(
        locations, r=r, min_dist=min_dist, sort=sort, workers=workers)


def pairs(points: npt.ArrayLike, r: Real, *, min_dist: Real = 0.0,
          nan_policy: NanPolicy = "raise",
          workers: SupportsIndex = 1) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Every pair i < j of `points` at distance d with ``min_dist <= d <=
    r``, in increasing (i, j), in one call: ``Index(points,
    nan_policy=...).pairs(r, ...)``, which says the rest.

    >>> import quorvane
    >>> quorvane.pairs([[0, 0, 0], [0, 0, 1], [5, 5, 5]], 1.0)
    (array([0]), array([1]), array([1.]))
    """
    return Index(points, nan_policy=nan_policy, workers=workers).pairs(
        r, min_dist=min_dist, workers=workers)
