/*
 * Fills flat coordinate arrays, all x then all y, with reproducible pseudo-random points, and can
 * then bend such an array in place into a numerically awkward shape. Point creation seeds one
 * generator from the caller's seed, and every coordinate is a function of its successive draws, so
 * the order of the draws is part of the result. The reshaping step takes an existing array and
 * runs its own small generator from a constant, independent of that seed. The name functions turn
 * the enumerators into text.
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
    // Keeps the top 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53 and
    // 1.0 is never reached.
    return static_cast<double>(generator() >> 11) * 0x1p-53;  // [0, 1)
}

// Box-Muller transform: two uniform draws give one normal value, and the sine partner is dropped.
// The draws sit in separate statements, which fixes which one sets the radius.
double standard_normal(std::mt19937_64& generator)
{
    const double radius = std::sqrt(-2.0 * std::log(1.0 - unit(generator)));  // 1 - u > 0
    return radius * std::cos(2.0 * 3.14159265358979323846 * unit(generator));
}

// Sites that candidates pile onto, as geocoding to a town centre does.
constexpr double sites[5][2] = {{0.5, 0.5}, {0.25, 0.75}, {0.8, 0.3}, {0.1, 0.15}, {0.65, 0.9}};

// Zero marks a form that has no sites, which sends make_degenerate on to its scaling switch.
std::size_t site_count(degenerate d)
{
    switch (d) {
    case degenerate::one_site:
    case degenerate::one_site_off: return 1;
    case degenerate::two_sites:
    case degenerate::two_sites_on: return 2;
    case degenerate::five_sites:
    case degenerate::five_sites_on: return 5;
    default: return 0;
    }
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
            // Each point takes five draws: one for the cluster, then two for each coordinate.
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
        // For n = 200 the side is sqrt(100) = 10, so coordinates run from 0 to 9.
        const auto side = static_cast<std::uint64_t>(std::llround(std::sqrt(static_cast<double>(n) / 2)));
        // With n = 0 the side rounds to 0; a width of 1 keeps the modulus valid.
        const std::uint64_t width = side > 0 ? side : 1;
        for (double& v : points) v = static_cast<double>(generator() % width);
        break;
    }
    }
    return points;
}

const char* name_of(degenerate d)
{
    switch (d) {
    case degenerate::none: return "";
    case degenerate::one_site: return "one_site";
    case degenerate::underflow: return "times_1e-300";
    case degenerate::overflow: return "times_1e300";
    case degenerate::mixed_magnitudes: return "1e-300_and_1e300";
    case degenerate::one_site_off: return "one_site_off";
    case degenerate::two_sites: return "two_sites";
    case degenerate::two_sites_on: return "two_sites_on";
    case degenerate::five_sites: return "five_sites";
    case degenerate::five_sites_on: return "five_sites_on";
    case degenerate::candidates_within_1e_300: return "candidates_within_1e-300";
    case degenerate::candidates_within_1e_20: return "candidates_within_1e-20";
    case degenerate::cluster_at_1e13: return "cluster_1e-3_wide_at_1e13";
    case degenerate::cluster_at_1e17: return "cluster_1_wide_at_1e17";
    }
    return "?";
}

void make_degenerate(std::vector<double>& points, degenerate d, bool locations)
{
    const bool only_candidates = d == degenerate::one_site_off || d == degenerate::two_sites ||
                                 d == degenerate::five_sites || d == degenerate::candidates_within_1e_300 ||
                                 d == degenerate::candidates_within_1e_20 ||
                                 d == degenerate::cluster_at_1e13 || d == degenerate::cluster_at_1e17;
    if (d == degenerate::none || (locations && only_candidates)) return;
    // Restarts on every call, so in the "on" forms candidate i and location i land on the same
    // site.
    std::uint64_t state = 0x6e6b0003;
    const std::size_t n = points.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        if (const std::size_t count = site_count(d); count > 0) {
            // Scales the upper 32 bits to 0..count-1: with count 5, an upper half of 2^31 gives
            // site 2. The low bits of such a generator repeat with short periods.
            const std::size_t site = static_cast<std::size_t>(((state >> 32) * count) >> 32);
            points[i] = sites[site][0];
            points[i + n] = sites[site][1];
            continue;
        }
        // Both coordinates see the same state, so mixed_magnitudes scales a whole point one way.
        for (const std::size_t at : {i, i + n}) {
            switch (d) {
            case degenerate::underflow:
            case degenerate::candidates_within_1e_300: points[at] *= 1e-300; break;
            case degenerate::overflow: points[at] *= 1e300; break;
            case degenerate::mixed_magnitudes: points[at] *= (state >> 63) != 0 ? 1e300 : 1e-300; break;
            case degenerate::candidates_within_1e_20: points[at] *= 1e-20; break;
            case degenerate::cluster_at_1e13: points[at] = 1e13 + points[at] * 1e-3; break;
            // Doubles near 1e17 are 16 apart, so adding a coordinate from [0, 1) rounds back to
            // 1e17.
            case degenerate::cluster_at_1e17: points[at] = 1e17 + points[at]; break;
            default: break;
            }
        }
    }
}

}  // namespace quorvane_bench
