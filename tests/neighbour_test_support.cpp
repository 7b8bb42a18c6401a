#include "neighbour_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "reference_neighbours.h"

namespace quorvane::testing {

std::string describe(const NeighbourCase& c)
{
    return "nC=" + std::to_string(c.nc) + " nL=" + std::to_string(c.nl) +
           " k=" + std::to_string(c.k) + " minDist=" + describe_double(c.min_dist) +
           " crossSet=" + std::to_string(c.cross_set) + " offset=" + std::to_string(c.offset) +
           " values=" + c.values;
}

std::size_t id_count(const NeighbourCase& c)
{
    if (c.nl <= 0 || c.k <= 0) return 0;
    return static_cast<std::size_t>(std::ptrdiff_t{c.nl} * c.k);
}

std::size_t dist_count(const NeighbourCase& c)
{
    if (c.nl <= 0 || c.k <= 1) return 0;
    return static_cast<std::size_t>(std::ptrdiff_t{c.nl} * (c.k - 1));
}

NeighbourTables reference_tables(const NeighbourCase& c)
{
    NeighbourTables want;
    want.ids.assign(id_count(c), unwritten);
    want.dists.assign(dist_count(c), unwritten);
    reference_neighbours(want.ids.data(), want.dists.data(), c.candidates.data(),
                         c.locations.data(), c.nc, c.nl, c.min_dist, c.k, c.cross_set != 0);
    for (double& d : want.dists)
        if (std::isnan(d)) d = canonical_nan;
    return want;
}

::testing::AssertionResult same_tables(const NeighbourCase& c, const double* ids,
                                       const double* dists, const NeighbourTables& want)
{
    constexpr int shown = 5;
    int wrong = 0;
    std::string report;
    const std::ptrdiff_t nl = c.nl;
    auto compare = [&](const char* table, const double* got, const std::vector<double>& expected) {
        for (std::size_t e = 0; e < expected.size(); ++e) {
            if (bits_of(got[e]) == bits_of(expected[e])) continue;
            const auto at = static_cast<std::ptrdiff_t>(e);
            if (wrong++ < shown)
                report += std::string("\n  ") + table + " (row " + std::to_string(at % nl) +
                          ", column " + std::to_string(at / nl) + "): got " +
                          describe_double(got[e]) + ", want " + describe_double(expected[e]);
        }
    };
    compare("ids", ids, want.ids);
    compare("dists", dists, want.dists);
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " table entries differ from the reference ("
                                         << describe(c) << "):" << report;
}

namespace {

AllocationBooks books;

}  // namespace

AllocationBooks& reset_allocation_books(std::ptrdiff_t fail_at, bool fail_after)
{
    for (void* block : books.live) std::free(block);
    books = AllocationBooks{};
    books.fail_at = fail_at;
    books.fail_after = fail_after;
    return books;
}

const AllocationBooks& allocation_books() { return books; }

void* booked_allocate(std::size_t bytes)
{
    ++books.requests;
    books.sizes.push_back(bytes);
    if (books.fails(books.requests)) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) books.live.push_back(block);
    return block;
}

void booked_release(void* block)
{
    const auto at = std::find(books.live.begin(), books.live.end(), block);
    if (at == books.live.end()) {
        ++books.foreign_releases;
        return;
    }
    books.live.erase(at);
    std::free(block);
}

}  // namespace quorvane::testing
