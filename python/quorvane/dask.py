"""Neighbour tables and distance matrices of quorvane on Dask arrays.

Every result is bit for bit what one call of :func:`quorvane.neighbours` or
:func:`quorvane.distance_matrix` gives on the whole arrays: each piece of
work is one call of the package on a part of the data, and the parts are
chosen so that no row can tell the difference.

- :func:`neighbours` with locations of their own: one call per chunk of the
  locations, each against every candidate; the candidates reach each worker
  once.
- :func:`neighbours` within one set: the plane is cut into tiles holding
  about the same number of points; each tile's points are looked up among
  the points in the tile's box widened by a halo (and every point with a
  non-finite coordinate), and a row is kept only when nothing outside the
  halo could enter it. The few rows that could are computed again against
  every point. :func:`neighbours_by_tile` gives the same rows in output
  chunks that are the tiles, with their row numbers, so that no row moves
  from its tile's worker to the chunk of its row.
- :func:`distance_matrix`: one call per block of the matrix, so that a
  reduction over the matrix (a variogram's bins, a count below a radius)
  holds a few blocks at a time, never the whole matrix. Blocks, and the
  chunks of the tables, stay within Dask's ``array.chunk-size`` setting
  whatever the input's chunks.

The functions build graphs and compute nothing; run them with any Dask
scheduler, threads, processes or a ``distributed`` cluster. The calls of the
library release the GIL, so threads of one process work in parallel too.

This module needs Dask (Debian: ``python3-dask``; ``python3-distributed``
for clusters); the rest of the package works without it.
"""
from __future__ import annotations

import math
import operator
from typing import Optional, Tuple, Union

try:
    import dask
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph
    from dask.utils import parse_bytes
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError(
        "quorvane.dask needs Dask, which is not installed: install it with "
        "`apt-get install python3-dask python3-distributed` (Debian) or "
        "`pip install 'dask[array]' distributed`; the rest of quorvane works without it"
    ) from error

import numpy as np
import numpy.typing as npt

import quorvane
from . import _arguments
from ._library import NanPolicy, Real

__all__ = ["neighbours", "neighbours_by_tile", "distance_matrix", "within", "pairs"]

#: About this many points make one tile of the within-set search.
DEFAULT_POINTS_PER_TILE = 2**19

# A tile's row is kept by the rule of parallel/settled_rows.h, which states
# it with its argument (and HACKING.md, "When a tile's row is settled"): full,
# no NaN, its last distance below safe_gap. The halo follows that file's
# estimated_halo: this many times the radius that holds k points at the
# tile's density (halo_factor there). The retries differ, a choice of cost
# and not of bits: a row that fails here is computed against every point.
_HALO_FACTOR = 2.0

# Points per chunk that go into the sample which places the tile boundaries.
_SAMPLE_PER_CHUNK = 2048


# --- the package underneath -----------------------------------------------------

def _package_neighbours(candidates, locations, k, min_dist, nan_policy):
    """One call of quorvane.neighbours. "raise" is checked by this module
    beforehand, with row numbers of the whole array, so the call itself
    propagates."""
    return quorvane.neighbours(candidates, locations, k=k, min_dist=min_dist,
                               nan_policy="propagate" if nan_policy == "raise" else nan_policy)


def _refuse_nan(points, name, first_row):
    """The "raise" policy, with the row counted in the whole array."""
    rows = np.flatnonzero(np.isnan(points).any(axis=1))
    if rows.size:
        raise _nan_error(name, first_row + int(rows[0]))


def _nan_error(name, row):
    return ValueError(
        f"row {row} of {name} holds a NaN coordinate; pass nan_policy=\"omit\" to leave points "
        f"with NaN coordinates out (a location among them gets an empty row), or "
        f"nan_policy=\"propagate\" to rank NaN distances by the library's own rule")


# --- arguments ------------------------------------------------------------------

def _row_chunked(value, name, dim=None):
    """`value` as a Dask array of shape (n, d) whose chunks split the rows
    only: each chunk is one call, which needs whole points."""
    array = value if isinstance(value, da.Array) else da.asarray(value)
    if array.ndim != 2:
        raise ValueError(f"{name} must be a 2-D array of points of shape (n, d), "
                         f"got {array.ndim}-D with shape {array.shape}")
    if any(math.isnan(c) for c in array.chunks[0]):
        raise ValueError(f"{name} has chunks of unknown size; call {name}.compute_chunk_sizes() first")
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers (floating point, integer or bool), "
                        f"not {array.dtype}")
    if dim is not None and array.shape[1] != dim:
        raise ValueError(f"{name} must be points in the plane, shape (n, 2), got shape {array.shape}")
    if array.shape[0] > _arguments.MAX_COUNT:
        raise _arguments.too_many(array.shape[0], name, "points")
    if len(array.chunks[1]) > 1:
        array = array.rechunk({1: -1})
    return array


#: A size in bytes: a number, or a string such as "128MiB".
Bytes = Union[int, str]


def _block_limit(block_bytes):
    """The most bytes one output block may take: `block_bytes`, or Dask's
    ``array.chunk-size`` setting."""
    given = dask.config.get("array.chunk-size") if block_bytes is None else block_bytes
    limit = parse_bytes(given) if isinstance(given, str) else operator.index(given)
    if limit < 8:
        raise ValueError(f"block_bytes must be at least 8 (one distance), got {given!r}")
    return limit


def _split_rows(array, most):
    """`array` with every row chunk larger than `most` split into even parts
    of at most `most` rows; smaller chunks stay as they are, so a rechunk
    only slices."""
    if max(array.chunks[0], default=0) <= most:
        return array
    rows = []
    for size in array.chunks[0]:
        parts = max(1, -(-size // most))
        rows.extend(size // parts + (1 if i < size % parts else 0) for i in range(parts))
    return array.rechunk({0: tuple(rows)})


def _chunk_starts(chunks):
    return np.concatenate([[0], np.cumsum(chunks)]).astype(np.int64)


def _as_float_points(block, name="points"):
    """A chunk as float64, converted as the package converts its arguments:
    masked and NA coordinates become NaN."""
    return np.asarray(_arguments.points(block, name)[0], dtype=np.float64)


# --- neighbours, locations of their own -----------------------------------------

def _prepared_candidates(candidates, nan_policy):
    points = _as_float_points(_arguments.plane_points(candidates, "candidates")[0])
    if nan_policy == "raise":
        _refuse_nan(points, "candidates", 0)
    return points


def _cross_chunk(candidates, locations, k, min_dist, nan_policy, first_row):
    locations = _as_float_points(locations, "locations")
    if nan_policy == "raise":
        _refuse_nan(locations, "locations", first_row)
    return _package_neighbours(candidates, locations, k, min_dist, nan_policy)


def _candidates_task(candidates, nan_policy):
    """The candidates, checked and as float64, as one Delayed object: the
    array held once in the graph, or one chunk of a Dask array.

    Graph data, not a future scattered to a cluster: a scattered array
    lives only on the workers that hold it, so losing the one that does
    ends the job, while the scheduler can compute graph data again on any
    worker. Each worker still fetches it at most once."""
    if isinstance(candidates, da.Array):
        candidates = _row_chunked(candidates, "candidates", dim=2)
        whole = candidates.rechunk({0: -1, 1: -1}).to_delayed().ravel()[0]
        name = "quorvane-candidates-" + tokenize(whole, nan_policy)
        return dask.delayed(_prepared_candidates, pure=True)(whole, nan_policy, dask_key_name=name)
    points = _prepared_candidates(candidates, nan_policy)
    return dask.delayed(points, name="quorvane-candidates-" + tokenize(points))


def _neighbours_cross(candidates, locations, k, min_dist, nan_policy, limit):
    locations = _split_rows(_row_chunked(locations, "locations", dim=2), max(1, limit // (8 * k)))
    candidates = _candidates_task(candidates, nan_policy)
    starts = _chunk_starts(locations.chunks[0])
    token = tokenize(candidates.key, locations, k, min_dist, nan_policy)
    calls = "quorvane-neighbours-" + token
    graph = {(calls, i): (_cross_chunk, candidates.key, (locations.name, i, 0), k, min_dist,
                          nan_policy, int(starts[i]))
             for i in range(len(locations.chunks[0]))}
    layers = HighLevelGraph.from_collections(calls, graph, dependencies=[locations, candidates])
    return _split_pairs(calls, layers, locations.chunks[0], k)


def _split_pairs(calls, graph, row_chunks, k):
    """Two arrays, distances and indices, from tasks (calls, i) that each
    yield the pair for row chunk i."""
    arrays = []
    for part, (kind, dtype) in enumerate([("distances", np.float64), ("indices", np.int64)]):
        name = f"{calls}-{kind}"
        layer = {(name, i, 0): (operator.getitem, (calls, i), part) for i in range(len(row_chunks))}
        layers = HighLevelGraph({**graph.layers, name: layer},
                                {**graph.dependencies, name: {calls}})
        arrays.append(da.Array(layers, name, (tuple(row_chunks), (k,)), dtype=dtype))
    return tuple(arrays)


# --- neighbours within one set -------------------------------------------------

def _chunk_summary(points, first_row, nan_policy):
    """What the tile boundaries need from one chunk: its finite points'
    bounding box and an even sample of them."""
    points = _as_float_points(points)
    finite_rows = np.isfinite(points).all(axis=1)
    nan_row, finite = None, points
    if not finite_rows.all():  # the usual chunk needs neither pass
        nan_rows = np.flatnonzero(np.isnan(points).any(axis=1))
        nan_row = first_row + int(nan_rows[0]) if nan_rows.size else None
        finite = points[finite_rows]
    step = max(1, -(-len(finite) // _SAMPLE_PER_CHUNK))
    box = (finite.min(axis=0), finite.max(axis=0)) if len(finite) else None
    return len(finite), box, finite[::step], nan_row


class _Tiling:
    """Strips along x cut at quantiles of a sample, each strip cut along y at
    the quantiles of its own part of the sample, so that tiles hold about the
    same number of points whatever the density."""

    def __init__(self, summaries, n_points, strips, rows, k, min_dist):
        n_finite = sum(s[0] for s in summaries)
        boxes = [s[1] for s in summaries if s[1] is not None]
        self.strips, self.rows = strips, rows
        if not boxes:
            self.low = self.high = np.zeros(2)
        else:
            self.low = np.min([b[0] for b in boxes], axis=0)
            self.high = np.max([b[1] for b in boxes], axis=0)
        sample = np.concatenate([s[2] for s in summaries]) if boxes else np.zeros((0, 2))
        sample = sample[np.argsort(sample[:, 0], kind="stable")]
        self.x_cuts = _quantile_cuts(sample[:, 0], strips, self.high[0])
        strip_of = np.searchsorted(self.x_cuts, sample[:, 0], side="right")
        self.y_cuts = np.array([_quantile_cuts(np.sort(sample[strip_of == s, 1]), rows, self.high[1])
                                for s in range(strips)]).reshape(strips, rows - 1)
        x_edges = np.concatenate([[self.low[0]], self.x_cuts, [self.high[0]]])
        y_edges = np.concatenate([np.full((strips, 1), self.low[1]), self.y_cuts,
                                  np.full((strips, 1), self.high[1])], axis=1)
        tiles = strips * rows
        self.boxes = np.empty((tiles, 4))  # x0, x1, y0, y1 of each tile
        for s in range(strips):
            for r in range(rows):
                self.boxes[s * rows + r] = (x_edges[s], x_edges[s + 1], y_edges[s, r], y_edges[s, r + 1])
        # The halo (estimated_halo of parallel/settled_rows.h): the radius
        # that holds k points at the tile's mean density, spread over its
        # area, or along its longer side when the points lie on a line;
        # widened, plus min_dist, inside which no neighbour lies. A tile
        # without extent takes the halo of every finite point's box, as
        # there; when that has none either (one repeated point, which the
        # parallel library leaves to one call), the smallest halo that moves
        # the edges, so that rows at distance 0 can be settled.
        with np.errstate(all="ignore"):
            width = self.boxes[:, 1] - self.boxes[:, 0]
            height = self.boxes[:, 3] - self.boxes[:, 2]
            per_tile = max(n_finite, 1) / tiles
            halo = _estimated_halo(width, height, per_tile, k)
            even = _estimated_halo(*(self.high - self.low), max(n_finite, 1), k)
            halo = np.where(halo > 0, halo, even)
            if math.isfinite(min_dist) and min_dist > 0:
                halo = halo + min_dist
            magnitude = np.max(np.abs(np.concatenate([self.low, self.high])))
            halo = np.where(halo > 0, halo, 4 * np.spacing(magnitude))
            # Edges beyond the largest double are infinite: the reach is then
            # unbounded on that side, and so is the bound of safe_gap.
            self.reach = np.column_stack([self.boxes[:, 0] - halo, self.boxes[:, 1] + halo,
                                          self.boxes[:, 2] - halo, self.boxes[:, 3] + halo])

    def tile_of(self, points):
        """Each finite point's tile; -1 for a point with a non-finite coordinate."""
        finite = np.isfinite(points).all(axis=1)
        strip = np.searchsorted(self.x_cuts, points[:, 0], side="right")
        tile = np.full(len(points), -1, dtype=np.int64)
        for s in np.unique(strip[finite]):
            here = finite & (strip == s)
            tile[here] = s * self.rows + np.searchsorted(self.y_cuts[s], points[here, 1], side="right")
        return tile

    def safe_gap(self, points, tile):
        """A lower bound, rounded the way the library rounds, of the
        distance the library computes between each point of the tile and any
        point outside the tile's reach.

        For such a point q beyond the left edge x0, the exact difference
        p.x - q.x exceeds p.x - x0, so its rounding is at least the rounding
        of p.x - x0; squaring, adding a non-negative square and taking the
        square root are monotone in rounding to nearest, so the library's
        distance is at least sqrt(g * g) with g = p.x - x0 as rounded here.
        The same holds for every edge, and the smallest edge bounds all."""
        x0, x1, y0, y1 = self.reach[tile]
        x, y = points[:, 0], points[:, 1]
        with np.errstate(all="ignore"):
            gap = np.minimum(np.minimum(x - x0, x1 - x), np.minimum(y - y0, y1 - y))
            gap = np.maximum(gap, 0.0)
            return np.sqrt(gap * gap)


def _estimated_halo(width, height, count, k):
    """estimated_halo of parallel/settled_rows.h for boxes of these sides
    holding `count` points: by area, or by length for a line."""
    spread = np.sqrt(k / (math.pi * count)) * np.sqrt(width) * np.sqrt(height)
    along = k * np.maximum(width, height) / (2 * count)
    return _HALO_FACTOR * np.fmax(spread, along)  # fmax: inf * 0 is NaN


def _quantile_cuts(sorted_values, parts, fallback):
    """parts - 1 cuts at even ranks of sorted_values (fallback if none)."""
    if parts == 1:
        return np.empty(0)
    if len(sorted_values) == 0:
        return np.full(parts - 1, fallback)
    ranks = (np.arange(1, parts) * len(sorted_values)) // parts
    return sorted_values[np.minimum(ranks, len(sorted_values) - 1)]


def _plan(n_points, strips, rows, k, min_dist, nan_policy, *summaries):
    nan_rows = [s[3] for s in summaries if s[3] is not None]
    if nan_policy == "raise" and nan_rows:
        raise _nan_error("candidates", min(nan_rows))
    return _Tiling(summaries, n_points, strips, rows, k, min_dist)


def _share(split, tile):
    return split[0][tile]


def _piece(tile_rows, chunk):
    return tile_rows[0][chunk]


def _chunk_split(tiling, points, first_row):
    """This chunk's share of each tile's candidates: the points within the
    tile's reach and every point with a non-finite coordinate, with their
    row numbers, in increasing order. Also the rows of this chunk's
    non-finite points, whose rows depend on every point."""
    points = _as_float_points(points)
    x, y = points[:, 0], points[:, 1]
    non_finite = np.flatnonzero(~np.isfinite(points).all(axis=1))
    shares = []
    # A strip's tiles share their x cuts: one pass over the chunk finds the
    # points within the x reach of any of them, and each tile tests only
    # those, rather than every tile testing every point.
    for strip in range(tiling.strips):
        tiles = range(strip * tiling.rows, (strip + 1) * tiling.rows)
        x0 = tiling.reach[tiles.start:tiles.stop, 0].min()
        x1 = tiling.reach[tiles.start:tiles.stop, 1].max()
        near = np.flatnonzero((x >= x0) & (x <= x1))
        near_x, near_y = x[near], y[near]
        for tile in tiles:
            tx0, tx1, ty0, ty1 = tiling.reach[tile]
            take = near[(near_x >= tx0) & (near_x <= tx1) & (near_y >= ty0) & (near_y <= ty1)]
            if len(non_finite):
                take = np.union1d(take, non_finite)
            shares.append((take + first_row, points[take]))
    return shares, non_finite + first_row


def _tile_rows(tiling, tile, k, min_dist, nan_policy, n_points, chunk_starts, *shares):
    """The rows of the tile's own points, from one call against the tile's
    candidates, split by output chunk; and the rows that could not be
    verified, to be computed against every point."""
    ids = np.concatenate([s[0] for s in shares])
    candidates = np.concatenate([s[1] for s in shares]) if shares else np.zeros((0, 2))
    own = tiling.tile_of(candidates) == tile
    locations = candidates[own]
    location_ids = ids[own]
    if len(locations) == 0:
        return [None] * (len(chunk_starts) - 1), np.empty(0, dtype=np.int64)
    # The within-set call over the tile's candidates gives each finite point
    # the row a cross-mode call would, and the library searches one set
    # faster than two; the rows of the halo's points are dropped.
    distances, local = _package_neighbours(candidates, None, k, min_dist, nan_policy)
    distances, local = distances[own], local[own]
    # Local numbers back to rows by a lookup; the local empty slot, the
    # local count, becomes the whole set's.
    lookup = np.append(ids, n_points)
    indices = lookup[local]
    # A row is final when every slot holds a candidate, none at NaN (a NaN
    # candidate near the end of the order would still be in the row), and
    # its last distance is below anything outside the reach.
    full = (local != len(candidates)).all(axis=1)
    final = full & ~np.isnan(distances).any(axis=1)
    final &= distances[:, -1] < tiling.safe_gap(locations, tile)
    pieces = _by_chunk(chunk_starts, location_ids[final], distances[final], indices[final])
    return pieces, location_ids[~final]


def _anything_to_redo(unsettled_lists, non_finite_lists):
    return any(len(rows) for rows in unsettled_lists) or any(len(rows) for rows in non_finite_lists)


def _if_needed(needed, chunk):
    return chunk if needed else np.empty((0, 2))


def _redone_rows(k, min_dist, nan_policy, chunk_starts, redo_lists, non_finite_lists, *chunks):
    """The rows the tiles could not settle, against every point in order:
    finite points by one cross-mode call, which gives a finite point the
    within-set row, and non-finite points by the within-set call, since
    their distance to themselves differs between the two (+0.0 within one
    set, NaN across)."""
    redo = np.sort(np.concatenate(redo_lists)) if redo_lists else np.empty(0, dtype=np.int64)
    non_finite = np.concatenate(non_finite_lists)
    n_chunks = len(chunk_starts) - 1
    if len(redo) == 0 and len(non_finite) == 0:
        return [None] * n_chunks
    points = np.concatenate([_as_float_points(c) for c in chunks])
    rows, distances, indices = [], [], []
    if len(redo):
        d, i = _package_neighbours(points, points[redo], k, min_dist, nan_policy)
        rows.append(redo), distances.append(d), indices.append(i)
    if len(non_finite):
        d, i = _package_neighbours(points, None, k, min_dist, nan_policy)
        rows.append(non_finite), distances.append(d[non_finite]), indices.append(i[non_finite])
    rows, distances, indices = (np.concatenate(x) for x in (rows, distances, indices))
    order = np.argsort(rows, kind="stable")
    return _by_chunk(chunk_starts, rows[order], distances[order], indices[order])


def _by_chunk(chunk_starts, rows, distances, indices):
    """Rows in increasing order, split by the output chunk they belong to,
    as (row within the chunk, distances, indices) or None. Row numbers and
    indices travel as int32, which holds every one (there are at most
    2**31 - 1 points)."""
    bounds = np.searchsorted(rows, chunk_starts)
    indices = indices.astype(np.int32)
    pieces = []
    for c in range(len(chunk_starts) - 1):
        lo, hi = bounds[c], bounds[c + 1]
        pieces.append(((rows[lo:hi] - chunk_starts[c]).astype(np.int32), distances[lo:hi],
                       indices[lo:hi]) if hi > lo else None)
    return pieces


def _assemble_chunk(size, k, *pieces):
    distances = np.empty((size, k))
    indices = np.empty((size, k), dtype=np.int64)
    written = np.zeros(size, dtype=bool)
    for piece in pieces:
        if piece is None:
            continue
        rows, d, i = piece
        distances[rows] = d
        indices[rows] = i
        written[rows] = True
    if not written.all():  # a fault of this module, never of the input
        raise RuntimeError(f"quorvane.dask: {int((~written).sum())} rows of a chunk were not computed")
    return distances, indices


def _neighbours_within(points, k, min_dist, nan_policy, points_per_tile, limit, by_tile=False):
    points = _split_rows(_row_chunked(points, "candidates", dim=2), max(1, limit // (8 * k)))
    n = points.shape[0]
    row_chunks = points.chunks[0]
    n_chunks = len(row_chunks)
    starts = _chunk_starts(row_chunks)
    tiles = max(1, -(-n // points_per_tile))
    strips = max(1, math.isqrt(tiles))
    rows = -(-tiles // strips)
    token = tokenize(points, k, min_dist, nan_policy, points_per_tile, by_tile)
    name = lambda part: f"quorvane-within-{part}-{token}"
    chunk_keys = [(points.name, c, 0) for c in range(n_chunks)]

    tiles = strips * rows
    graph = {}
    for c in range(n_chunks):
        graph[(name("summary"), c)] = (_chunk_summary, chunk_keys[c], int(starts[c]), nan_policy)
    plan = name("plan")
    graph[plan] = (_plan, n, strips, rows, k, min_dist, nan_policy,
                   *[(name("summary"), c) for c in range(n_chunks)])
    # Every hand-over is a task of its own, so that a worker receives only
    # the parts it needs, not a whole chunk's or tile's results.
    for c in range(n_chunks):
        graph[(name("split"), c)] = (_chunk_split, plan, chunk_keys[c], int(starts[c]))
        graph[(name("non-finite"), c)] = (operator.getitem, (name("split"), c), 1)
        for t in range(tiles):
            graph[(name("share"), c, t)] = (_share, (name("split"), c), t)
    # By tile, a tile's rows stay in one piece, numbered in the whole set.
    piece_starts = np.array([0, n], dtype=np.int64) if by_tile else starts
    for t in range(tiles):
        graph[(name("tile"), t)] = (_tile_rows, plan, t, k, min_dist, nan_policy, n, piece_starts,
                                    *[(name("share"), c, t) for c in range(n_chunks)])
        graph[(name("unsettled"), t)] = (operator.getitem, (name("tile"), t), 1)
        for c in range(1 if by_tile else n_chunks):
            graph[(name("piece"), t, c)] = (_piece, (name("tile"), t), c)
    # Every point goes to the task that redoes rows only when there are rows
    # to redo; otherwise each chunk sends an empty array.
    unsettled = [(name("unsettled"), t) for t in range(tiles)]
    non_finite = [(name("non-finite"), c) for c in range(n_chunks)]
    graph[name("needed")] = (_anything_to_redo, unsettled, non_finite)
    for c in range(n_chunks):
        graph[(name("redo-input"), c)] = (_if_needed, name("needed"), chunk_keys[c])
    redo_inputs = [(name("redo-input"), c) for c in range(n_chunks)]
    if by_tile:
        return _tile_chunks(graph, name, points, n, k, min_dist, nan_policy, tiles, unsettled,
                            non_finite, redo_inputs)
    graph[name("redo")] = (_redone_rows, k, min_dist, nan_policy, starts, unsettled, non_finite,
                           *redo_inputs)
    for c in range(n_chunks):
        graph[(name("redo-piece"), c)] = (operator.getitem, name("redo"), c)
    calls = name("rows")
    for c in range(n_chunks):
        graph[(calls, c)] = (_assemble_chunk, row_chunks[c], k, (name("redo-piece"), c),
                             *[(name("piece"), t, c) for t in range(tiles)])
    layers = HighLevelGraph.from_collections(calls, graph, dependencies=[points])
    return _split_pairs(calls, layers, row_chunks, k)


def _redone_by_tile(k, min_dist, nan_policy, n_points, redo_lists, non_finite_lists, *chunks):
    """_redone_rows's rows split by the tile that could not settle them,
    and last the rows of the points with a non-finite coordinate."""
    whole = np.array([0, n_points], dtype=np.int64)
    (piece,) = _redone_rows(k, min_dist, nan_policy, whole, redo_lists, non_finite_lists, *chunks)
    if piece is None:
        return [None] * (len(redo_lists) + 1)
    rows, distances, indices = piece
    pieces = []
    for wanted in [*redo_lists, np.sort(np.concatenate(non_finite_lists))]:
        at = np.searchsorted(rows, wanted)
        pieces.append((rows[at], distances[at], indices[at]) if len(wanted) else None)
    return pieces


def _merged_tile(k, *pieces):
    """One output chunk by tile: its rows in increasing order, as
    (distances, indices, rows)."""
    pieces = [p for p in pieces if p is not None]
    if not pieces:
        return np.empty((0, k)), np.empty((0, k), dtype=np.int64), np.empty(0, dtype=np.int64)
    rows = np.concatenate([p[0] for p in pieces]).astype(np.int64)
    order = np.argsort(rows, kind="stable")
    distances = np.concatenate([p[1] for p in pieces])[order]
    indices = np.concatenate([p[2] for p in pieces]).astype(np.int64)[order]
    return distances, indices, rows[order]


def _tile_chunks(graph, name, points, n, k, min_dist, nan_policy, tiles, unsettled, non_finite,
                 redo_inputs):
    """The within-set graph's end by tile: each output chunk is one tile's
    rows, those it settled (which stay where the tile ran) and those redone
    for it, then one chunk of the points with a non-finite coordinate."""
    graph[name("redo")] = (_redone_by_tile, k, min_dist, nan_policy, n, unsettled, non_finite,
                           *redo_inputs)
    calls = name("tile-rows")
    for t in range(tiles + 1):
        redone = (operator.getitem, name("redo"), t)
        graph[(calls, t)] = (_merged_tile, k, (name("piece"), t, 0), redone) if t < tiles else \
            (_merged_tile, k, redone)
    layers = HighLevelGraph.from_collections(calls, graph, dependencies=[points])
    unknown = (math.nan,) * (tiles + 1)
    arrays = []
    for part, (kind, dtype) in enumerate([("distances", np.float64), ("indices", np.int64),
                                          ("rows", np.int64)]):
        out = f"{calls}-{kind}"
        layer = {(out, t, 0) if part < 2 else (out, t): (operator.getitem, (calls, t), part)
                 for t in range(tiles + 1)}
        with_layer = HighLevelGraph({**layers.layers, out: layer}, {**layers.dependencies, out: {calls}})
        arrays.append(da.Array(with_layer, out, (unknown, (k,)) if part < 2 else (unknown,), dtype=dtype))
    return tuple(arrays)


# --- the public functions -------------------------------------------------------

def neighbours(candidates: Union[npt.ArrayLike, da.Array],
               locations: Optional[Union[npt.ArrayLike, da.Array]] = None, k: int = 8,
               min_dist: Real = 0.0, *, nan_policy: NanPolicy = "raise",
               points_per_tile: Optional[int] = None,
               block_bytes: Optional[Bytes] = None) -> Tuple[da.Array, da.Array]:
    """The k nearest candidates at distance `min_dist` or more from each
    location, as two Dask arrays: bit for bit what
    ``quorvane.neighbours(candidates, locations, k, min_dist)`` gives.

    Parameters
    ----------
    candidates : array_like or dask.array.Array, shape (n_candidates, 2)
        The candidate points in the plane. With `locations`, they are held
        once in the graph and reach each worker once, so that a job
        survives the loss of any worker; a Dask array is brought into one
        chunk.
    locations : dask.array.Array or array_like, shape (n_locations, 2), optional
        The locations, chunked by rows; each chunk is one call against
        every candidate. Without it, the locations are the candidates
        themselves (within-set mode), which then may be larger than one
        worker can search at once: see Notes.
    k : int
        Neighbours per location.
    min_dist : float
        The smallest distance a neighbour may have.
    nan_policy : {"raise", "omit", "propagate"}
        What a NaN coordinate does, as in :func:`quorvane.neighbours`.
        "raise" reports the first row that holds one, counted in the whole
        array, when the result is computed.
    points_per_tile : int, optional
        Within-set mode only: about how many points each tile of the search
        holds (default 2**19). Smaller tiles spread the work wider and take
        less memory per task; each also searches a halo around it.
    block_bytes : int or str, optional
        The most bytes a chunk of either result may take (a number, or a
        string such as "64MiB"); default Dask's ``array.chunk-size``
        setting. Row chunks of `locations` (of `candidates` within one set)
        that would give larger ones are split, whatever their size.

    Returns
    -------
    distances : dask.array.Array of float64, shape (n_locations, k)
    indices : dask.array.Array of int64, shape (n_locations, k)
        Chunked by rows like `locations` (like `candidates` within one set),
        with chunks too large for `block_bytes` split.
        Indices number the rows of `candidates`; an empty slot holds index
        n_candidates and distance +inf, as in :func:`quorvane.neighbours`.
        Both come from the same calls: compute them together
        (``dask.compute(distances, indices)``, or ``to_delayed(
        optimize_graph=False)``), since a graph optimised for one of them
        alone repeats the calls for the other.

    Notes
    -----
    Within one set, the finite points are cut into tiles of about
    `points_per_tile` points, at quantiles of a sample so that dense and
    sparse regions get tiles of the same weight. A tile's points are looked
    up, in cross mode, among the points in the tile's box widened by a halo
    and every point with a non-finite coordinate, passed in increasing row
    order; the library's order among equal distances then holds in the
    subset, and local numbers map back to rows by a lookup. A finite
    point's row is the same in cross mode as within the set, since only a
    point's distance to itself could differ and for a finite point both are
    +0.0. A row is kept when all its slots are filled, none holds NaN, and
    its last distance is below a bound of the distance to every point
    outside the halo that is computed the way the library rounds: then no
    point outside could have entered it. The other rows, and the rows of
    points with a non-finite coordinate (whose distance to themselves is
    +0.0 only within the set, and whose row depends on every point), are
    computed again against every point, in one task that holds all the
    points; it calls the library only when there are such rows.

    Examples
    --------
    >>> import numpy as np, dask.array as da, quorvane, quorvane.dask
    >>> rng = np.random.default_rng(7)
    >>> candidates = rng.random((1000, 2))
    >>> locations = da.from_array(rng.random((10_000, 2)), chunks=(2500, 2))
    >>> distances, indices = quorvane.dask.neighbours(candidates, locations, k=4)
    >>> distances.chunks
    ((2500, 2500, 2500, 2500), (4,))
    >>> d, i = da.compute(distances, indices)
    >>> d0, i0 = quorvane.neighbours(candidates, locations.compute(), k=4)
    >>> bool((d == d0).all() and (i == i0).all())
    True

    Within one set, tiled:

    >>> points = da.from_array(rng.random((20_000, 2)), chunks=5000)
    >>> d, i = da.compute(*quorvane.dask.neighbours(points, k=5, points_per_tile=4000))
    >>> d0, i0 = quorvane.neighbours(points.compute(), k=5)
    >>> bool((d.view(np.uint64) == d0.view(np.uint64)).all() and (i == i0).all())
    True
    """
    k = _arguments.neighbour_count(k)
    min_dist = _arguments.real_number(min_dist, "min_dist")
    nan_policy = _arguments.nan_policy(nan_policy)
    limit = _block_limit(block_bytes)
    if locations is not None:
        return _neighbours_cross(candidates, locations, k, min_dist, nan_policy, limit)
    if points_per_tile is None:
        points_per_tile = DEFAULT_POINTS_PER_TILE
    points_per_tile = operator.index(points_per_tile)
    if points_per_tile < 1:
        raise ValueError(f"points_per_tile must be at least 1, got {points_per_tile}")
    return _neighbours_within(candidates, k, min_dist, nan_policy, points_per_tile, limit)


def neighbours_by_tile(points: Union[npt.ArrayLike, da.Array], k: int = 8, min_dist: Real = 0.0, *,
                       nan_policy: NanPolicy = "raise", points_per_tile: Optional[int] = None,
                       block_bytes: Optional[Bytes] = None) -> Tuple[da.Array, da.Array, da.Array]:
    """The within-set table of :func:`neighbours`, in output chunks that
    are its tiles: each chunk stays on the worker whose tile computed it,
    where row order would gather every row from every tile into the chunk
    of its row. Row r of the result is row ``rows[r]`` of
    ``quorvane.neighbours(points, k=k, min_dist=min_dist)``, bit for bit.

    Parameters
    ----------
    points, k, min_dist, nan_policy, points_per_tile, block_bytes
        As for :func:`neighbours` without `locations`.

    Returns
    -------
    distances : dask.array.Array of float64, shape (n, k)
    indices : dask.array.Array of int64, shape (n, k)
    rows : dask.array.Array of int64, shape (n,)
        One chunk a tile, its rows in increasing order, then one chunk of
        the points with a non-finite coordinate; the chunks' sizes are
        known once computed (``compute_chunk_sizes``). `rows` is a
        permutation of ``range(n)``: ``table[rows] = distances`` puts a
        computed result in row order. Indices number the rows of `points`,
        as in :func:`neighbours`.

    Examples
    --------
    >>> import numpy as np, dask, dask.array as da, quorvane, quorvane.dask
    >>> points = da.from_array(np.random.default_rng(2).random((20_000, 2)), chunks=5000)
    >>> d, i, rows = dask.compute(*quorvane.dask.neighbours_by_tile(points, k=5, points_per_tile=4000))
    >>> d0, i0 = quorvane.neighbours(points.compute(), k=5)
    >>> bool((d.view(np.uint64) == d0[rows].view(np.uint64)).all() and (i == i0[rows]).all())
    True
    """
    k = _arguments.neighbour_count(k)
    min_dist = _arguments.real_number(min_dist, "min_dist")
    nan_policy = _arguments.nan_policy(nan_policy)
    limit = _block_limit(block_bytes)
    points_per_tile = DEFAULT_POINTS_PER_TILE if points_per_tile is None else operator.index(points_per_tile)
    if points_per_tile < 1:
        raise ValueError(f"points_per_tile must be at least 1, got {points_per_tile}")
    return _neighbours_within(points, k, min_dist, nan_policy, points_per_tile, limit, by_tile=True)


def _inner_block(a):
    return quorvane.distance_matrix(_as_float_points(a))


def _cross_block(a, b):
    return quorvane.distance_matrix(_as_float_points(a), _as_float_points(b))


def _matrix_sides(rows, cols, limit):
    """The most rows and columns a block may have, given the largest row
    chunks of the two sides, so that no block exceeds `limit` bytes nor the
    library's 2**31 - 1 elements: a side already small enough keeps its
    chunks and the other takes what is left; otherwise both are cut to the
    square's side."""
    cap = min(limit // 8, _arguments.MAX_COUNT)
    if rows * cols <= cap:
        return rows, cols
    side = math.isqrt(cap)
    if rows <= side:
        return rows, cap // rows
    if cols <= side:
        return cap // cols, cols
    return side, side


def distance_matrix(a: Union[npt.ArrayLike, da.Array], b: Optional[Union[npt.ArrayLike, da.Array]] = None,
                    *, block_bytes: Optional[Bytes] = None) -> da.Array:
    """Euclidean distances between the rows of `a` and those of `b`, as a
    Dask array of blocks, each one call of :func:`quorvane.distance_matrix`:
    bit for bit the matrix of one call.

    Parameters
    ----------
    a : dask.array.Array or array_like, shape (n_a, d)
        Points, chunked by rows: the rows of the blocks follow its chunks.
    b : dask.array.Array or array_like, shape (n_b, d), optional
        Points, chunked by rows: the columns of the blocks follow its
        chunks. Without it, the within-set matrix of `a`: a block on the
        diagonal is the within-set matrix of that slice of `a` (+0.0 on the
        diagonal, symmetric to the last bit), and any other block the cross
        matrix of the two slices, which holds the same bits.
    block_bytes : int or str, optional
        The most bytes one block may take (a number, or a string such as
        "64MiB"); default Dask's ``array.chunk-size`` setting. Row chunks of
        `a` and `b` that would make larger blocks are split, whatever their
        size: a block of n x m distances takes 8 n m bytes.

    Returns
    -------
    dask.array.Array of float64, shape (n_a, n_b) or (n_a, n_a)
        Chunked as (a.chunks[0], b.chunks[0]), after the split that
        `block_bytes` asks for. Each block is computed when it is needed, so
        a reduction holds a few blocks per worker, never the whole matrix;
        no block exceeds the library's limit of 2**31 - 1 elements.

    Examples
    --------
    A variogram's pair counts by distance bin, streamed block by block:

    >>> import numpy as np, dask.array as da, quorvane, quorvane.dask
    >>> points = da.from_array(np.random.default_rng(3).random((4000, 2)), chunks=1000)
    >>> matrix = quorvane.dask.distance_matrix(points)
    >>> matrix.chunks
    ((1000, 1000, 1000, 1000), (1000, 1000, 1000, 1000))
    >>> counts = da.histogram(matrix, bins=[0.0, 0.1, 0.2, 0.5])[0].compute()
    >>> whole = quorvane.distance_matrix(points.compute())
    >>> bool((counts == np.histogram(whole, bins=[0.0, 0.1, 0.2, 0.5])[0]).all())
    True
    """
    a = _row_chunked(a, "a")
    limit = _block_limit(block_bytes)
    if b is not None:
        b = _row_chunked(b, "b")
        if b.shape[1] != a.shape[1]:
            raise ValueError("a and b must have the same number of coordinates per point, "
                             f"got {a.shape[1]} and {b.shape[1]}")
        rows, cols = _matrix_sides(max(a.chunks[0], default=0), max(b.chunks[0], default=0), limit)
        a, b = _split_rows(a, rows), _split_rows(b, cols)
    else:
        largest = max(a.chunks[0], default=0)
        a = _split_rows(a, min(_matrix_sides(largest, largest, limit)))
    name = "quorvane-distance-matrix-" + tokenize(a, b)
    rows = range(len(a.chunks[0]))
    if b is None:
        graph = {(name, i, j): (_inner_block, (a.name, i, 0)) if i == j else
                 (_cross_block, (a.name, i, 0), (a.name, j, 0))
                 for i in rows for j in rows}
        chunks = (a.chunks[0], a.chunks[0])
        dependencies = [a]
    else:
        graph = {(name, i, j): (_cross_block, (a.name, i, 0), (b.name, j, 0))
                 for i in rows for j in range(len(b.chunks[0]))}
        chunks = (a.chunks[0], b.chunks[0])
        dependencies = [a, b]
    layers = HighLevelGraph.from_collections(name, graph, dependencies=dependencies)
    return da.Array(layers, name, chunks, dtype=np.float64)


from ._dask_index import pairs, within  # noqa: E402
