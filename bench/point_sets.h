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

}  // namespace quorvane_bench
