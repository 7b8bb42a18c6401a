// quorvane: distance matrices and neighbour tables of point files, as CSV.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli_error.h"
#include "numbers.h"
#include "output_file.h"
#include "point_file.h"
#include "quorvane.hpp"

namespace quorvane::cli {
namespace {

constexpr std::string_view usage = R"(usage: quorvane distances A.csv [B.csv] [-o FILE]
       quorvane neighbours C.csv [L.csv] -k K [--min-dist M] [-o FILE]
       quorvane --help | --version

distances   the Euclidean distance matrix, one row per point of A and one
            column per point of B; without B, the matrix of A with itself.
neighbours  for each location, the K nearest candidates at distance M or
            more (M defaults to 0). C holds the candidates, L the locations;
            without L every candidate is a location, and its own candidate
            at distance 0. Points must be in the plane. Each row holds the
            location's number, the numbers of its K candidates, nearest
            first, and their distances; an empty slot is -1 with distance
            inf. Points are numbered from 1 as they stand in their file.

Input: one point per line, coordinates separated by commas or blanks. A
first line without any number is a header; '#' starts a comment; blank
lines are skipped. Numbers may be nan, inf or -inf.

Output: CSV on standard output, or in FILE (-o), which is replaced only
once it is complete. Numbers are printed in the shortest form that reads
back as the same double.

Exit status: 0 on success, 2 on any error, with a message on standard error.
)";

struct options {
    std::string command;
    std::vector<std::string> files;
    std::optional<std::size_t> k;
    std::optional<double> min_dist;
    std::optional<std::string> output;
    bool help = false;
    bool version = false;
};

[[noreturn]] void usage_error(const std::string& message)
{
    throw cli_error("quorvane: " + message);
}

std::size_t parse_k(const std::string& text)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range && ptr == end) value = largest + 1;
    else if (ec != std::errc() || ptr != end) usage_error("-k: '" + text + "' is not a whole number");
    if (value < 1) usage_error("-k: must be at least 1, got " + text);
    if (value > largest) usage_error("-k: " + text + " is more than 2147483646");
    return static_cast<std::size_t>(value);
}

options parse_options(int argc, char** argv)
{
    options o;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (only_files || arg == "-" || !arg.starts_with("-")) {
            if (o.command.empty()) o.command = arg;
            else o.files.push_back(arg);
        } else if (arg == "--") {
            only_files = true;
        } else if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "-k") {
            if (o.k) usage_error("-k given twice");
            o.k = parse_k(value());
        } else if (arg == "--min-dist") {
            if (o.min_dist) usage_error("--min-dist given twice");
            const std::string text = value();
            double m;
            if (parse_double(text, m) != parse_status::ok) {
                usage_error("--min-dist: '" + text + "' is not a number");
            }
            o.min_dist = m;
        } else if (arg == "-o") {
            if (o.output) usage_error("-o given twice");
            o.output = value();
            if (o.output->empty()) usage_error("-o: empty file name");
        } else {
            usage_error("unknown option '" + arg + "'");
        }
    }
    return o;
}

void end_row(output_file& out)
{
    out.text().push_back('\n');
    out.write_if_full();
}

void write_matrix(output_file& out, const matrix& m)
{
    for (std::size_t i = 0; i < m.rows; ++i) {
        for (std::size_t j = 0; j < m.cols; ++j) {
            if (j > 0) out.text().push_back(',');
            append_double(out.text(), m(i, j));
        }
        end_row(out);
    }
}

void write_neighbours(output_file& out, const neighbour_table& t)
{
    const std::size_t k = t.dists.cols;
    std::string& text = out.text();
    text += "location";
    for (std::size_t q = 1; q <= k; ++q) text += ",neighbour_" + std::to_string(q);
    for (std::size_t q = 1; q <= k; ++q) text += ",distance_" + std::to_string(q);
    end_row(out);
    for (std::size_t i = 0; i < t.ids.rows; ++i) {
        for (std::size_t c = 0; c <= k; ++c) {
            if (c > 0) out.text().push_back(',');
            append_integer(out.text(), static_cast<std::int64_t>(t.ids(i, c)));
        }
        for (std::size_t q = 0; q < k; ++q) {
            out.text().push_back(',');
            append_double(out.text(), t.dists(i, q));
        }
        end_row(out);
    }
}

// The library holds every array of a distance call to 2^31 - 1 elements.
void check_matrix_size(const point_file& a, const point_file* b)
{
    constexpr std::size_t limit = std::numeric_limits<std::int32_t>::max();
    for (const point_file* f : {&a, b}) {
        if (f && f->count * f->dim > limit) {
            throw cli_error(f->path + ": " + std::to_string(f->count) + " points of " +
                            count_of(f->dim, "coordinate") + " are " +
                            std::to_string(f->count * f->dim) + " numbers, more than " +
                            std::to_string(limit));
        }
    }
    const std::size_t elements = a.count * (b ? b->count : a.count);
    if (elements > limit) {
        const std::string what = b ? a.path + " by " + b->path : a.path;
        usage_error("distances: the matrix of " + what + " has " + std::to_string(elements) +
                    " elements, more than " + std::to_string(limit));
    }
}

void check_same_dimension(const point_file& a, const point_file& b)
{
    if (a.dim != b.dim) {
        throw cli_error(b.path + ":" + std::to_string(b.first_point_line) + ":1: points have " +
                        count_of(b.dim, "coordinate") + ", those of " + a.path + " have " +
                        std::to_string(a.dim));
    }
}

void check_plane(const point_file& f)
{
    if (f.dim != 2) {
        throw cli_error(f.path + ":" + std::to_string(f.first_point_line) +
                        ":1: neighbours needs points in the plane, these have " +
                        count_of(f.dim, "coordinate"));
    }
}

// The inputs are read and the results computed before the output is
// opened, so a bad input never even creates a temporary file.
template <typename Write>
void emit(const options& o, Write&& write)
{
    output_file out(o.output.value_or(""));
    write(out);
    out.commit();
}

void run_distances(const options& o)
{
    if (o.k) usage_error("distances: -k is for neighbours only");
    if (o.min_dist) usage_error("distances: --min-dist is for neighbours only");
    if (o.files.empty() || o.files.size() > 2) {
        usage_error("distances: expected A.csv [B.csv], got " + std::to_string(o.files.size()) +
                    " files");
    }
    const point_file a = read_point_file(o.files[0]);
    if (o.files.size() == 1) {
        check_matrix_size(a, nullptr);
        const matrix m = distance_matrix_within(a.coords, a.count, a.dim);
        emit(o, [&](output_file& out) { write_matrix(out, m); });
        return;
    }
    const point_file b = read_point_file(o.files[1]);
    check_same_dimension(a, b);
    check_matrix_size(a, &b);
    const matrix m = distance_matrix(a.coords, a.count, b.coords, b.count, a.dim);
    emit(o, [&](output_file& out) { write_matrix(out, m); });
}

void run_neighbours(const options& o)
{
    if (o.files.empty() || o.files.size() > 2) {
        usage_error("neighbours: expected C.csv [L.csv], got " + std::to_string(o.files.size()) +
                    " files");
    }
    if (!o.k) usage_error("neighbours: -k K is required");
    const double min_dist = o.min_dist.value_or(0.0);
    const point_file candidates = read_point_file(o.files[0]);
    check_plane(candidates);
    if (o.files.size() == 1) {
        const neighbour_table t =
            neighbours_within(candidates.coords, candidates.count, *o.k, min_dist);
        emit(o, [&](output_file& out) { write_neighbours(out, t); });
        return;
    }
    const point_file locations = read_point_file(o.files[1]);
    check_plane(locations);
    const neighbour_table t = neighbours(candidates.coords, candidates.count, locations.coords,
                                         locations.count, *o.k, min_dist);
    emit(o, [&](output_file& out) { write_neighbours(out, t); });
}

int run(int argc, char** argv)
{
    const options o = parse_options(argc, argv);
    if (o.help || o.version) {
        output_file out("");
        out.text() = o.help ? usage : "quorvane " QUORVANE_VERSION_STRING "\n";
        out.commit();
        return 0;
    }
    if (o.command.empty()) usage_error("missing command, see quorvane --help");
    if (o.command != "distances" && o.command != "neighbours") {
        usage_error("unknown command '" + o.command + "', see quorvane --help");
    }
    if (o.command == "distances") run_distances(o);
    else run_neighbours(o);
    return 0;
}

} // namespace
} // namespace quorvane::cli

int main(int argc, char** argv)
{
    try {
        return quorvane::cli::run(argc, argv);
    } catch (const quorvane::cli::cli_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (const std::bad_alloc&) {
        std::fputs("quorvane: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane: %s\n", e.what());
    }
    return 2;
}
