// A deliberately literal nearest-neighbour reference that the fast search
// is checked against bit for bit. It materialises the whole candidates x
// locations distance matrix from the plain distance reference and then runs
// the defining scan: one sorted working list per location, candidates met
// in increasing number, the insertion rule spelled out slot by slot. No
// pruning, no blocking, no shortcuts, so that a disagreement always points
// at the fast search.
#pragma once

#include <cstddef>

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

}  // namespace quorvane::testing
