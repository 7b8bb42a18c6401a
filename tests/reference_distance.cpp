/*
 * Fills column-major distance matrices pair by pair: the public functions only walk the pairs, and
 * two helpers do the arithmetic and pass every result through one_nan. The one-set functions
 * compute the pairs above the diagonal, mirror them and write the diagonal last. Nothing is kept
 * between calls, and the caller provides every buffer.
 */
#include "reference_distance.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvane::testing {

namespace {

double one_nan(double d)
{
    return std::isnan(d) ? std::bit_cast<double>(std::uint64_t{0x7ff8000000000000}) : d;
}

// Coordinates are stored one after another, not point by point: with na = 3, the second coordinate
// of point 1 is a[1 + 1 * 3] = a[4].
double general_distance(const double* a, std::ptrdiff_t na, std::ptrdiff_t i, const double* b,
                        std::ptrdiff_t nb, std::ptrdiff_t j, std::ptrdiff_t dim)
{
    double sum = +0.0;
    for (std::ptrdiff_t c = 0; c < dim; ++c) {
        const double diff = a[i + c * na] - b[j + c * nb];
        // Rounding depends on the order of these additions, so regrouping them could change the
        // last bits.
        sum = sum + diff * diff;
    }
    return one_nan(std::sqrt(sum));
}

double planar_distance(const double* a, std::ptrdiff_t na, std::ptrdiff_t i, const double* b,
                       std::ptrdiff_t nb, std::ptrdiff_t j)
{
    const double dx = a[i] - b[j];
    const double dy = a[i + na] - b[j + nb];
    return one_nan(std::sqrt(dx * dx + dy * dy));
}

}  // namespace

void reference_cross(double* dist, const double* a, const double* b, std::ptrdiff_t na,
                     std::ptrdiff_t nb, std::ptrdiff_t dim)
{
    for (std::ptrdiff_t i = 0; i < na; ++i)
        for (std::ptrdiff_t j = 0; j < nb; ++j)
            dist[i + j * na] = general_distance(a, na, i, b, nb, j, dim);
}

void reference_cross_2d(double* dist, const double* a, const double* b, std::ptrdiff_t na,
                        std::ptrdiff_t nb)
{
    for (std::ptrdiff_t i = 0; i < na; ++i)
        for (std::ptrdiff_t j = 0; j < nb; ++j)
            dist[i + j * na] = planar_distance(a, na, i, b, nb, j);
}

void reference_inner(double* dist, const double* p, std::ptrdiff_t n, std::ptrdiff_t dim)
{
    for (std::ptrdiff_t i = 0; i < n - 1; ++i)
        for (std::ptrdiff_t j = i + 1; j < n; ++j) {
            dist[i + j * n] = general_distance(p, n, i, p, n, j, dim);
            // Copying the bytes gives both entries identical bits without a second calculation.
            std::memcpy(&dist[j + i * n], &dist[i + j * n], sizeof(double));
        }
    // Written without calculation, because an infinite or NaN coordinate minus itself is NaN. With
    // n == 1 this is the only write.
    for (std::ptrdiff_t m = 0; m < n; ++m) dist[m + m * n] = +0.0;
}

void reference_inner_2d(double* dist, const double* p, std::ptrdiff_t n)
{
    for (std::ptrdiff_t i = 0; i < n - 1; ++i)
        for (std::ptrdiff_t j = i + 1; j < n; ++j) {
            dist[i + j * n] = planar_distance(p, n, i, p, n, j);
            std::memcpy(&dist[j + i * n], &dist[i + j * n], sizeof(double));
        }
    for (std::ptrdiff_t m = 0; m < n; ++m) dist[m + m * n] = +0.0;
}

}  // namespace quorvane::testing
