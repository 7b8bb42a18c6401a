// What the neighbour tests share: one call of the search as data, its
// expected tables from the plain reference, a check that runs any search
// (the entry point or a forced path) on guarded outputs and compares both
// tables with the reference bit for bit, and an allocator that keeps books
// and fails on request.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "distance_test_support.h"

namespace quorvane::testing {

// The one NaN that a neighbour table may hold, whichever operands and path
// produced the NaN distance.
inline constexpr std::uint64_t canonical_nan_bits = 0x7ff8000000000000u;
inline constexpr double canonical_nan = std::bit_cast<double>(canonical_nan_bits);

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

// The literal reference's tables, every NaN distance in them replaced by
// the canonical NaN: the reference takes whatever NaN its arithmetic gives.
NeighbourTables reference_tables(const NeighbourCase& c);

// Both tables equal `want` in every bit, NaN distances included; on failure
// the first differing entries with their row.
::testing::AssertionResult same_tables(const NeighbourCase& c, const double* ids,
                                       const double* dists, const NeighbourTables& want);

inline bool same_bytes(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Where one guarded call of a case writes and what it reads: the counts
// and the distance are the case's own.
struct GuardedArrays {
    double* ids;
    double* dists;
    const double* candidates;
    const double* locations;
};

// Runs `search` on outputs fenced by guards, and checks the tables against
// `want`, the guards, and that no input changed. A search with the entry
// point's signature gets (ids, dists, candidates, locations, &nc, &nl,
// &minDist, &k, &crossSet); any other gets the GuardedArrays. `locations`
// is null within one set, and so is `dists` for k == 1: the call must read
// neither.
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

    const GuardedArrays arrays{ids.data(), c.k == 1 ? nullptr : dists.data(), candidates.data(),
                               c.cross_set != 0 ? locations.data() : nullptr};
    if constexpr (std::is_invocable_v<Search&, const GuardedArrays&>)
        search(arrays);
    else
        search(arrays.ids, arrays.dists, arrays.candidates, arrays.locations, &nc, &nl, &min_dist,
               &k, &cross_set);

    if (auto same = same_tables(c, ids.data(), dists.data(), want); !same) return same;
    if (auto intact = ids.guards_intact(); !intact) return intact << " (index table)";
    if (auto intact = dists.guards_intact(); !intact) return intact << " (distance table)";
    if (!same_bytes(candidates, c.candidates) || !same_bytes(locations, c.locations))
        return ::testing::AssertionFailure() << "an input point was written";
    return ::testing::AssertionSuccess();
}

// A fixed-seed source for the generated cases; no standard distribution,
// so the cases are the same everywhere.
class CaseSource {
public:
    explicit CaseSource(std::uint64_t seed) : rng_(seed) {}

    double unit() { return static_cast<double>(rng_() >> 11) * 0x1p-53; }
    double signed_unit() { return 2.0 * unit() - 1.0; }
    double sign() { return rng_() & 1 ? -1.0 : 1.0; }
    // In [0, bound) and in [lo, hi]; bound >= 1.
    std::ptrdiff_t below(std::ptrdiff_t bound)
    {
        return static_cast<std::ptrdiff_t>(rng_() % static_cast<std::uint64_t>(bound));
    }
    std::ptrdiff_t between(std::ptrdiff_t lo, std::ptrdiff_t hi) { return lo + below(hi - lo + 1); }
    bool one_in(std::ptrdiff_t n) { return below(n) == 0; }

private:
    std::mt19937_64 rng_;
};

// The shapes that adversarial point sets mix, each aimed at a way for a
// pruned or reordered search to go wrong: ties it must break by number,
// bounds that must hold on rounded sums, degenerate boxes.
enum class shape : int {
    lattice,     // exact grid distances: ties everywhere
    duplicate,   // a copy of an earlier point
    line,        // on a horizontal, vertical or diagonal line: flat boxes
    circle,      // on a circle round a centre, some exactly on its axes
    cluster,     // tight round a centre
    outlier,     // far from everything, up to 1e300
    offset,      // a huge offset with a tiny spread: few bits differ
    subnormal,   // spreads of a few subnormal steps
    log_uniform, // any magnitude, 2^-1074 to 2^1023
};
inline constexpr int shape_count = 9;

// What the candidates and locations of one case share, so that they meet:
// centres, the lattice step, the offset; which shapes it mixes, and how
// often a coordinate is NaN or infinite.
struct Scene {
    std::vector<double> centre_x, centre_y;
    double step = 1.0;
    double offset = 0.0;
    double radius = 1.0;
    std::vector<shape> shapes;
    std::ptrdiff_t non_finite_one_in = 0;  // 0: none
    std::string name;
};

Scene make_scene(CaseSource& s);

// n points (all x, then all y) of the scene's shapes, mixed.
std::vector<double> scene_points(CaseSource& s, const Scene& scene, std::ptrdiff_t n);

// A case of the scene: candidates, locations (some copied from candidates)
// in cross mode, and a minimum distance drawn from the ones that matter:
// 0, -0, negative, NaN, +inf, a distance that occurs, one step beside it,
// and a mid-range one. k is left at 1.
NeighbourCase scene_case(CaseSource& s, const Scene& scene, std::int32_t nc, std::int32_t nl,
                         bool cross);

// The planar distance of candidate a from location b, as the scratch
// matrix would hold it.
double case_distance(const NeighbourCase& c, std::ptrdiff_t a, std::ptrdiff_t b);

// An allocator for the search's memory hook that keeps books on every
// request and fails the ones it is told to. Its state is global, since the
// hook takes plain functions; the tests that use it run on one thread.
struct AllocationBooks {
    std::ptrdiff_t requests = 0;       // made so far, failed ones included
    std::ptrdiff_t fail_at = 0;        // the request (1-based) that fails; 0: none
    bool fail_after = false;           // and every request after it
    std::vector<std::size_t> sizes;    // of every request, in order
    std::vector<void*> live;           // granted and not yet released
    std::ptrdiff_t foreign_releases = 0;  // releases of blocks it never gave

    // Whether request number n (1-based) fails.
    bool fails(std::ptrdiff_t n) const
    {
        return fail_at > 0 && (n == fail_at || (fail_after && n > fail_at));
    }
};

// Clears the books and sets which requests fail.
AllocationBooks& reset_allocation_books(std::ptrdiff_t fail_at = 0, bool fail_after = false);
const AllocationBooks& allocation_books();
void* booked_allocate(std::size_t bytes);
void booked_release(void* block);

}  // namespace quorvane::testing
