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
from ._functions import default_library, distance_matrix, load, neighbours
from ._index import Index, pairs, within
from ._library import Library
from ._loading import ENVIRONMENT_VARIABLE, SONAME
from ._sphere import chord_to_great_circle, great_circle_to_chord, lonlat_to_unit
from ._version import __version__

# The API, one name a line: test_packaging.py holds dir(quorvane) to it.
__all__ = [
    "ENVIRONMENT_VARIABLE",
    "Index",
    "Library",
    "SONAME",
    "chord_to_great_circle",
    "default_library",
    "distance_matrix",
    "great_circle_to_chord",
    "load",
    "lonlat_to_unit",
    "neighbours",
    "pairs",
    "within",
]
