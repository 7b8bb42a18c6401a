// Longitude and latitude in degrees as points of the unit sphere in 3-D,
// where the straight-line (chord) distance ranks neighbours exactly as the
// great-circle distance does, and the conversions between the two:
//   x = cos(lat) cos(lon), y = cos(lat) sin(lon), z = sin(lat),
//   great circle = R (2 asin(chord / 2)),  chord = 2 sin((great circle / R) / 2).
// The rule is the index library's (quorvane_index.h), which the Python
// package calls too: the same bits in both.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvane::cli {

// The Earth's mean radius in kilometres.
inline constexpr double earth_mean_radius_km = 6371.0088;

// Column-major longitudes then latitudes of n points (2n doubles) to
// column-major x, y, z (3n doubles). NaN stays NaN.
std::vector<double> unit_vectors(const std::vector<double>& lonlat, std::size_t n);

// A chord between unit vectors as a distance along a sphere of the radius
// given; a chord rounded past 2 is the half circumference, +inf (an empty
// neighbour slot) stays +inf, and NaN stays NaN.
double great_circle(double chord, double sphere_radius);

// A distance along the sphere as the chord that it spans, to compare
// chords against: at or beyond the half circumference every chord is
// nearer (+inf); below 0 it stays below 0; NaN stays NaN.
double chord_for(double distance, double sphere_radius);

} // namespace quorvane::cli
