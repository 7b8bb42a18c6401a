"""Finding libquorvane and declaring its five entry points to ctypes."""
import ctypes
import os

#: The name the dynamic loader knows the library by.
SONAME = "libquorvane.so.0"

#: Names a library file that takes the place of every other choice.
ENVIRONMENT_VARIABLE = "QUORVANE_LIBRARY"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

# Put next to this module by `pip install` (and in a wheel): the library
# built with the package, under its soname.
BUNDLED = os.path.join(_PACKAGE_DIR, SONAME)

# Written by `cmake --install` next to this module: the full path of the
# library installed with the package, on one line.
INSTALL_RECORD = os.path.join(_PACKAGE_DIR, "_install_location.txt")

# Arrays are passed as plain addresses (void *), which ctypes takes without
# building a typed pointer object per call; scalars keep their typed
# pointers, so that a count can only be an int32 and min_dist a double.
_array = ctypes.c_void_p
_double_p = ctypes.POINTER(ctypes.c_double)
_int32_p = ctypes.POINTER(ctypes.c_int32)

PROTOTYPES = {
    "distMatrix": (_array, _array, _array, _int32_p, _int32_p, _int32_p),
    "distMatrix_2d": (_array, _array, _array, _int32_p, _int32_p),
    "distMatrixInner": (_array, _array, _int32_p, _int32_p),
    "distMatrixInner_2d": (_array, _array, _int32_p),
    "getNeighbours_2d": (_array, _array, _array, _array, _int32_p,
                         _int32_p, _double_p, _int32_p, _int32_p),
}


def _recorded_location():
    try:
        with open(INSTALL_RECORD, encoding="utf-8") as record:
            return record.read().strip() or None
    except FileNotFoundError:
        return None


def choices(path=None):
    """The (where it came from, file or name) pairs to try, in order.

    A path given by the caller, or the environment variable when set, is the
    only choice: falling back to some other copy of the library would hide
    the mistake. Otherwise the copy built with the package comes first,
    being the one its version names; then the one installed with it by
    CMake; then whatever the loader finds by the soname.
    """
    if path is not None:
        return [("the path given", os.fspath(path))]
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        return [(ENVIRONMENT_VARIABLE, named)]
    found = []
    if os.path.isfile(BUNDLED):
        found.append(("built with the package", BUNDLED))
    recorded = _recorded_location()
    if recorded is not None:
        found.append(("recorded at install in " + INSTALL_RECORD, recorded))
    found.append(("the soname, through the loader's search path", SONAME))
    return found


def _first_loadable(candidates, prototypes, tried, restypes=None):
    """The first of the (origin, name) candidates that loads and exports
    every entry point of `prototypes`, declared: (ctypes.CDLL, name), or
    None with each failure appended to `tried`. An entry point returns
    nothing unless `restypes` names its result's type."""
    for origin, name in candidates:
        try:
            library = ctypes.CDLL(name)
        except OSError as error:
            tried.append(f"{name} ({origin}): {error}")
            continue
        missing = [entry for entry in prototypes if not hasattr(library, entry)]
        if missing:
            tried.append(f"{name} ({origin}): does not export {', '.join(missing)}")
            continue
        for entry, argtypes in prototypes.items():
            function = getattr(library, entry)
            function.argtypes = argtypes
            function.restype = (restypes or {}).get(entry)
        return library, name
    return None


def open_library(path=None):
    """Load the library and declare its entry points: (ctypes.CDLL, name)."""
    tried = []
    loaded = _first_loadable(choices(path), PROTOTYPES, tried)
    if loaded is not None:
        return loaded
    raise OSError(
        "cannot load the quorvane library; tried:\n  " + "\n  ".join(tried)
        + f"\nPass its path to quorvane.Library(path), or set {ENVIRONMENT_VARIABLE} "
        f"to the file {SONAME}.")


#: The parallel library's soname: the entry points on several threads.
PARALLEL_SONAME = "libquorvane_parallel.so.0"

#: Names the parallel library's file, in place of every other choice.
PARALLEL_ENVIRONMENT_VARIABLE = "QUORVANE_PARALLEL_LIBRARY"

# The calls that another thread can stop: each returns 1 when stopped.
PARALLEL_PROTOTYPES = {
    "quorvane_parallel_neighbours_cancellable": (_array, _array, _array, _array, _int32_p,
                                                 _int32_p, _double_p, _int32_p, _int32_p,
                                                 _int32_p, _int32_p),
    "quorvane_parallel_dist_matrix_cancellable": (_array, _array, _array, _int32_p, _int32_p,
                                                  _int32_p, _int32_p, _int32_p),
    "quorvane_parallel_dist_matrix_inner_cancellable": (_array, _array, _int32_p, _int32_p,
                                                        _int32_p, _int32_p),
}


def parallel_choices(library_name, path=None):
    """The (where it came from, file or name) pairs to try for the parallel
    library of the library loaded as `library_name`, in order.

    A path given, or the environment variable when set, is the only choice.
    Otherwise the copy beside the library in use comes first (bundled with
    the package, installed with it, or the file the caller named), being
    the one built with it; then whatever the loader finds by the soname.
    Whichever loads, its calls go to the library already loaded, which
    the dynamic loader matches by soname.
    """
    if path is not None:
        return [("the path given", os.fspath(path))]
    named = os.environ.get(PARALLEL_ENVIRONMENT_VARIABLE)
    if named:
        return [(PARALLEL_ENVIRONMENT_VARIABLE, named)]
    found = []
    if os.sep in library_name:
        beside = os.path.join(os.path.dirname(library_name), PARALLEL_SONAME)
        if os.path.isfile(beside):
            found.append(("beside " + library_name, beside))
    found.append(("the soname, through the loader's search path", PARALLEL_SONAME))
    return found


def open_parallel_library(library_name, path=None):
    """Load the parallel library and declare its entry points: (ctypes.CDLL,
    name). Called only when a call asks for more than one thread."""
    tried = []
    loaded = _first_loadable(parallel_choices(library_name, path), PARALLEL_PROTOTYPES, tried,
                             {entry: ctypes.c_int32 for entry in PARALLEL_PROTOTYPES})
    if loaded is not None:
        return loaded
    raise OSError(
        "workers other than 1 need the parallel library, which cannot be loaded; tried:\n  "
        + "\n  ".join(tried)
        + f"\nInstall {PARALLEL_SONAME} beside {library_name}, set "
        f"{PARALLEL_ENVIRONMENT_VARIABLE} to its file, or pass workers=1.")


#: The index library's soname: an index kept between queries, in any
#: dimension.
INDEX_SONAME = "libquorvane_index.so.0"

#: Names the index library's file, in place of every other choice.
INDEX_ENVIRONMENT_VARIABLE = "QUORVANE_INDEX_LIBRARY"

_int64 = ctypes.c_int64
_int32 = ctypes.c_int32
_double = ctypes.c_double

INDEX_PROTOTYPES = {
    "quorvane_index_status_text": (_int32,),
    "quorvane_index_build": (_array, _array, _int32, _int32),
    "quorvane_index_free": (_array,),
    "quorvane_index_size": (_array,),
    "quorvane_index_dim": (_array,),
    "quorvane_index_bytes": (_array,),
    "quorvane_index_copy_points": (_array, _array),
    "quorvane_index_neighbours": (_array, _array, _int64, _double, _array, _array, _int32),
    "quorvane_index_count_within": (_array, _array, _double, _double, _array, _int32),
    "quorvane_index_within": (_array, _array, _double, _double, _int32, _array, _array, _array,
                              _int32),
    "quorvane_index_count_pairs": (_array, _double, _double, _array, _int32),
    "quorvane_index_pairs": (_array, _double, _double, _array, _array, _array, _array, _int32),
    "quorvane_lonlat_to_unit": (_array, _array),
    "quorvane_chord_to_great_circle": (_array, _int64, _double, _array),
    "quorvane_great_circle_to_chord": (_array, _int64, _double, _array),
}

INDEX_RESTYPES = {
    "quorvane_index_status_text": ctypes.c_char_p,
    "quorvane_index_build": _int32,
    "quorvane_index_size": _int64,
    "quorvane_index_dim": _int32,
    "quorvane_index_bytes": _int64,
    "quorvane_index_neighbours": _int32,
    "quorvane_index_count_within": _int32,
    "quorvane_index_within": _int32,
    "quorvane_index_count_pairs": _int32,
    "quorvane_index_pairs": _int32,
    "quorvane_lonlat_to_unit": _int32,
    "quorvane_chord_to_great_circle": _int32,
    "quorvane_great_circle_to_chord": _int32,
}


def index_choices(path=None):
    """The (where it came from, file or name) pairs to try for the index
    library, in order: as for libquorvane, a path given or the environment
    variable is the only choice; otherwise the copy bundled with the
    package, the one installed by CMake beside the recorded libquorvane,
    then the soname."""
    if path is not None:
        return [("the path given", os.fspath(path))]
    named = os.environ.get(INDEX_ENVIRONMENT_VARIABLE)
    if named:
        return [(INDEX_ENVIRONMENT_VARIABLE, named)]
    found = []
    bundled = os.path.join(_PACKAGE_DIR, INDEX_SONAME)
    if os.path.isfile(bundled):
        found.append(("built with the package", bundled))
    recorded = _recorded_location()
    if recorded is not None:
        found.append(("installed beside " + recorded,
                      os.path.join(os.path.dirname(recorded), INDEX_SONAME)))
    found.append(("the soname, through the loader's search path", INDEX_SONAME))
    return found


def open_index_library(path=None):
    """Load the index library and declare its entry points: (ctypes.CDLL,
    name). Called at the first use of quorvane.Index or of the longitude
    and latitude functions."""
    tried = []
    loaded = _first_loadable(index_choices(path), INDEX_PROTOTYPES, tried, INDEX_RESTYPES)
    if loaded is not None:
        return loaded
    raise OSError(
        "quorvane.Index and the longitude and latitude functions need the index library, "
        "which cannot be loaded; tried:\n  "
        + "\n  ".join(tried)
        + f"\nInstall {INDEX_SONAME} beside the package, or set {INDEX_ENVIRONMENT_VARIABLE} "
        "to its file.")
