// Entry points for the cross-distance matrix.
#include <algorithm>
#include <cstddef>

#include "dispatch/kernel_table.h"
#include "distance/store_policy.h"
#include "quorvane.h"

using quorvane::detail::best_kernels;
using quorvane::detail::stores_for;

// Both counts are widened to ptrdiff_t before they are multiplied, so na * nb cannot overflow 32
// bits: 50000 by 50000 points makes 2.5e9 elements. If either set is empty, dist is left
// untouched.
extern "C" void distMatrix_2d(double* dist, const double* pointsA, const double* pointsB,
                              const int32_t* nA, const int32_t* nB)
{
    const std::ptrdiff_t na = *nA;
    if (na <= 0) return;
    const std::ptrdiff_t nb = *nB;
    if (nb <= 0) return;
    best_kernels().cross_2d(dist, pointsA, pointsB, na, nb, stores_for(na * nb));
}

extern "C" void distMatrix(double* dist, const double* pointsA, const double* pointsB,
                           const int32_t* nA, const int32_t* nB, const int32_t* dim)
{
    const std::ptrdiff_t d = *dim;
    // This test comes before the count checks because distMatrix_2d makes the same ones itself.
    if (d == 2) {
        distMatrix_2d(dist, pointsA, pointsB, nA, nB);
        return;
    }
    const std::ptrdiff_t na = *nA;
    if (na <= 0) return;
    const std::ptrdiff_t nb = *nB;
    if (nb <= 0) return;
    if (d <= 0) {
        // No coordinate to sum: every distance is the square root of +0.0,
        // and the points are never read.
        std::fill(dist, dist + na * nb, 0.0);
        return;
    }
    // 1024 by 1024 distances fill exactly 8 MiB and still use cached stores; 1025 by 1024 stream.
    best_kernels().cross_nd(dist, pointsA, pointsB, na, nb, d, stores_for(na * nb));
}
