"""Longitude and latitude as points in 3-D, whose Euclidean (chord)
distances rank neighbours as great-circle distances do.

The rule lives in the index library (quorvane_index.h), which the
command-line tool's --lonlat calls too, so both give the same bits (README,
"Longitude and latitude"): with D = 0.017453292519943295, the double
nearest pi/180, lambda = longitude * D and phi = latitude * D, the point is
(cos(phi) * cos(lambda), cos(phi) * sin(lambda), sin(phi)), each product
rounded on its own; a NaN angle makes all three NaN. The chord c between two such points and the central
angle theta between them satisfy c = 2 sin(theta / 2), which increases
with theta over [0, pi]: the nearest by chord are the nearest on the
sphere, and ties are ties.
"""
from __future__ import annotations

import ctypes

import numpy as np
import numpy.typing as npt

from . import _arguments, _index
from ._library import Real

_OK = 0

#: The double nearest pi / 180: degrees to radians in one rounded product.
RADIANS_PER_DEGREE = 0.017453292519943295


def lonlat_to_unit(lonlat: npt.ArrayLike) -> np.ndarray:
    """Points given as (longitude, latitude) in degrees as unit vectors in
    3-D, for :class:`quorvane.Index`, :func:`quorvane.within` and
    :func:`quorvane.neighbours`.

    Parameters
    ----------
    lonlat : array_like, shape (n, 2)
        Longitude then latitude, in degrees, one point per row. Latitudes
        lie in [-90, 90]; longitudes may take any finite value. A NaN
        coordinate gives a row of NaN (which the functions' `nan_policy`
        then treats as a missing point).

    Returns
    -------
    numpy.ndarray of float64, shape (n, 3)
        Row i is (cos(phi) cos(lambda), cos(phi) sin(lambda), sin(phi)) of
        row i's angles in radians (the module's rule). The Euclidean
        distance between two rows is the chord 2 sin(theta / 2) of their
        central angle theta, so it ranks neighbours exactly as the
        great-circle distance does; :func:`chord_to_great_circle` turns it
        into that distance.

    Raises
    ------
    ValueError
        If `lonlat` is not of shape (n, 2), a latitude lies outside
        [-90, 90] (columns swapped, or radians) or a coordinate is infinite.

    Notes
    -----
    The conversion is the index library's, which the command-line tool's
    ``--lonlat`` calls too: on one machine both give the same bits. Every
    step is the exact arithmetic of the rest of the package except the sine
    and cosine, which come from the platform's C maths library: they are
    the one step whose bits may differ between machines. Convert once and
    keep the result (or ship it) when the bits must match elsewhere.

    Examples
    --------
    >>> import quorvane
    >>> quorvane.lonlat_to_unit([[0, 0], [90, 0], [0, 90]]).round(12)
    array([[1., 0., 0.],
           [0., 1., 0.],
           [0., 0., 1.]])
    >>> paris, london, rome = [2.3522, 48.8566], [-0.1276, 51.5072], [12.4964, 41.9028]
    >>> index = quorvane.Index(quorvane.lonlat_to_unit([london, rome]))
    >>> chord, nearest = index.neighbours(quorvane.lonlat_to_unit([paris]), k=1)
    >>> nearest, quorvane.chord_to_great_circle(chord, radius=6371.0).round(1)
    (array([[0]]), array([[343.5]]))
    """
    array, _ = _arguments.points(lonlat, "lonlat", max_count=None)
    if array.shape[1] != 2:
        raise ValueError("lonlat must be (longitude, latitude) pairs in degrees, shape (n, 2), "
                         f"got shape {array.shape}")
    array, points = _index._layout(array)
    unit = np.empty((array.shape[0], 3))
    status = _index._library().quorvane_lonlat_to_unit(ctypes.byref(points), unit.ctypes.data)
    if status != _OK:
        _refuse_lonlat(array, status)
    return unit


def _refuse_lonlat(array, status):
    """The error for the first row that the library refused."""
    infinite = np.isinf(array).any(axis=1)
    if infinite.any():
        row = int(np.argmax(infinite))
        raise ValueError(f"row {row} of lonlat holds an infinite coordinate; an angle in degrees "
                         "must be finite (NaN marks a missing point)")
    lat = array[:, 1]
    outside = np.abs(lat) > 90
    if outside.any():
        row = int(np.argmax(outside))
        raise ValueError(f"row {row} of lonlat has latitude {lat[row]!r}, outside [-90, 90]; "
                         "the columns are longitude then latitude, in degrees")
    _index._check(status)


def _radius(value):
    radius = _arguments.real_number(value, "radius")
    if not radius > 0 or radius == np.inf:
        raise ValueError(f"radius must be a positive finite number, got {radius!r}")
    return radius


def chord_to_great_circle(chord: npt.ArrayLike, *, radius: Real = 1.0) -> np.ndarray:
    """Chord distances between unit vectors of :func:`lonlat_to_unit` as
    great-circle distances on a sphere of `radius` (1.0: the central angle
    in radians; 6371.0088, the Earth's mean radius in km, gives km).

    ``radius * (2 * arcsin(min(chord / 2, 1)))``: the chord of two antipodes
    may round a little above 2, which gives half the circumference. +inf
    (an empty slot of a neighbour table) stays +inf; NaN, and a chord below
    0, give NaN.

    >>> import quorvane
    >>> quorvane.chord_to_great_circle([0.0, 2 ** 0.5, 2.0, float("inf")], radius=2.0)
    array([0.        , 3.14159265, 6.28318531,        inf])
    """
    return _convert("quorvane_chord_to_great_circle", chord, _radius(radius))


def great_circle_to_chord(distance: npt.ArrayLike, *, radius: Real = 1.0) -> np.ndarray:
    """The chord of great-circle distances on a sphere of `radius`: the
    radius to give :func:`quorvane.within` or :meth:`quorvane.Index.within`
    for points of :func:`lonlat_to_unit`.

    ``2 * sin((distance / radius) / 2)`` below half the circumference; at or
    beyond it +inf, since every chord between the unit vectors is nearer,
    even one rounded above 2 (and -inf at or below minus half of it). NaN
    stays NaN. The sine is rounded, so a point at exactly the great-circle
    distance may fall on either side; widen the radius a little and filter
    with :func:`chord_to_great_circle` where that matters.

    >>> import quorvane
    >>> round(float(quorvane.great_circle_to_chord(10.0, radius=6371.0)), 12)
    0.001569612145
    >>> quorvane.great_circle_to_chord([3.2, 4.0])
    array([inf, inf])
    """
    out = _convert("quorvane_great_circle_to_chord", distance, _radius(radius))
    return out if out.ndim else out[()]


def _convert(entry, values, radius):
    """One of the library's elementwise conversions, in place on a copy."""
    out = np.array(values, dtype=np.float64, order="C")
    status = getattr(_index._library(), entry)(out.ctypes.data, out.size, radius, out.ctypes.data)
    _index._check(status)
    return out
