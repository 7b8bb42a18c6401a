/*
 * Compares distance matrices by the bits of their doubles and generates the column-major point
 * sets that go into them. The comparison helpers return a gtest assertion result whose message
 * spells out the offending elements. On the generating side, points fills a set through
 * coordinate, which maps a flavour to draws from binade, special or below. All of these advance
 * one shared generator, so the points depend on the seed and on the exact order and number of
 * earlier draws.
 */
#include "distance_test_support.h"

#include <cstdio>

namespace quorvane::testing {

std::string describe_double(double x)
{
    // The longest %.17g text takes 24 characters and the hex part 21, so 64 leaves room for the
    // terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", x,
                  static_cast<unsigned long long>(bits_of(x)));
    return text;
}

::testing::AssertionResult same_matrix(const double* got, const double* want, std::ptrdiff_t rows,
                                       std::ptrdiff_t cols)
{
    constexpr int shown = 5;
    int wrong = 0;
    std::string report;
    for (std::ptrdiff_t j = 0; j < cols; ++j)
        for (std::ptrdiff_t i = 0; i < rows; ++i) {
            const std::ptrdiff_t k = i + j * rows;
            if (bits_of(got[k]) == bits_of(want[k])) continue;
            // Counting goes on past the five mismatches spelled out, so the failure message gives
            // the full total. An empty matrix passes.
            if (wrong++ < shown)
                report += "\n  (" + std::to_string(i) + ", " + std::to_string(j) + ") at index " +
                          std::to_string(k) + ": got " + describe_double(got[k]) + ", want " +
                          describe_double(want[k]);
        }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " of " << rows * cols
                                         << " elements differ from the reference:" << report;
}

::testing::AssertionResult symmetric_with_zero_diagonal(const double* dist, std::ptrdiff_t n)
{
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        // Testing bits rather than value also rejects -0.0, which compares equal to zero.
        if (bits_of(dist[j + j * n]) != 0)
            return ::testing::AssertionFailure()
                   << "diagonal (" << j << ", " << j << ") is " << describe_double(dist[j + j * n]);
        for (std::ptrdiff_t i = 0; i < j; ++i)
            if (bits_of(dist[i + j * n]) != bits_of(dist[j + i * n]))
                return ::testing::AssertionFailure()
                       << "(" << i << ", " << j << ") is " << describe_double(dist[i + j * n])
                       << " but (" << j << ", " << i << ") is "
                       << describe_double(dist[j + i * n]);
    }
    return ::testing::AssertionSuccess();
}

const char* flavour_name(flavour f)
{
    switch (f) {
    case flavour::uniform:
        return "uniform";
    case flavour::grid:
        return "grid";
    case flavour::huge:
        return "huge";
    case flavour::tiny:
        return "tiny";
    case flavour::sprinkled:
        return "sprinkled";
    }
    return "?";
}

double PointMaker::special()
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double two_512 = 0x1p512;
    static const double values[] = {
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        inf,
        -inf,
        +0.0,
        -0.0,
        1e200,
        -1e200,
        two_512,
        -two_512,
        std::nextafter(two_512, 0.0),
        -std::nextafter(two_512, 0.0),
        1.5e154,
        1e-170,
        -1e-170,
        0x1p-511,
        std::numeric_limits<double>::denorm_min(),
        -3 * std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
    };
    // One draw picks the index, so adding, removing or reordering entries changes what a given
    // seed yields.
    return values[below(std::ptrdiff_t{sizeof values / sizeof values[0]})];
}

// The exponent is drawn before the significand: as two arguments of one
// call they would be drawn in whichever order the compiler picks, and the
// points would differ between compilers.
double PointMaker::binade(int lo, int hi)
{
    const int exponent = static_cast<int>(between(lo, hi));
    return std::ldexp(1.0 + unit(), exponent);
}

double PointMaker::coordinate(flavour f)
{
    // Drawn for every flavour, even where grid or special() ignores it; skipping it there would
    // shift all later draws.
    const double sign = rng_() & 1 ? -1.0 : 1.0;
    switch (f) {
    case flavour::uniform:
        return sign * binade(-20, 20);
    case flavour::grid:
        return static_cast<double>(between(-4, 4));
    case flavour::huge:
        // The two values straddle overflow: 2^512 squared is 2^1024, which becomes infinity, while
        // the square of its lower neighbour stays finite.
        if (below(8) == 0) return sign * (below(2) ? 0x1p512 : std::nextafter(0x1p512, 0.0));
        return sign * binade(505, 513);
    case flavour::tiny:
        // A negative sign turns this into -0.0, so both zeros occur.
        if (below(8) == 0) return sign * 0.0;
        return sign * binade(-1074, -500);
    case flavour::sprinkled:
        if (below(20) == 0) return special();
        return sign * binade(-3, 3);
    }
    return 0.0;
}

std::vector<double> PointMaker::points(std::ptrdiff_t n, std::ptrdiff_t dim, flavour f)
{
    std::vector<double> p(static_cast<std::size_t>(n * (dim > 0 ? dim : 0)));
    for (double& x : p) x = coordinate(f);
    // About one point in six is overwritten by another, or by itself if source equals i. With n =
    // 3, i = 2 and source = 0, p[2] takes p[0] and p[5] takes p[3].
    if (f == flavour::sprinkled && n > 1)
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            if (below(6) != 0) continue;
            const std::ptrdiff_t source = below(n);
            for (std::ptrdiff_t c = 0; c < dim; ++c) p[i + c * n] = p[source + c * n];
        }
    return p;
}

void PointMaker::share_points(const std::vector<double>& from, std::ptrdiff_t n_from,
                              std::vector<double>& to, std::ptrdiff_t n_to, std::ptrdiff_t dim)
{
    for (std::ptrdiff_t j = 0; j < n_to; ++j) {
        // About one target point in five is replaced; from must then hold at least one point,
        // because below divides by its bound.
        if (below(5) != 0) continue;
        const std::ptrdiff_t source = below(n_from);
        // Each set strides by its own point count.
        for (std::ptrdiff_t c = 0; c < dim; ++c) to[j + c * n_to] = from[source + c * n_from];
    }
}

}  // namespace quorvane::testing
