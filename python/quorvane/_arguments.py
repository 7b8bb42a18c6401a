"""Checking and converting the arguments of the Python functions.

The library validates nothing, so every count, shape and type is checked
here, before any conversion copies an array, and with the argument's name in
the message.
"""
import numbers
import operator

import numpy as np

#: The largest count the library takes: counts are 32-bit signed integers.
MAX_COUNT = 2**31 - 1

# bool, signed and unsigned integers, floating point: converted to float64.
_REAL_KINDS = "biuf"


def too_many(value, name, what):
    return ValueError(f"{name} holds {value} {what}; the library counts at most {MAX_COUNT}")


def points(value, name):
    """The array behind a point set of shape (n, d), checked, not converted."""
    try:
        array = np.asarray(value)
    except ValueError as error:
        raise ValueError(f"{name} must be an array of points of shape (n, d): {error}") from None
    if array.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers (floating point, integer or bool), "
                        f"not {array.dtype}")
    shape = array.shape
    if len(shape) != 2:
        raise ValueError(f"{name} must be a 2-D array of points of shape (n, d), "
                         f"got {len(shape)}-D with shape {shape}")
    n, dim = shape
    if n > MAX_COUNT:
        raise too_many(n, name, "points")
    if dim > MAX_COUNT:
        raise too_many(dim, name, "coordinates per point")
    return array


def matrix_elements(count, what):
    """The distance entry points index each of their arrays, points and
    matrix, with 32-bit counts of elements."""
    if count > MAX_COUNT:
        raise ValueError(f"{what} would hold {count} elements; "
                         f"the library takes at most {MAX_COUNT} in one array")


def plane_points(value, name):
    array = points(value, name)
    if array.shape[1] != 2:
        raise ValueError(f"{name} must be points in the plane, shape (n, 2), "
                         f"got shape {array.shape}")
    return array


def column_major(array):
    """float64 in the library's layout: a Fortran-ordered (n, d) array holds
    all first coordinates, then all second ones. Copies only when needed;
    the kernels may use aligned loads, so unaligned buffers are copied too."""
    array = np.asfortranarray(array, dtype=np.float64)
    if not array.flags.aligned:
        array = array.copy(order="F")
    return array


def neighbour_count(value):
    if type(value) is int:
        k = value
    elif isinstance(value, (bool, np.bool_)):
        raise TypeError("k must be an integer, not bool")
    else:
        try:
            k = operator.index(value)
        except TypeError:
            raise TypeError(f"k must be an integer, not {type(value).__name__}") from None
    if k < 1:
        raise ValueError(f"k must be at least 1, got {k}")
    if k + 1 > MAX_COUNT:
        raise ValueError(f"k must be at most {MAX_COUNT - 1}: the table width k + 1 is a "
                         f"32-bit count, got {k}")
    return k


def real_number(value, name):
    if type(value) is float:
        return value
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)
