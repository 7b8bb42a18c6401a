// When a row of a neighbour table computed from a subset of the candidates
// is the row of the whole call: the rule the parallel layer's tiles follow,
// and the one quorvane.dask's tiles follow with the same constants
// (python/quorvane/dask.py cites this file; HACKING.md restates the
// argument).
//
// The claim. Let a location's row be searched against a subset S of the
// candidates, passed in increasing number, and let every candidate outside
// S lie outside a box B that holds the location. If the row is full (every
// slot holds a candidate), holds no NaN distance, and its last distance is
// below least_distance_outside(B, location), then it is the row of the
// call over every candidate, with local numbers mapped back through S.
//
// Why:
// - A row depends only on its location's column of distances. Where that
//   column holds no NaN, the insertion rule ranks the admissible candidates
//   by distance, among equal distances the higher number first, and keeps
//   the first width - 1: a total order. S in increasing number keeps the
//   order among its members, so S yields the true row whenever S holds every
//   member of the true row and nothing outside S ranks in front of the
//   row's last entry.
// - Nothing outside S does: for a candidate q beyond B's left edge x0, the
//   exact difference p.x - q.x exceeds p.x - x0, so its rounding is at
//   least the rounding of p.x - x0 (rounding to nearest is monotone);
//   squaring, adding a non-negative square and the square root are
//   monotone too, so the library's distance from p to q is at least
//   sqrt(g * g), g = p.x - x0 as rounded here. The same holds for every
//   edge; the least of the four bounds them all. A distance strictly above
//   the row's last distance ranks behind it whatever the numbers.
// - A NaN in the column (a NaN coordinate, or infinities that cancel) lets
//   every later candidate in front of it however far away it is: such rows
//   are never settled by a subset, and neither are rows that are not full,
//   since a candidate outside could fill the empty slot.
// - Within one set, a location with finite coordinates gets the same row
//   from a cross-set call whose locations are those points: a pair's
//   distance does not depend on which point comes first, and a point's own
//   distance is +0.0 either way. Non-finite points differ (+0.0 against NaN
//   on the diagonal), and are never searched on a subset.
//
// The halo and the retries only decide how large S is and how often a row
// is searched again: they cost time, never bits. A row that no subset
// settles is searched against every candidate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "point_grid.h"

namespace quorvane::parallel_detail {

// The least distance that a candidate outside `b` can have from (x, y)
// inside it, as the library would round it (see above).
inline double least_distance_outside(const box& b, double x, double y)
{
    const double gap = std::min(std::min(x - b.x0, b.x1 - x), std::min(y - b.y0, b.y1 - y));
    return std::sqrt(gap * gap);
}

// Whether a row searched on the candidates inside `b` is the whole call's
// row: full, and its last distance below every distance from outside. The
// caller searches only rows whose distances cannot be NaN (finite
// locations, no candidate with a NaN coordinate); quorvane.dask, which
// does not sort those out first, also refuses a row holding a NaN.
inline bool row_is_settled(bool full, double last, const box& b, double x, double y)
{
    return full && last < least_distance_outside(b, x, y);
}

// The halo is this many times the radius that holds the wanted number of
// candidates at the density of the box it widens.
inline constexpr double halo_factor = 2.0;

// Rows that the first halo left without enough candidates are searched
// again on a halo this many times as wide.
inline constexpr double wider_halo_factor = 8.0;

// A full row that failed, with last distance d, is searched again in its
// box widened by this many times d: every candidate that can enter it lies
// within d, and the margin keeps the rounded bound above d.
inline constexpr double reach_factor = 2.0;

// The halo that should hold `wanted` candidates round a point where
// `count` of them spread evenly over `extent`: halo_factor times the radius
// holding `wanted` of them by area, or by length for points on a line; 0
// for a box without extent.
inline double estimated_halo(const box& extent, std::ptrdiff_t count, std::ptrdiff_t wanted)
{
    const double wx = extent.x1 - extent.x0, wy = extent.y1 - extent.y0;
    const double n = static_cast<double>(std::max<std::ptrdiff_t>(count, 1));
    const double want = static_cast<double>(wanted);
    const double by_area = std::sqrt(want * wx * wy / (3.141592653589793 * n));
    const double by_length = want * std::max(wx, wy) / (2.0 * n);
    return halo_factor * std::max(std::isfinite(by_area) ? by_area : 0.0,
                                  std::isfinite(by_length) ? by_length : 0.0);
}

// `inner` widened by `halo`, open on every side where it reaches past
// `candidates` (their extent), so that nothing is left out there.
inline box widened(const box& inner, double halo, const box& candidates)
{
    box b{inner.x0 - halo, inner.x1 + halo, inner.y0 - halo, inner.y1 + halo};
    if (b.x0 <= candidates.x0) b.x0 = -plus_infinity;
    if (b.x1 >= candidates.x1) b.x1 = plus_infinity;
    if (b.y0 <= candidates.y0) b.y0 = -plus_infinity;
    if (b.y1 >= candidates.y1) b.y1 = plus_infinity;
    return b;
}

}  // namespace quorvane::parallel_detail
