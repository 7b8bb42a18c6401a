// A file of points: one point per line, its coordinates separated by commas
// or blanks. A first line of which no field is a number is a header and is
// skipped; '#' starts a comment to the end of the line; blank lines are
// skipped. Every other line is a point, and all of them have as many
// coordinates as the first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::cli {

struct point_file {
    std::string path;
    std::size_t count = 0;
    std::size_t dim = 0;
    std::size_t first_point_line = 0;  // 1-based, for messages about the whole set
    std::vector<double> coords;        // column-major: coordinate c of point i at i + c*count
};

// Throws cli_error, located at the line and column at fault, for a file
// that cannot be read, a field that is not a number, a row with another
// number of coordinates than the first, no points at all, and more than
// 2147483647 points or coordinates per point.
point_file read_point_file(const std::string& path);

} // namespace quorvane::cli
