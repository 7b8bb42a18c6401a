"""Checking and converting the arguments of the Python functions.

The library validates nothing, so every count, shape and type is checked
here, before any conversion copies an array, and with the argument's name in
the message.
"""
import numbers
import operator
import os

import numpy as np

#: The largest count the library takes: counts are 32-bit signed integers.
MAX_COUNT = 2**31 - 1

# bool, signed and unsigned integers, floating point: converted to float64.
_REAL_KINDS = "biuf"


def too_many(value, name, what):
    return ValueError(f"{name} holds {value} {what}; the library counts at most {MAX_COUNT}")


def points(value, name, max_count=MAX_COUNT):
    """The array behind a point set of shape (n, d), checked, not converted.
    `max_count` is the most points the callee counts (None: no limit below
    what memory sets, for the index, whose counts are 64-bit).

    Missing values that numpy would drop become NaN: a masked array's masked
    coordinates, and pandas' NA, which numpy sees only as objects. The
    second result marks the rows that held one (None when none did), so that
    a message can say how the value was missing.
    """
    marked = None
    if isinstance(value, np.ma.MaskedArray):
        array, marked = _unmasked(value, name)
    else:
        try:
            array = np.asarray(value)
        except ValueError as error:
            raise ValueError(f"{name} must be an array of points of shape (n, d): {error}") from None
        if array.dtype == object and hasattr(value, "to_numpy") and hasattr(value, "isna"):
            array, marked = _from_pandas(value, array)
    if array.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers (floating point, integer or bool), "
                        f"not {array.dtype}")
    shape = array.shape
    if len(shape) != 2:
        hint = ("; one point is the row of an array of shape (1, d): reshape(1, -1)"
                if len(shape) == 1 else "")
        raise ValueError(f"{name} must be a 2-D array of points of shape (n, d), "
                         f"got {len(shape)}-D with shape {shape}{hint}")
    n, dim = shape
    if max_count is not None and n > max_count:
        raise too_many(n, name, "points")
    if dim > MAX_COUNT:
        raise too_many(dim, name, "coordinates per point")
    return array, marked


def _rows_marked(mask):
    rows = mask.any(axis=1) if mask.ndim == 2 else None
    return rows if rows is not None and rows.any() else None


def _unmasked(value, name):
    """A masked array's data with NaN where it is masked: its masked points
    are missing values, never the numbers that happen to lie beneath."""
    mask = np.ma.getmaskarray(value)
    data = np.asarray(value.data)
    if not mask.any() or data.dtype.kind not in _REAL_KINDS:
        return data, None
    filled = data.astype(np.float64)
    filled[mask] = np.nan
    return filled, _rows_marked(mask)


def _from_pandas(frame, array):
    """pandas' nullable dtypes (Float64, Int64, boolean) reach numpy as
    objects; their values are numbers or NA, which is NaN here. A Series of
    points (pairs) becomes the rows of an (n, d) array. Anything else stays
    the object array that the caller refuses by its dtype."""
    try:
        if array.ndim == 1:
            return np.array(array.tolist(), dtype=np.float64), None
        converted = frame.to_numpy(dtype=np.float64, na_value=np.nan)
    except (TypeError, ValueError):
        return array, None
    return converted, _rows_marked(np.asarray(frame.isna(), dtype=bool))


def matrix_elements(count, what):
    """The distance entry points index each of their arrays, points and
    matrix, with 32-bit counts of elements."""
    if count > MAX_COUNT:
        raise ValueError(f"{what} would hold {count} elements; "
                         f"the library takes at most {MAX_COUNT} in one array")


def plane_points(value, name):
    array, marked = points(value, name)
    if array.shape[1] != 2:
        raise ValueError(f"{name} must be points in the plane, shape (n, 2), "
                         f"got shape {array.shape}")
    return array, marked


def column_major(array):
    """float64 in the library's layout: a Fortran-ordered (n, d) array holds
    all first coordinates, then all second ones. Copies only when needed;
    the kernels may use aligned loads, so unaligned buffers are copied too."""
    array = np.asfortranarray(array, dtype=np.float64)
    if not array.flags.aligned:
        array = array.copy(order="F")
    return array


def _described(value):
    if isinstance(value, np.ndarray):
        return f"ndarray of shape {value.shape}"
    return type(value).__name__


def neighbour_count(value):
    if type(value) is int:
        k = value
    elif isinstance(value, (bool, np.bool_)) or (isinstance(value, np.ndarray)
                                                  and value.dtype.kind == "b"):
        raise TypeError("k must be an integer, not bool")
    else:
        try:
            # Python and numpy integers, and 0-d integer arrays.
            k = operator.index(value)
        except TypeError:
            raise TypeError(f"k must be an integer, not {_described(value)}") from None
    if k < 1:
        raise ValueError(f"k must be at least 1, got {k}")
    if k + 1 > MAX_COUNT:
        raise ValueError(f"k must be at most {MAX_COUNT - 1}: the table width k + 1 is a "
                         f"32-bit count, got {k}")
    return k


def real_number(value, name):
    if type(value) is float:
        return value
    if isinstance(value, np.ndarray) and value.ndim == 0 and value.dtype.kind in "iuf":
        return float(value)
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {_described(value)}")
    return float(value)


NAN_POLICIES = ("raise", "omit", "propagate")


def nan_policy(value):
    if not isinstance(value, str) or value not in NAN_POLICIES:
        raise ValueError(f'nan_policy must be "raise", "omit" or "propagate", got {value!r}')
    return value


def missing_rows(array):
    """The rows of an (n, d) array with a NaN coordinate, as a bool array,
    or None when there are none."""
    # The minimum is NaN exactly when a coordinate is (infinities are not):
    # one reduction, where marking the rows takes two calls a column.
    if array.size == 0:
        return None
    least = array.min()
    if least == least:
        return None
    missing = np.isnan(array[:, 0])
    for column in range(1, array.shape[1]):
        missing |= np.isnan(array[:, column])
    return missing if missing.any() else None


def refuse_missing(name, missing, marked, first_row=0):
    """The error of nan_policy="raise" for the first row marked `missing`,
    counted from `first_row` (a chunk's place in the whole array)."""
    row = int(np.argmax(missing))
    if marked is not None and marked[row]:
        what = "a missing coordinate (masked or NA)"
    else:
        what = "a NaN coordinate"
    return ValueError(
        f"row {first_row + row} of {name} holds {what}; pass nan_policy=\"omit\" to leave points with "
        f"NaN coordinates out (a location among them gets an empty row), or "
        f"nan_policy=\"propagate\" to rank NaN distances by the library's own rule")


def usable_cores():
    """The cores this process may run on: its CPU affinity, which a
    container's or taskset's limit narrows (os.cpu_count() does not)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def worker_count(value):
    """The thread count that `workers` asks for: -1 is every usable core."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("workers must be an integer, not bool")
    try:
        workers = operator.index(value)
    except TypeError:
        raise TypeError(f"workers must be an integer, not {_described(value)}") from None
    if workers == -1:
        return usable_cores()
    if workers < 1:
        raise ValueError("workers must be a positive number of threads, or -1 for every core "
                         f"the process may use, got {workers}")
    # The parallel library takes a 32-bit count and caps it itself.
    return min(workers, MAX_COUNT)


def output_matrix(out, shape, inputs):
    """`out` checked as the array a distance matrix of `shape` is written
    into: the library writes float64 in Fortran order through the buffer,
    and reads its inputs while it writes, so they must not share memory."""
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != np.float64:
        raise TypeError(f"out must have dtype float64, got {out.dtype}; "
                        "make it with numpy.empty(shape, order=\"F\")")
    if out.shape != shape:
        raise ValueError(f"out must have the matrix's shape {shape}, got {out.shape}")
    if not out.flags.f_contiguous:
        raise ValueError("out must be Fortran-ordered and contiguous "
                         "(numpy.empty(shape, order=\"F\")), got an array that is not")
    if not out.flags.writeable:
        raise ValueError("out must be writeable")
    if not out.flags.aligned:
        raise ValueError("out must be aligned to 8 bytes")
    for name, array in inputs:
        if isinstance(array, np.ndarray) and np.shares_memory(out, array):
            raise ValueError(f"out shares memory with {name}; pass an array of its own, "
                             "since the matrix would overwrite the points while they are read")
    return out
