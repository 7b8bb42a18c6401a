// What the neighbour tests share: one call of the search as data, its
// expected tables from the plain reference, and a check that runs any
// search (the entry point or a forced path) on guarded outputs and compares
// both tables with the reference bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "distance_test_support.h"

namespace quorvane::testing {

struct NeighbourCase {
    std::string values;              // how the points were made, for messages
    std::vector<double> candidates;  // 2 * nc doubles (all x, then all y)
    std::vector<double> locations;   // 2 * nl doubles; unused within one set
    std::int32_t nc = 0;
    std::int32_t nl = 0;
    double min_dist = 0.0;
    std::int32_t k = 1;
    std::int32_t cross_set = 1;
    std::size_t offset = 0;  // output alignment, as for GuardedOutput
};

std::string describe(const NeighbourCase& c);

// The index and distance tables, as many doubles as the call may write.
struct NeighbourTables {
    std::vector<double> ids;
    std::vector<double> dists;
};

std::size_t id_count(const NeighbourCase& c);
std::size_t dist_count(const NeighbourCase& c);

NeighbourTables reference_tables(const NeighbourCase& c);

// Both tables equal `want`: numbers by their bits, distances by their bits
// or NaN-ness; on failure the first differing entries with their row.
::testing::AssertionResult same_tables(const NeighbourCase& c, const double* ids,
                                       const double* dists, const NeighbourTables& want);

// Runs search(ids, dists, candidates, locations, &nc, &nl, &minDist, &k,
// &crossSet), the entry point's signature, on outputs fenced by guards, and
// checks the tables against `want`, the guards, and that no input changed.
// `locations` is null within one set, and so is `dists` for k == 1: the
// call must read neither.
inline bool same_bytes(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

template <class Search>
::testing::AssertionResult search_matches(const NeighbourCase& c, const NeighbourTables& want,
                                          Search&& search)
{
    GuardedOutput ids(id_count(c), c.offset);
    GuardedOutput dists(dist_count(c), c.offset);
    std::vector<double> candidates = c.candidates;
    std::vector<double> locations = c.locations;
    const std::int32_t nc = c.nc, nl = c.nl, k = c.k, cross_set = c.cross_set;
    const double min_dist = c.min_dist;

    search(ids.data(), c.k == 1 ? nullptr : dists.data(), candidates.data(),
           c.cross_set != 0 ? locations.data() : nullptr, &nc, &nl, &min_dist, &k, &cross_set);

    if (auto same = same_tables(c, ids.data(), dists.data(), want); !same) return same;
    if (auto intact = ids.guards_intact(); !intact) return intact << " (index table)";
    if (auto intact = dists.guards_intact(); !intact) return intact << " (distance table)";
    if (!same_bytes(candidates, c.candidates) || !same_bytes(locations, c.locations))
        return ::testing::AssertionFailure() << "an input point was written";
    return ::testing::AssertionSuccess();
}

}  // namespace quorvane::testing
