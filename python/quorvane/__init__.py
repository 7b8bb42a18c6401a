"""Exact Euclidean distance matrices and nearest-neighbour tables.

    import numpy as np, quorvane
    a = np.random.default_rng(1).random((500, 2))
    d = quorvane.distance_matrix(a)                      # (500, 500)
    dists, idx = quorvane.neighbours(a, a[:20], k=8)     # (20, 8) each

Every distance is bit for bit sqrt(sum over coordinates, in order, of
(a_c - b_c) * (a_c - b_c)), and every NaN in a result is the quiet NaN
0x7ff8000000000000. The module-level functions use one Library, loaded at
first use; quorvane.Library(path) loads a given file.
"""
import functools

from ._library import Library
from ._loading import ENVIRONMENT_VARIABLE, SONAME
from ._version import __version__

__all__ = ["Library", "load", "default_library", "distance_matrix", "neighbours",
           "ENVIRONMENT_VARIABLE", "SONAME"]


def load(path=None):
    """A Library loaded from `path` (or found as Library() finds it)."""
    return Library(path)


@functools.lru_cache(maxsize=None)
def default_library():
    """The Library behind the module-level functions, loaded at first use."""
    return Library()


def distance_matrix(a, b=None):
    return default_library().distance_matrix(a, b)


def neighbours(candidates, locations=None, k=8, min_dist=0.0):
    return default_library().neighbours(candidates, locations, k, min_dist)


distance_matrix.__doc__ = Library.distance_matrix.__doc__
neighbours.__doc__ = Library.neighbours.__doc__
