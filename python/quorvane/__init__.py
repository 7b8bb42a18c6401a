"""Exact Euclidean distance matrices and nearest-neighbour tables.

Every distance is bit for bit sqrt(sum over coordinates, in order, of
(a_c - b_c) * (a_c - b_c)), and every NaN in a result is the quiet NaN
0x7ff8000000000000. The module-level functions use one Library, loaded at
first use; quorvane.Library(path) loads a given file.

>>> import numpy as np, quorvane
>>> a = np.random.default_rng(1).random((500, 2))
>>> quorvane.distance_matrix(a).shape
(500, 500)
>>> dists, idx = quorvane.neighbours(a, a[:20], k=8)
>>> dists.shape, idx.shape, idx.dtype
((20, 8), (20, 8), dtype('int64'))
"""
from __future__ import annotations

import functools
from typing import Optional, SupportsIndex, Tuple

import numpy as np
import numpy.typing as npt

from ._index import Index, pairs, within
from ._library import Library, NanPolicy, Real
from ._loading import ENVIRONMENT_VARIABLE, SONAME
from ._sphere import chord_to_great_circle, great_circle_to_chord, lonlat_to_unit
from ._version import __version__

__all__ = ["Library", "load", "default_library", "distance_matrix", "neighbours",
           "Index", "within", "pairs", "lonlat_to_unit", "chord_to_great_circle",
           "great_circle_to_chord", "ENVIRONMENT_VARIABLE", "SONAME"]


def load(path: Optional[str] = None) -> Library:
    """A Library loaded from `path` (or found as Library() finds it)."""
    return Library(path)


@functools.lru_cache(maxsize=None)
def default_library() -> Library:
    """The Library behind the module-level functions, loaded at first use."""
    return Library()


def distance_matrix(a: npt.ArrayLike, b: Optional[npt.ArrayLike] = None, *,
                    workers: SupportsIndex = 1,
                    out: Optional[np.ndarray] = None) -> np.ndarray:
    return default_library().distance_matrix(a, b, workers=workers, out=out)


def neighbours(candidates: npt.ArrayLike, locations: Optional[npt.ArrayLike] = None,
               k: SupportsIndex = 8, min_dist: Real = 0.0, *,
               nan_policy: NanPolicy = "raise",
               workers: SupportsIndex = 1) -> Tuple[np.ndarray, np.ndarray]:
    return default_library().neighbours(candidates, locations, k, min_dist,
                                        nan_policy=nan_policy, workers=workers)


distance_matrix.__doc__ = Library.distance_matrix.__doc__
neighbours.__doc__ = Library.neighbours.__doc__
