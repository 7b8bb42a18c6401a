// Longitude and latitude as unit vectors, and chords against distances
// along a sphere: the one rule that the tool and the Python package call.
#include <cmath>
#include <cstdint>
#include <limits>

#include "index_core.h"
#include "quorvane_index.h"

namespace {

// The double nearest pi / 180, so that degrees become radians in one
// rounded product.
constexpr double radians_per_degree = 0.017453292519943295;

// pi rounded down to a double: an angle at or past it is half a turn or
// more.
constexpr double half_turn = 3.141592653589793;

bool usable_radius(double radius) { return radius > 0.0 && radius < INFINITY; }

bool readable_array(const double* values, std::int64_t n, const double* out)
{
    return n >= 0 && (n == 0 || (values != nullptr && out != nullptr));
}

} // namespace

extern "C" {

QUORVANE_API std::int32_t quorvane_lonlat_to_unit(const quorvane_points* lonlat, double* out)
{
    if (lonlat == nullptr || !quorvane::index_detail::readable(*lonlat, 2) ||
        (lonlat->n > 0 && out == nullptr)) {
        return QUORVANE_ERROR_ARGUMENT;
    }
    const std::int64_t n = lonlat->n;
    const auto at = [&](std::int64_t i, std::int64_t c) {
        return lonlat->coords[i * lonlat->point_stride + c * lonlat->coord_stride];
    };
    // Every row is checked before any is written, so that a refusal leaves
    // out as it was.
    for (std::int64_t i = 0; i < n; ++i) {
        const double lon = at(i, 0), lat = at(i, 1);
        if (std::isinf(lon) || std::isinf(lat) || std::fabs(lat) > 90.0) {
            return QUORVANE_ERROR_ARGUMENT;
        }
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const double lon = at(i, 0), lat = at(i, 1);
        double* row = out + 3 * i;
        if (std::isnan(lon) || std::isnan(lat)) {
            // A missing longitude leaves the point missing, not on a circle
            // of latitude.
            row[0] = row[1] = row[2] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const double lambda = lon * radians_per_degree;
        const double phi = lat * radians_per_degree;
        const double cos_phi = std::cos(phi);
        row[0] = cos_phi * std::cos(lambda);
        row[1] = cos_phi * std::sin(lambda);
        row[2] = std::sin(phi);
    }
    return QUORVANE_OK;
}

QUORVANE_API std::int32_t quorvane_chord_to_great_circle(const double* chord, std::int64_t n,
                                                         double radius, double* out)
{
    if (!readable_array(chord, n, out) || !usable_radius(radius)) return QUORVANE_ERROR_ARGUMENT;
    for (std::int64_t i = 0; i < n; ++i) {
        const double c = chord[i];
        if (c == INFINITY) {
            out[i] = INFINITY;  // an empty neighbour slot, not a chord
        } else if (!(c >= 0.0)) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
        } else {
            // The chord of two antipodes may round a little past 2.
            const double half = c * 0.5;
            out[i] = radius * (2.0 * std::asin(half > 1.0 ? 1.0 : half));
        }
    }
    return QUORVANE_OK;
}

QUORVANE_API std::int32_t quorvane_great_circle_to_chord(const double* distance, std::int64_t n,
                                                         double radius, double* out)
{
    if (!readable_array(distance, n, out) || !usable_radius(radius)) {
        return QUORVANE_ERROR_ARGUMENT;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const double angle = distance[i] / radius;
        if (std::isnan(angle)) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
        } else if (std::fabs(angle) >= half_turn) {
            // Every chord between unit vectors is nearer, even one rounded
            // past 2 (and below minus half a turn, every one is farther).
            out[i] = std::copysign(INFINITY, angle);
        } else {
            out[i] = 2.0 * std::sin(angle * 0.5);
        }
    }
    return QUORVANE_OK;
}

} // extern "C"
