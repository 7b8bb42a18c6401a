#include "sphere.h"

#include <cmath>
#include <numbers>

namespace quorvane::cli {

std::vector<double> unit_vectors(const std::vector<double>& lonlat, std::size_t n)
{
    constexpr double radians_per_degree = std::numbers::pi / 180.0;
    std::vector<double> xyz(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double lon = lonlat[i] * radians_per_degree;
        const double lat = lonlat[i + n] * radians_per_degree;
        const double cos_lat = std::cos(lat);
        xyz[i] = cos_lat * std::cos(lon);
        xyz[i + n] = cos_lat * std::sin(lon);
        xyz[i + 2 * n] = std::sin(lat);
    }
    return xyz;
}

double great_circle(double chord, double sphere_radius)
{
    if (std::isinf(chord)) return chord;  // an empty slot, not a chord
    const double half = chord / 2.0;
    return 2.0 * sphere_radius * std::asin(half > 1.0 ? 1.0 : half);
}

double chord_for(double distance, double sphere_radius)
{
    if (!(distance >= 0.0)) return distance;  // NaN, or below 0: no chord is that far
    if (distance >= std::numbers::pi * sphere_radius) return INFINITY;
    return 2.0 * std::sin(distance / (2.0 * sphere_radius));
}

} // namespace quorvane::cli
