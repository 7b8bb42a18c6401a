/*
 * Builds a nearest-neighbour table in two stages: the whole distance matrix, then one run of
 * reference_insertion over each location's column. The 0-based numbers of that scan become 1-based
 * doubles in column-major tables. The two working lists are shared by successive locations, which
 * works because reference_insertion resets its slots before it scans.
 */
#include "reference_neighbours.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "reference_distance.h"

namespace quorvane::testing {

void reference_neighbours(double* ids, double* dists, const double* candidates,
                          const double* locations, std::ptrdiff_t nc, std::ptrdiff_t nl,
                          double min_dist, std::ptrdiff_t k, bool cross)
{
    if (nl <= 0 || k <= 0) return;
    const std::ptrdiff_t rows = nc > 0 ? nc : 0;
    // Column 0 of ids holds the location's own number, so k columns leave k - 1 neighbours.
    const std::ptrdiff_t slots = k - 1;

    // Column b holds the distances of every candidate from location b.
    // Within one set, locations past the last candidate have no column.
    std::vector<double> scratch(static_cast<std::size_t>(rows * nl));
    std::ptrdiff_t columns = 0;
    if (rows > 0) {
        if (cross) {
            reference_cross_2d(scratch.data(), candidates, locations, rows, nl);
            columns = nl;
        } else {
            std::vector<double> inner(static_cast<std::size_t>(rows * rows));
            reference_inner_2d(inner.data(), candidates, rows);
            columns = nl < rows ? nl : rows;
            // Columns are contiguous, so a prefix suffices: 5 candidates and 3 locations copy 15
            // doubles.
            std::memcpy(scratch.data(), inner.data(),
                        static_cast<std::size_t>(rows * columns) * sizeof(double));
        }
    }

    std::vector<double> list_dist(static_cast<std::size_t>(slots));
    std::vector<std::int64_t> list_number(static_cast<std::size_t>(slots));
    for (std::ptrdiff_t i = 0; i < nl; ++i) {
        reference_insertion(scratch.data() + i * rows, i < columns ? rows : 0, min_dist, slots,
                            list_dist.data(), list_number.data());
        ids[i] = static_cast<double>(i + 1);
        for (std::ptrdiff_t q = 0; q < slots; ++q) {
            const std::int64_t number = list_number[static_cast<std::size_t>(q)];
            ids[i + (q + 1) * nl] = static_cast<double>(number < 0 ? -1 : number + 1);
            dists[i + q * nl] = list_dist[static_cast<std::size_t>(q)];
        }
    }
}

void reference_insertion(const double* column, std::ptrdiff_t count, double min_dist,
                         std::ptrdiff_t slots, double* list_dist, std::int64_t* list_number)
{
    for (std::ptrdiff_t p = 0; p < slots; ++p) {
        list_dist[p] = std::numeric_limits<double>::infinity();
        list_number[p] = -1;
    }
    for (std::ptrdiff_t j = 0; j < count; ++j) {
        const double d = column[j];
        // False for a NaN distance, which therefore competes; the loop below then stops at once
        // and puts it in slot 0.
        if (min_dist > d) continue;
        // The first slot whose distance it does not exceed.
        std::ptrdiff_t p = 0;
        while (p < slots && d > list_dist[p]) ++p;
        if (p == slots) continue;
        // Shifting from the back reads each entry before it is overwritten. Into 1, 3, inf a new 3
        // enters at slot 1, ahead of the older 3.
        for (std::ptrdiff_t q = slots - 1; q > p; --q) {
            list_dist[q] = list_dist[q - 1];
            list_number[q] = list_number[q - 1];
        }
        list_dist[p] = d;
        list_number[p] = j;
    }
}

}  // namespace quorvane::testing
