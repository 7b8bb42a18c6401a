// A deliberately literal nearest-neighbour reference that the fast search
// is checked against bit for bit. It materialises the whole candidates x
// locations distance matrix from the plain distance reference and then runs
// the defining scan: one sorted working list per location, candidates met
// in increasing number, the insertion rule spelled out slot by slot. No
// pruning, no blocking, no shortcuts, so that a disagreement always points
// at the fast search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::testing {

// ids: nl rows x k columns, dists: nl rows x (k - 1) columns, column-major.
// cross: candidates and locations are two sets; otherwise location i is
// candidate i + 1, `locations` is not read, all nc candidates compete and
// locations i >= nc have no candidate at all.
// Writes nothing when nl <= 0 or k <= 0; with k == 1 only column 0 of ids
// (dists is not touched and may be null). nc <= 0 means no candidate.
void reference_neighbours(double* ids, double* dists, const double* candidates,
                          const double* locations, std::ptrdiff_t nc, std::ptrdiff_t nl,
                          double min_dist, std::ptrdiff_t k, bool cross);

// The insertion rule itself, for one location: the `count` distances of
// `column` met in increasing number, into a list of `slots` entries that
// starts empty (distance +inf, number -1). Numbers are 0-based. Every other
// reference of a neighbour row is built on this one.
void reference_insertion(const double* column, std::ptrdiff_t count, double min_dist,
                         std::ptrdiff_t slots, double* list_dist, std::int64_t* list_number);

}  // namespace quorvane::testing
