// The point sets the neighbour benchmarks run on, each drawn from a fixed
// seed so that every run, and every method within a run, sees the same
// points. Column-major like the library's input: all x, then all y.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane_bench {

enum class point_set {
    // Uniform in the unit square.
    uniform,
    // 50 Gaussian clusters of standard deviation 0.001 around centres
    // uniform in the unit square; each point picks its cluster at random.
    clustered,
    // Each coordinate +-exp(U(-20, 20)) with a random sign: magnitudes over
    // 17 decades, dense near both axes, in all four quadrants.
    log_uniform,
    // Whole-number coordinates drawn uniformly from a square of about n / 2
    // lattice points: duplicates, and many exactly equal distances.
    integer_grid,
};

const char* name_of(point_set set);

std::vector<double> make_points(point_set set, std::ptrdiff_t n, std::uint64_t seed);

// What a degenerate form does to a uniform set: many candidates at one
// distance from a location. Within one set: every point on one site, the
// coordinates scaled by 1e-300 (squares underflow) or 1e300 (they
// overflow), or each point by one of the two. Across two sets the
// candidates alone, the locations uniform ("off") or on the candidates'
// sites ("on"): one, two or five sites, or candidates that every location
// sees at one rounded distance (a tiny box at the origin, a small box far
// from it).
enum class degenerate {
    none, one_site, underflow, overflow, mixed_magnitudes,
    one_site_off, two_sites, two_sites_on, five_sites, five_sites_on,
    candidates_within_1e_300, candidates_within_1e_20, cluster_at_1e13, cluster_at_1e17,
};

// The form's part of a shape's name ("" for none).
const char* name_of(degenerate d);

// Turns `points` (all x, then all y) into the form, from a fixed seed;
// `locations` says which set of a two-set shape they are.
void make_degenerate(std::vector<double>& points, degenerate d, bool locations);

}  // namespace quorvane_bench
