"""The module-level functions: the methods of one Library, loaded at first
use. Their annotations name typing and numpy objects, which live here so
that the package's own namespace holds its API alone."""
from __future__ import annotations

import functools
from typing import Optional, SupportsIndex, Tuple

import numpy as np
import numpy.typing as npt

from ._library import Library, NanPolicy, Real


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
