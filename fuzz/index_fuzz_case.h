// What the index targets share: one input as an index and a query's
// arguments, the reference distances, and the comparison that stops the
// run at the first differing bit. The layout is in fuzz/README.md.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "index_core.h"
#include "reference_distance.h"
#include "reference_index.h"

namespace quorvane::fuzzing {

// Enough points for trees four levels deep and many segments between NaN
// points; the reference's matrix keeps larger inputs slow.
inline constexpr std::int32_t index_max_points = 200;
inline constexpr std::int32_t index_max_locations = 100;

// A distance or radius: a coordinate token, or a distance that occurs
// between two points of the input, or one ulp below or above it.
struct distance_choice {
    int kind = 0;
    double token = 0.0;
    std::uint16_t a = 0, b = 0;
};

inline distance_choice read_distance_choice(ByteReader& in)
{
    distance_choice choice;
    choice.kind = in.u8() & 3;
    if (choice.kind == 0) {
        choice.token = in.coordinate(0.0);
    } else {
        choice.a = in.u16();
        choice.b = in.u16();
    }
    return choice;
}

struct index_case {
    std::int64_t n = 0, nl = 0;
    std::int32_t dim = 1;
    bool cross = false, points_by_rows = false, locations_by_rows = false;
    int threads = 1;
    std::int64_t chunk = 0;
    std::uint8_t extra = 0;  // the target's own byte
    distance_choice first, second;
    std::vector<double> points, locations;  // column-major
    std::vector<double> matrix;             // candidate j of row i at j + i * n

    std::int64_t rows() const { return cross ? nl : n; }

    double value_of(const distance_choice& choice) const
    {
        if (choice.kind == 0 || n == 0 || rows() == 0) return choice.token;
        const double d = matrix[static_cast<std::size_t>(choice.a % n + choice.b % rows() * n)];
        if (choice.kind == 2) return std::nextafter(d, -std::numeric_limits<double>::infinity());
        if (choice.kind == 3) return std::nextafter(d, std::numeric_limits<double>::infinity());
        return d;
    }

    std::string describe() const
    {
        return "n=" + std::to_string(n) + " dim=" + std::to_string(dim) +
               (cross ? " nl=" + std::to_string(nl) : std::string(" within")) +
               " threads=" + std::to_string(threads) + " chunk=" + std::to_string(chunk);
    }
};

// Layout byte (bit 0: the points row-major, bit 1: the locations), n, nl
// (counts), dim byte (1 + byte % 8), mode byte (bit 0: across two sets,
// bits 1-2: threads - 1, bits 3-7: the chunk, 0 for the default), the
// target's byte, two distance choices, then the points and the locations.
inline index_case read_index_case(ByteReader& in)
{
    index_case c;
    const std::uint8_t layout = in.u8();
    c.points_by_rows = (layout & 1) != 0;
    c.locations_by_rows = (layout & 2) != 0;
    const std::int32_t n = in.count(index_max_points), nl = in.count(index_max_locations);
    c.n = n > 0 ? n : 0;
    c.nl = nl > 0 ? nl : 0;
    c.dim = 1 + in.u8() % 8;
    const std::uint8_t mode = in.u8();
    c.cross = (mode & 1) != 0;
    c.threads = 1 + (mode >> 1 & 3);
    c.chunk = mode >> 3;
    c.extra = in.u8();
    c.first = read_distance_choice(in);
    c.second = read_distance_choice(in);
    std::vector<double> stream;
    c.points = in.points(stream, c.n, c.dim);
    if (c.cross) c.locations = in.points(stream, c.nl, c.dim);
    else c.nl = 0;
    c.matrix = testing::reference_index_distances(c.points.data(), c.n,
                                                  c.cross ? c.locations.data() : nullptr, c.nl,
                                                  c.dim);
    return c;
}

// A set as the index reads it, column-major or row-major.
inline quorvane_points view_of(const std::vector<double>& p, std::int64_t n, std::int32_t dim,
                               bool by_rows, std::vector<double>& rows)
{
    if (!by_rows) return {p.data(), n, 1, n};
    rows.resize(p.size());
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int32_t c = 0; c < dim; ++c)
            rows[static_cast<std::size_t>(i * dim + c)] = p[static_cast<std::size_t>(i + c * n)];
    return {rows.data(), n, dim, 1};
}

// The index of a case, freed with it.
struct built_index {
    quorvane_index* index = nullptr;
    std::vector<double> by_rows;
    explicit built_index(const index_case& c)
    {
        const quorvane_points p = view_of(c.points, c.n, c.dim, c.points_by_rows, by_rows);
        if (index_detail::build_index(&index, &p, c.dim, c.threads, index_detail::system_memory()) !=
            QUORVANE_OK)
            fail("the index was not built: " + c.describe());
    }
    ~built_index() { index_detail::free_index(index); }
};

inline index_detail::query_options options_of(const index_case& c)
{
    index_detail::query_options o;
    o.threads = c.threads;
    o.chunk = c.chunk;
    o.mem = index_detail::system_memory();
    return o;
}

inline void check_status(const char* what, std::int32_t status, const index_case& c)
{
    if (status != QUORVANE_OK)
        fail(std::string(what) + " returned status " + std::to_string(status) + "; " + c.describe());
}

template <class T>
void check_same(const char* what, const std::vector<T>& got, const std::vector<T>& want,
                const std::string& case_text)
{
    if (got.size() != want.size())
        fail(std::string(what) + ": " + std::to_string(got.size()) + " entries, the reference has " +
             std::to_string(want.size()) + "; " + case_text);
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0)
            fail(std::string(what) + " differ first at entry " + std::to_string(i) + "; " + case_text);
}

}  // namespace quorvane::fuzzing
