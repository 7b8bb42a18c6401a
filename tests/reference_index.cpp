/*
 * Derives the expected answers of the index's queries from a full distance matrix.
 * reference_index_distances builds that matrix first, with the candidates of location i contiguous
 * from i * n, and the other functions take it as input without seeing a coordinate. The k-nearest
 * rows go through reference_insertion, while radius rows and pairs share the test in qualifies.
 */
#include "reference_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "reference_distance.h"
#include "reference_neighbours.h"

namespace quorvane::testing {

namespace {

// A NaN is the one value that differs from itself, so its sign and payload are replaced here while
// other values keep their bits.
double canonical(double d)
{
    return d != d ? std::numeric_limits<double>::quiet_NaN() : d;
}

// The negated lower bound lets a NaN min_dist exclude nothing, whereas d <= r is false for a NaN d
// or r, so a NaN distance never qualifies.
bool qualifies(double d, double r, double min_dist) { return !(min_dist > d) && d <= r; }

}  // namespace

std::vector<double> reference_index_distances(const double* points, std::ptrdiff_t n,
                                              const double* locations, std::ptrdiff_t nl,
                                              std::ptrdiff_t dim)
{
    if (locations == nullptr) {
        std::vector<double> inner(static_cast<std::size_t>(n * n));
        if (n > 0) reference_inner(inner.data(), points, n, dim);
        return inner;
    }
    std::vector<double> cross(static_cast<std::size_t>(n * nl));
    if (n > 0 && nl > 0) reference_cross(cross.data(), points, locations, n, nl, dim);
    return cross;
}

void reference_index_neighbours(const std::vector<double>& distances, std::ptrdiff_t n,
                                std::ptrdiff_t nl, std::ptrdiff_t k, double min_dist,
                                std::int64_t* ids, double* dists)
{
    for (std::ptrdiff_t i = 0; i < nl; ++i) {
        std::int64_t* row_ids = ids + i * k;
        double* row_dists = dists + i * k;
        reference_insertion(distances.data() + i * n, n, min_dist, k, row_dists, row_ids);
        for (std::ptrdiff_t p = 0; p < k; ++p) {
            // With n = 5 the candidates are 0 to 4, so 5 cannot be mistaken for one.
            if (row_ids[p] < 0) row_ids[p] = n;  // the index's empty slot
            row_dists[p] = canonical(row_dists[p]);
        }
    }
}

reference_rows reference_index_within(const std::vector<double>& distances, std::ptrdiff_t n,
                                      std::ptrdiff_t nl, double r, double min_dist, bool sorted)
{
    reference_rows rows;
    rows.offsets.push_back(0);
    for (std::ptrdiff_t i = 0; i < nl; ++i) {
        std::vector<std::ptrdiff_t> row;
        for (std::ptrdiff_t j = 0; j < n; ++j)
            if (qualifies(distances[static_cast<std::size_t>(j + i * n)], r, min_dist))
                row.push_back(j);
        if (sorted)
            std::stable_sort(row.begin(), row.end(), [&](std::ptrdiff_t a, std::ptrdiff_t b) {
                const double da = distances[static_cast<std::size_t>(a + i * n)];
                const double db = distances[static_cast<std::size_t>(b + i * n)];
                // Ranks equal distances as reference_insertion does, later candidate first. NaN
                // was dropped by qualifies, so this stays a valid ordering.
                return da < db || (da == db && a > b);
            });
        for (const std::ptrdiff_t j : row) {
            rows.first.push_back(i);
            rows.second.push_back(j);
            rows.distances.push_back(distances[static_cast<std::size_t>(j + i * n)]);
        }
        // Pushed for empty rows too: rows of 2, 0 and 3 entries give offsets 0, 2, 2, 5.
        rows.offsets.push_back(static_cast<std::int64_t>(rows.second.size()));
    }
    return rows;
}

reference_rows reference_index_pairs(const std::vector<double>& distances, std::ptrdiff_t n,
                                     double r, double min_dist)
{
    reference_rows rows;
    rows.offsets.push_back(0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        for (std::ptrdiff_t j = i + 1; j < n; ++j) {
            const double d = distances[static_cast<std::size_t>(j + i * n)];
            if (!qualifies(d, r, min_dist)) continue;
            rows.first.push_back(i);
            rows.second.push_back(j);
            rows.distances.push_back(d);
        }
        rows.offsets.push_back(static_cast<std::int64_t>(rows.second.size()));
    }
    return rows;
}

}  // namespace quorvane::testing
