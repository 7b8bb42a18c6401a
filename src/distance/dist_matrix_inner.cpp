// Entry points for the within-set distance matrix.
#include <algorithm>
#include <cstddef>

#include "dispatch/kernel_table.h"
#include "distance/store_policy.h"
#include "quorvane.h"

using quorvane::detail::best_kernels;
using quorvane::detail::stores_for;

// The early return keeps the kernel's precondition of at least one point. The size passed to
// stores_for is the full square, both triangles, so 1024 points stay cached and 1025 stream.
extern "C" void distMatrixInner_2d(double* dist, const double* points, const int32_t* n)
{
    const std::ptrdiff_t count = *n;
    if (count <= 0) return;
    best_kernels().inner_2d(dist, points, count, stores_for(count * count));
}

extern "C" void distMatrixInner(double* dist, const double* points, const int32_t* n,
                                const int32_t* dim)
{
    const std::ptrdiff_t d = *dim;
    if (d == 2) {
        distMatrixInner_2d(dist, points, n);
        return;
    }
    const std::ptrdiff_t count = *n;
    if (count <= 0) return;
    // With no coordinates, negative dim included, both triangles and the diagonal are zero and
    // points is never read.
    if (d <= 0) {
        std::fill(dist, dist + count * count, 0.0);
        return;
    }
    best_kernels().inner_nd(dist, points, count, d, stores_for(count * count));
}
