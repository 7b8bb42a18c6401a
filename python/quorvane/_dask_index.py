"""Radius queries and pairs of quorvane.Index on Dask arrays, bit for bit
the one call's result: imported into quorvane.dask.

- :func:`within`: the candidates' Index reaches every worker once (pickled,
  so rebuilt there); each chunk of locations is one query of it.
- :func:`pairs`: the points are cut along one coordinate into strips of
  about the same number of points. A strip's points are paired with the
  points of its strip and those within the radius of its bounds (the halo);
  it reports the pairs whose first point it owns, so each pair comes once,
  and the pieces go back to the row chunks of their first points in the
  one call's order.

Why a halo of the radius is enough: the distance of two points is at least
|x_i - x_j| rounded, for x any one coordinate (the sum of rounded squares
is at least the rounded square of that coordinate's difference, and the
correctly rounded root of a rounded square of a double is its magnitude
unless the square underflows). So a point j of a pair within r of a point
of the strip [lo, hi) has lo - x_j <= r and x_j - hi <= r, rounded, which
is the halo's test. Below 1e-150 the squares may underflow, so the halo is
never narrower than that.
"""
from __future__ import annotations

import math
import operator
import uuid
from typing import Optional, SupportsIndex, Tuple, Union

import dask
import dask.array as da
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph
import numpy as np
import numpy.typing as npt

from . import _arguments
from ._index import Index
from ._library import NanPolicy, Real

__all__ = ["within", "pairs"]

#: About this many points make one strip of :func:`pairs`.
DEFAULT_POINTS_PER_STRIP = 2**19

# Points per chunk in the sample that places the strip boundaries.
_SAMPLE_PER_CHUNK = 2048

# The narrowest halo: below it the square of a coordinate's difference may
# underflow and no longer bound the distance.
_LEAST_HALO = 1e-150


def _chunked(value, name):
    from .dask import _row_chunked
    array = _row_chunked(value, name)
    if array.shape[1] < 1:
        raise ValueError(f"{name} must have at least one coordinate per point, "
                         f"got shape {array.shape}")
    return array


def _starts(chunks):
    return np.concatenate([[0], np.cumsum(chunks)]).astype(np.int64)


def _float_chunk(block, name, nan_policy, first_row):
    """A chunk as float64 (masked and NA coordinates as NaN), refused under
    "raise" with the row counted in the whole array."""
    array, marked = _arguments.points(block, name, max_count=None)
    array = np.asarray(array, dtype=np.float64)
    if nan_policy == "raise":
        missing = _arguments.missing_rows(array)
        if missing is not None:
            raise _arguments.refuse_missing(name, missing, marked, first_row)
    return array


def _pieces(calls, parts, dependencies, row_chunks, dtypes):
    """One array per part of the tuples that tasks (calls, c) give."""
    token = tokenize(calls)
    arrays = []
    for p, dtype in enumerate(dtypes):
        name = f"{calls}-{p}-{token}"
        graph = {(name, c): (operator.getitem, (calls, c), p) for c in range(len(row_chunks))}
        layers = HighLevelGraph.from_collections(name, graph, dependencies=dependencies)
        chunks = (row_chunks,) if p in parts else ((math.nan,) * len(row_chunks),)
        arrays.append(da.Array(layers, name, chunks=chunks, dtype=dtype))
    return arrays


# --- within -----------------------------------------------------------------------

def _index_task(index):
    """The index as one Delayed object held once in the graph: graph data,
    which the scheduler can send again to any worker, so that losing the
    worker that holds it does not end the job (quorvane.dask's
    _candidates_task says the same of the candidates)."""
    return dask.delayed(index, name="quorvane-index-" + uuid.uuid4().hex)


def _within_chunk(index, block, first_row, r, min_dist, sort, nan_policy):
    locations = _float_chunk(block, "locations", nan_policy, first_row)
    indptr, indices, distances = index.within(locations, r=r, min_dist=min_dist, sort=sort)
    return np.diff(indptr), indices, distances


def _running_totals(results):
    """The number of entries before each chunk's rows."""
    return np.concatenate([[0], np.cumsum([len(result[1]) for result in results])]).astype(np.int64)


def _offsets(result, totals, c):
    ends = totals[c] + np.cumsum(result[0], dtype=np.int64)
    return np.concatenate([[np.int64(0)], ends]) if c == 0 else ends


def within(candidates: Union[npt.ArrayLike, Index], locations: npt.ArrayLike, *, r: Real,
           min_dist: Real = 0.0, sort: bool = True,
           nan_policy: NanPolicy = "raise") -> Tuple[da.Array, da.Array, da.Array]:
    """Every candidate within radius `r` of each location, as three Dask
    arrays: bit for bit ``quorvane.within(candidates, locations, r=r, ...)``.

    Parameters
    ----------
    candidates : array_like or quorvane.Index, shape (n, d)
        The candidates, indexed once here (a Dask array is computed first),
        or an Index built already. The index is held once in the graph,
        so each worker fetches it at most once and the loss of a worker
        costs no more than its tasks.
    locations : dask.array.Array or array_like, shape (n_locations, d)
        Chunked by rows; each chunk is one query of the index.
    r, min_dist, sort, nan_policy
        As in :meth:`quorvane.Index.within` and :class:`quorvane.Index`
        (`nan_policy` is the index's when an Index is given).

    Returns
    -------
    indptr : dask.array.Array of int64, shape (n_locations + 1,)
    indices : dask.array.Array of int64, shape (nan,)
    distances : dask.array.Array of float64, shape (nan,)
        The CSR layout of :meth:`quorvane.Index.within`; `indices` and
        `distances` have one chunk (of unknown length) per chunk of
        locations. Compute the three together (``dask.compute``) so that
        each chunk's query runs once.

    Examples
    --------
    >>> import numpy as np, dask, dask.array as da, quorvane, quorvane.dask
    >>> candidates = np.random.default_rng(0).random((1000, 3))
    >>> locations = da.from_array(np.random.default_rng(1).random((100, 3)), chunks=(30, 3))
    >>> lazy = quorvane.dask.within(candidates, locations, r=0.1)
    >>> got = dask.compute(*lazy)
    >>> expected = quorvane.within(candidates, locations.compute(), r=0.1)
    >>> all((g == e).all() for g, e in zip(got, expected))
    True
    """
    r = _arguments.real_number(r, "r")
    least = _arguments.real_number(min_dist, "min_dist")
    if isinstance(candidates, Index):
        index = candidates
    else:
        policy = _arguments.nan_policy(nan_policy)
        if isinstance(candidates, da.Array):
            candidates = candidates.compute()
        index = Index(candidates, nan_policy=policy)
    policy = index._policy
    locations = _chunked(locations, "locations")
    if locations.shape[1] != index.dim:
        raise ValueError(f"locations must have the index's {index.dim} coordinates per point, "
                         f"got shape {locations.shape}")
    held = _index_task(index)
    starts = _starts(locations.chunks[0])
    calls = "quorvane-within-" + tokenize(held.key, locations, r, least, sort, policy)
    graph = {(calls, c): (_within_chunk, held.key, (locations.name, c, 0), int(starts[c]), r,
                          least, bool(sort), policy)
             for c in range(len(locations.chunks[0]))}
    n_chunks = len(locations.chunks[0])
    totals = calls + "-totals"
    graph[totals] = (_running_totals, [(calls, c) for c in range(n_chunks)])
    offsets = calls + "-indptr"
    for c in range(n_chunks):
        graph[(offsets, c)] = (_offsets, (calls, c), totals, c)
    layers = HighLevelGraph.from_collections(calls, graph, dependencies=[locations, held])
    calls_array = da.Array(layers, calls, chunks=((1,) * n_chunks,), dtype=object)
    _, indices, distances = _pieces(calls, set(), [calls_array], locations.chunks[0],
                                    (np.int64, np.int64, np.float64))
    # Chunk c of indptr: its rows' ends, and before the first row the 0.
    indptr_chunks = (locations.chunks[0][0] + 1,) + tuple(locations.chunks[0][1:])
    indptr = da.Array(layers, offsets, chunks=(indptr_chunks,), dtype=np.int64)
    return indptr, indices, distances


# --- pairs ------------------------------------------------------------------------

def _sample(block, first_row, nan_policy):
    points = _float_chunk(block, "points", nan_policy, first_row)
    step = max(1, len(points) // _SAMPLE_PER_CHUNK)
    return points[::step]


def _plan(strips, r, *samples):
    """(axis, cuts): strip s holds the points whose coordinate `axis` lies
    in [cuts[s - 1], cuts[s]), the first and last unbounded outwards. One
    strip when the radius is not finite (every pair may count) or nothing
    in the sample is."""
    sample = np.concatenate(samples) if samples else np.empty((0, 1))
    if strips <= 1 or not math.isfinite(r) or sample.size == 0:
        return 0, np.empty(0)
    spreads = []
    for column in sample.T:
        finite = column[np.isfinite(column)]
        spreads.append(np.ptp(finite) if finite.size else -1.0)
    axis = int(np.argmax(spreads))
    values = np.sort(sample[:, axis][np.isfinite(sample[:, axis])])
    if values.size == 0:
        return 0, np.empty(0)
    cuts = values[(np.arange(1, strips) * values.size) // strips]
    return axis, cuts


def _split(plan, strips, block, first_row, r):
    """For each strip, the (rows in the whole array, points, owned) of this
    chunk that its pairs need. Points with a NaN coordinate pair with
    nothing and go nowhere."""
    axis, cuts = plan
    points = np.asarray(_arguments.points(block, "points", max_count=None)[0], dtype=np.float64)
    rows = np.arange(first_row, first_row + len(points), dtype=np.int64)
    usable = ~np.isnan(points).any(axis=1)
    points, rows = points[usable], rows[usable]
    x = points[:, axis]
    owner = np.searchsorted(cuts, x, side="right")
    halo = max(r, _LEAST_HALO)
    pieces = []
    with np.errstate(invalid="ignore"):
        for s in range(len(cuts) + 1):
            owned = owner == s
            near = ~owned
            if s > 0:
                near &= (x - cuts[s - 1]) >= -halo
            if s < len(cuts):
                near &= (x - cuts[s]) <= halo
            taken = owned | near
            pieces.append((rows[taken], points[taken], owned[taken]))
    # Strips the plan left empty (one strip for an infinite radius).
    nothing = (rows[:0], points[:0], np.zeros(0, dtype=bool))
    return pieces + [nothing] * (strips - len(pieces))


def _strip_pairs(r, min_dist, chunk_starts, dim, *pieces):
    """The pairs whose first point the strip owns, split by the row chunk
    of that first point."""
    rows = np.concatenate([p[0] for p in pieces])
    points = np.concatenate([p[1] for p in pieces]).reshape(-1, dim)
    owned = np.concatenate([p[2] for p in pieces])
    first, second, distances = Index(points, nan_policy="propagate").pairs(r, min_dist=min_dist)
    mine = owned[first]
    first, second, distances = rows[first[mine]], rows[second[mine]], distances[mine]
    bounds = np.searchsorted(first, chunk_starts)
    return [(first[lo:hi], second[lo:hi], distances[lo:hi])
            for lo, hi in zip(bounds[:-1], bounds[1:])]


def _chunk_pairs(*pieces):
    """A row chunk's pairs from every strip, in increasing (first, second):
    a first point's pairs all come from its strip, already in order."""
    first = np.concatenate([p[0] for p in pieces])
    order = np.argsort(first, kind="stable")
    return (first[order], np.concatenate([p[1] for p in pieces])[order],
            np.concatenate([p[2] for p in pieces])[order])


def pairs(points: npt.ArrayLike, r: Real, *, min_dist: Real = 0.0, nan_policy: NanPolicy = "raise",
          points_per_strip: Optional[SupportsIndex] = None) -> Tuple[da.Array, da.Array, da.Array]:
    """Every pair i < j of `points` with ``min_dist <= d <= r``, as three
    Dask arrays: bit for bit ``quorvane.pairs(points, r, ...)``, in its
    order.

    Parameters
    ----------
    points : dask.array.Array or array_like, shape (n, d)
        Chunked by rows.
    r, min_dist, nan_policy
        As in :func:`quorvane.pairs` ("raise" names a row of the whole
        array, from the first chunk found to hold one).
    points_per_strip : int, optional
        About how many points one strip holds (default 2**19): each strip
        is one call over its points and its halo.

    Returns
    -------
    i, j : dask.array.Array of int64, shape (nan,)
    distances : dask.array.Array of float64, shape (nan,)
        One chunk per chunk of `points`: the pairs whose first point lies
        in it. Compute the three together (``dask.compute``).

    Examples
    --------
    >>> import numpy as np, dask, dask.array as da, quorvane, quorvane.dask
    >>> points = np.random.default_rng(0).random((2000, 2))
    >>> lazy = quorvane.dask.pairs(da.from_array(points, chunks=(500, 2)), 0.01,
    ...                            points_per_strip=400)
    >>> got = dask.compute(*lazy)
    >>> all((g == e).all() for g, e in zip(got, quorvane.pairs(points, 0.01)))
    True
    """
    r = _arguments.real_number(r, "r")
    least = _arguments.real_number(min_dist, "min_dist")
    policy = _arguments.nan_policy(nan_policy)
    if points_per_strip is None:
        points_per_strip = DEFAULT_POINTS_PER_STRIP
    elif isinstance(points_per_strip, bool) or not isinstance(points_per_strip, int) \
            or points_per_strip < 1:
        raise ValueError(f"points_per_strip must be a positive integer, got {points_per_strip!r}")
    points = _chunked(points, "points")
    n, dim = points.shape
    row_chunks = points.chunks[0]
    n_chunks = len(row_chunks)
    starts = _starts(row_chunks)
    strips = max(1, -(-n // points_per_strip))
    token = tokenize(points, r, least, policy, points_per_strip)
    name = lambda part: f"quorvane-pairs-{part}-{token}"
    blocks = [(points.name, c, 0) for c in range(n_chunks)]
    graph = {}
    for c in range(n_chunks):
        graph[(name("sample"), c)] = (_sample, blocks[c], int(starts[c]), policy)
    graph[name("plan")] = (_plan, strips, r, *[(name("sample"), c) for c in range(n_chunks)])
    for c in range(n_chunks):
        graph[(name("split"), c)] = (_split, name("plan"), strips, blocks[c],
                                    int(starts[c]), r)
        for s in range(strips):
            graph[(name("share"), c, s)] = (operator.getitem, (name("split"), c), s)
    for s in range(strips):
        graph[(name("strip"), s)] = (_strip_pairs, r, least, starts, dim,
                                     *[(name("share"), c, s) for c in range(n_chunks)])
        for c in range(n_chunks):
            graph[(name("piece"), s, c)] = (operator.getitem, (name("strip"), s), c)
    calls = name("chunk")
    for c in range(n_chunks):
        graph[(calls, c)] = (_chunk_pairs, *[(name("piece"), s, c) for s in range(strips)])
    layers = HighLevelGraph.from_collections(calls, graph, dependencies=[points])
    calls_array = da.Array(layers, calls, chunks=((1,) * n_chunks,), dtype=object)
    return tuple(_pieces(calls, set(), [calls_array], row_chunks,
                         (np.int64, np.int64, np.float64)))
