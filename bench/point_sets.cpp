/*
 * Generates repeatable coordinates from one seeded 64-bit generator. make_points allocates both
 * columns as one buffer and fills it by the chosen distribution, with unit and standard_normal
 * turning raw draws into doubles. Each draw advances the shared generator, so adding, removing or
 * reordering draws changes the points that follow.
 */
#include "point_sets.h"

#include <cmath>
#include <random>

namespace quorvane_bench {

namespace {

// mt19937_64's sequence is fixed by the standard, the standard library's
// distributions are not: the conversions below keep the points the same
// with any standard library.
double unit(std::mt19937_64& generator)
{
    // Keeping the top 53 bits makes the conversion exact: the largest result is 1 - 2^-53, never
    // rounded up to 1.
    return static_cast<double>(generator() >> 11) * 0x1p-53;  // [0, 1)
}

// Box-Muller, keeping just the cosine half, at two draws per value. The logarithm's argument is at
// least 2^-53, so no result lies further than about 8.6 from zero.
double standard_normal(std::mt19937_64& generator)
{
    const double radius = std::sqrt(-2.0 * std::log(1.0 - unit(generator)));  // 1 - u > 0
    return radius * std::cos(2.0 * 3.14159265358979323846 * unit(generator));
}

}  // namespace

const char* name_of(point_set set)
{
    switch (set) {
    case point_set::uniform: return "uniform";
    case point_set::clustered: return "clustered";
    case point_set::log_uniform: return "loguniform";
    case point_set::integer_grid: return "grid";
    }
    return "?";
}

std::vector<double> make_points(point_set set, std::ptrdiff_t n, std::uint64_t seed)
{
    std::mt19937_64 generator(seed);
    std::vector<double> points(static_cast<std::size_t>(2 * n));
    double* x = points.data();
    double* y = points.data() + n;
    switch (set) {
    case point_set::uniform:
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            x[i] = unit(generator);
            y[i] = unit(generator);
        }
        break;
    case point_set::clustered: {
        constexpr int clusters = 50;
        constexpr double spread = 0.001;
        double centre_x[clusters];
        double centre_y[clusters];
        for (int c = 0; c < clusters; ++c) {
            centre_x[c] = unit(generator);
            centre_y[c] = unit(generator);
        }
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            // Five draws go into each point: one for the cluster, then two for x and two for y.
            const auto c = static_cast<int>(generator() % clusters);
            x[i] = centre_x[c] + spread * standard_normal(generator);
            y[i] = centre_y[c] + spread * standard_normal(generator);
        }
        break;
    }
    case point_set::log_uniform:
        for (double& v : points) {
            const double magnitude = std::exp(-20.0 + 40.0 * unit(generator));
            v = (generator() & 1) != 0 ? -magnitude : magnitude;
        }
        break;
    case point_set::integer_grid: {
        // For n = 200 the side is sqrt(100) = 10, so 200 points share 100 sites with coordinates 0
        // to 9.
        const auto side = static_cast<std::uint64_t>(std::llround(std::sqrt(static_cast<double>(n) / 2)));
        const std::uint64_t width = side > 0 ? side : 1;
        for (double& v : points) v = static_cast<double>(generator() % width);
        break;
    }
    }
    return points;
}

}  // namespace quorvane_bench
