// A deliberately plain distance-matrix reference that the fast kernels are
// checked against bit for bit. It spells out the defining loops in their
// defining order and nothing else: no vectors, no tiles, no early exits, so
// that a disagreement always points at the kernels. Every NaN distance is
// stored as the quiet NaN 0x7ff8000000000000, the one NaN the library
// promises, whichever NaN the arithmetic passed on.
#pragma once

#include <cstddef>

namespace quorvane::testing {

// dist[i + j*na] = |a_i - b_j| over `dim` coordinates, summed from +0.0 in
// coordinate order. dim <= 0 gives +0.0 everywhere without reading a or b;
// na <= 0 or nb <= 0 writes nothing.
void reference_cross(double* dist, const double* a, const double* b, std::ptrdiff_t na,
                     std::ptrdiff_t nb, std::ptrdiff_t dim);

// The same for points in the plane, with the sum formed as dx*dx + dy*dy.
void reference_cross_2d(double* dist, const double* a, const double* b, std::ptrdiff_t na,
                        std::ptrdiff_t nb);

// The n x n matrix of one set: (i, j) for i < j from point i minus point j,
// copied to (j, i), then the diagonal set to +0.0. n <= 0 writes nothing.
void reference_inner(double* dist, const double* p, std::ptrdiff_t n, std::ptrdiff_t dim);

void reference_inner_2d(double* dist, const double* p, std::ptrdiff_t n);

}  // namespace quorvane::testing
