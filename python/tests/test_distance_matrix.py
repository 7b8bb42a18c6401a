import ctypes

import numpy as np
import pytest

import reference
from reference import bits

# (n_a, n_b, d): empty sets, no coordinates, the plane's own paths, counts on
# and off the library's blocks of 8 and panels of 64.
SHAPES = [(0, 5, 3), (5, 0, 3), (0, 0, 2), (4, 6, 0), (1, 1, 1), (3, 8, 1),
          (17, 9, 2), (64, 65, 2), (129, 7, 2), (40, 23, 3), (9, 70, 7), (8, 8, 16)]
KINDS = ["uniform", "grid", "special"]


def assert_matrix(got, want, shape):
    assert got.shape == shape and got.dtype == np.float64 and got.flags.f_contiguous
    np.testing.assert_array_equal(bits(got), bits(want))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("n_a, n_b, d", SHAPES)
def test_cross_matrix_is_the_formula(library, rng, n_a, n_b, d, kind):
    a = reference.points(rng, n_a, d, kind)
    b = reference.points(rng, n_b, d, kind)
    assert_matrix(library.distance_matrix(a, b), reference.cross_matrix(a, b), (n_a, n_b))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("n, d", sorted({(n_a, d) for n_a, _, d in SHAPES}))
def test_within_set_matrix_is_the_formula(library, rng, n, d, kind):
    p = reference.points(rng, n, d, kind)
    got = library.distance_matrix(p)
    assert_matrix(got, reference.inner_matrix(p), (n, n))
    np.testing.assert_array_equal(bits(got), bits(got.T))
    assert not bits(np.diagonal(got)).any()


# Ways a caller hands points over, each with the float64 values they stand for.
LAYOUTS = {
    "C order": lambda p: np.ascontiguousarray(p),
    "F order": lambda p: np.asfortranarray(p),
    "every other row": lambda p: np.repeat(p, 2, axis=0)[::2],
    "transposed view": lambda p: np.ascontiguousarray(p.T).T,
    "big-endian": lambda p: p.astype(">f8"),
    "unaligned": lambda p: np.frombuffer(b"\0" + p.tobytes(), offset=1).reshape(p.shape),
    "read-only": lambda p: np.lib.stride_tricks.as_strided(p, writeable=False),
    # Already in the library's layout, so handed over as it is, read-only.
    "read-only F order": lambda p: np.lib.stride_tricks.as_strided(np.asfortranarray(p), writeable=False),
    "nested lists": lambda p: p.tolist(),
}
CONVERSIONS = {
    "float32": np.float32, "float16": np.float16, "int32": np.int32,
    "uint8": np.uint8, "int64": np.int64, "bool": np.bool_,
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_any_layout_gives_the_bits_of_float64(library, rng, layout):
    a = reference.points(rng, 13, 3, "special")
    b = reference.points(rng, 11, 3, "special")
    given_a, given_b = LAYOUTS[layout](a), LAYOUTS[layout](b)
    assert_matrix(library.distance_matrix(given_a, given_b), reference.cross_matrix(a, b), (13, 11))
    assert_matrix(library.distance_matrix(given_a), reference.inner_matrix(a), (13, 13))
    np.testing.assert_array_equal(bits(np.asarray(given_a)), bits(a))  # inputs left alone


@pytest.mark.parametrize("dtype", CONVERSIONS)
def test_real_dtypes_are_converted_to_float64(library, rng, dtype):
    a = (rng.random((10, 3)) * 200).astype(CONVERSIONS[dtype])
    b = (rng.random((7, 3)) * 200).astype(CONVERSIONS[dtype])
    assert_matrix(library.distance_matrix(a, b), reference.cross_matrix(a, b), (10, 7))
    assert_matrix(library.distance_matrix(a), reference.inner_matrix(a), (10, 10))


def column_major(p):
    p = np.asarray(p, dtype=np.float64)
    return (ctypes.c_double * max(p.size, 1)).from_buffer_copy(p.ravel(order="F").tobytes() or b"\0" * 8)


def read_matrix(buffer, rows, cols):
    # Element (i, j) at i + j*rows.
    return np.frombuffer(buffer, dtype=np.float64, count=rows * cols).reshape((rows, cols), order="F")


@pytest.mark.parametrize("n_a, n_b, d", [s for s in SHAPES if s[0] and s[1]])
def test_same_matrices_as_the_entry_points_called_directly(library, raw, rng, n_a, n_b, d):
    a = reference.points(rng, n_a, d, "special")
    b = reference.points(rng, n_b, d, "special")
    cross, inner = library.distance_matrix(a, b), library.distance_matrix(a)
    pa, pb = column_major(a), column_major(b)
    na, nb, dim = (ctypes.byref(ctypes.c_int32(v)) for v in (n_a, n_b, d))
    calls = [("distMatrix", cross, lambda out: raw.distMatrix(out, pa, pb, na, nb, dim)),
             ("distMatrixInner", inner, lambda out: raw.distMatrixInner(out, pa, na, dim))]
    if d == 2:
        calls += [("distMatrix_2d", cross, lambda out: raw.distMatrix_2d(out, pa, pb, na, nb)),
                  ("distMatrixInner_2d", inner, lambda out: raw.distMatrixInner_2d(out, pa, na))]
    for name, want, call in calls:
        out = (ctypes.c_double * want.size)()
        call(out)
        np.testing.assert_array_equal(bits(read_matrix(out, *want.shape)), bits(want), err_msg=name)


def test_points_are_copied_only_when_the_library_could_not_read_them():
    from quorvane import _arguments
    ready = np.asfortranarray(np.arange(12.0).reshape(6, 2))
    assert _arguments.column_major(ready) is ready
    for name, layout in LAYOUTS.items():
        given = np.asarray(layout(ready))
        converted = _arguments.column_major(given)
        assert converted.flags.f_contiguous and converted.flags.aligned, name
        assert converted.dtype == np.float64 and converted.dtype.isnative, name
        np.testing.assert_array_equal(converted, ready, err_msg=name)
