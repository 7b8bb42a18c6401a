#include "sphere.h"

#include <stdexcept>
#include <string>

#include "quorvane_index.h"

namespace quorvane::cli {

namespace {

// The point file refused what the rule refuses, with its line and column,
// so a refusal here is a fault of the tool.
void check(std::int32_t status, const char* what)
{
    if (status != QUORVANE_OK) {
        throw std::logic_error(std::string(what) + ": " + quorvane_index_status_text(status));
    }
}

} // namespace

std::vector<double> unit_vectors(const std::vector<double>& lonlat, std::size_t n)
{
    const auto count = static_cast<std::int64_t>(n);
    const quorvane_points points{lonlat.data(), count, 1, count};
    std::vector<double> rows(3 * n);
    check(quorvane_lonlat_to_unit(&points, rows.data()), "longitude and latitude");
    std::vector<double> xyz(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < 3; ++c) xyz[i + c * n] = rows[3 * i + c];
    }
    return xyz;
}

double great_circle(double chord, double sphere_radius)
{
    double out = 0.0;
    check(quorvane_chord_to_great_circle(&chord, 1, sphere_radius, &out), "great circle");
    return out;
}

double chord_for(double distance, double sphere_radius)
{
    double out = 0.0;
    check(quorvane_great_circle_to_chord(&distance, 1, sphere_radius, &out), "chord");
    return out;
}

} // namespace quorvane::cli
