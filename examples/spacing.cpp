// How evenly points are spread: the Clark-Evans ratio of three point
// patterns, the mean distance from each point to its nearest other point
// over the mean that uniformly random points of the same density would
// have (0.5 / sqrt(density)). Near 1 is random, below 1 clustered, above 1
// regular.
//
// The neighbour tables of 100,000 points come from the parallel library on
// every core; a distance matrix of a few points from the library itself. The
// program also checks that the table on every core is, bit for bit, the
// table of one call on one thread.
//
//   c++ -std=c++20 spacing.cpp $(pkg-config --cflags --libs quorvane-parallel)
//
// (CMake: link quorvane::parallel.)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <quorvane.hpp>
#include <quorvane_parallel.hpp>

namespace {

constexpr std::size_t n = 100000;

// n points in the unit square, all x then all y, as the library takes them.
std::vector<double> pattern(const std::string& kind, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> spread(0.0, 0.01);
    std::vector<double> points(2 * n);
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    for (std::size_t i = 0; i < n; ++i) {
        double x = unit(random), y = unit(random);
        if (kind == "clustered") {
            // Around one of 200 centres, chosen by the point's number.
            std::mt19937_64 centre(i % 200);
            x = unit(centre) + spread(random);
            y = unit(centre) + spread(random);
        } else if (kind == "regular") {
            // A grid, each point moved by a tenth of the spacing.
            x = ((i % side) + 0.5 + 0.1 * (unit(random) - 0.5)) / side;
            y = ((i / side) + 0.5 + 0.1 * (unit(random) - 0.5)) / side;
        }
        points[i] = x;
        points[n + i] = y;
    }
    return points;
}

}  // namespace

int main()
{
    std::mt19937_64 random(7);
    int status = 0;
    std::printf("%-10s %12s %12s\n", "pattern", "mean NN", "Clark-Evans");
    for (const std::string kind : {"clustered", "uniform", "regular"}) {
        const std::vector<double> points = pattern(kind, random);
        // k = 2 within the set: the point itself (or a copy of it) at
        // distance 0 first, then its nearest other point.
        const quorvane::neighbour_table table =
            quorvane::parallel::neighbours_within(points, n, 2, 0.0, /*threads=*/0);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += table.dists(i, 1);
        const double mean = sum / n;
        const double ratio = mean / (0.5 / std::sqrt(n));
        std::printf("%-10s %12.3g %12.3f\n", kind.c_str(), mean, ratio);
        if (kind == "uniform" && std::fabs(ratio - 1.0) > 0.05) {
            std::fprintf(stderr, "uniform points gave a ratio of %.3f, not about 1\n", ratio);
            status = 1;
        }

        const quorvane::neighbour_table one = quorvane::neighbours_within(points, n, 2);
        if (std::memcmp(one.dists.values.data(), table.dists.values.data(),
                        table.dists.values.size() * sizeof(double)) != 0 ||
            one.ids.values != table.ids.values) {
            std::fprintf(stderr, "%s: the table on every core differs from one call's\n",
                         kind.c_str());
            status = 1;
        }
    }

    // Distances from two corners of the square, (0, 0) and (1, 1), to the
    // first three points of a regular pattern: a 2 x 3 matrix.
    const std::vector<double> corners{0.0, 1.0, 0.0, 1.0};
    const std::vector<double> points = pattern("regular", random);
    const std::vector<double> first{points[0], points[1], points[2],
                                    points[n], points[n + 1], points[n + 2]};
    const quorvane::matrix d = quorvane::distance_matrix(corners, 2, first, 3, 2);
    for (std::size_t i = 0; i < d.rows; ++i) {
        std::printf("corner %zu:", i + 1);
        for (std::size_t j = 0; j < d.cols; ++j) std::printf(" %.4f", d(i, j));
        std::printf("\n");
    }
    return status;
}
