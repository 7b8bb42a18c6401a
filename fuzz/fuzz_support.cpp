#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quorvane::fuzzing {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

constexpr double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// The pattern of the accessible doubles around an array: a signalling NaN
// with a payload that no arithmetic produces and no test input holds.
constexpr std::uint64_t fence_bits = 0x7ff4fade0fade0f1u;

// What an output element holds until the call writes it: negative, so no
// distance, and no whole number that an index table holds.
constexpr double unwritten = -7.25;

std::size_t page_bytes()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

}  // namespace

double palette(std::size_t index)
{
    static constexpr double values[palette_size] = {
        +0.0,
        -0.0,
        1.0,
        -1.0,
        2.0,
        0.5,
        3.0,
        -2.5,
        0.1,
        1.0 / 3.0,
        1e300,
        -1e300,
        0x1p512,   // its square is the first to overflow
        -0x1p512,
        0x1.fffffffffffffp511,  // the largest whose square is finite
        0x1p511,
        1.3407807929942596e154,  // about the square root of the largest double
        1.4e154,
        0x1p-537,  // its square is the smallest subnormal
        0x1p-538,  // its square rounds to zero
        1e-170,
        0x1p-1022,  // the smallest normal
        0x1p-1074,  // the smallest subnormal
        -0x1p-1074,
        0x3p-1074,
        0x1p-1060,
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        inf,
        -inf,
        from_bits(0x7ff8000000000000u),  // the quiet NaN
        from_bits(0xfff8000000000000u),  // with its sign set
        from_bits(0x7ff0000000000001u),  // signalling
        from_bits(0x7ff8dead0000beefu),  // with a payload
        from_bits(0xfff4000000000000u),  // signalling, negative
        1e16,
        0x1p53 + 2.0,
        -1e-300,
        1e6,
        1e100,
        1e150,
        4.0,
        5.0,
        0x0.fffffffffffffp-1022,  // the largest subnormal
        1e200,
        1.0 + 0x1p-52,
        -1e16,
        7.0,
    };
    return values[index];
}

std::uint16_t ByteReader::u16()
{
    const std::uint16_t low = u8();
    const std::uint16_t high = u8();
    return static_cast<std::uint16_t>(low | high << 8);
}

std::uint64_t ByteReader::u64()
{
    std::uint64_t value = 0;
    for (int b = 0; b < 8; ++b) value |= std::uint64_t{u8()} << (8 * b);
    return value;
}

std::int32_t ByteReader::count(std::int32_t max)
{
    // One byte below 0x80, two otherwise: most inputs keep to the small
    // counts that run fastest and meet every vector tail, and the large
    // ones stay one byte away.
    const std::uint32_t first = u8();
    const std::uint32_t value = first < 0x80 ? first : (first & 0x7f) << 8 | u8();
    return static_cast<std::int32_t>(value % static_cast<std::uint32_t>(max + 3)) - 2;
}

double ByteReader::coordinate(double previous)
{
    if (exhausted()) {
        // Small whole numbers: ties and repeated points, as an integer
        // lattice gives them.
        return static_cast<double>(static_cast<int>(filler_++ * 5 % 11) - 5);
    }
    const std::uint8_t token = u8();
    if (token < palette_size) return palette(token);
    if (token == raw_token) return from_bits(u64());
    if (token == nudge_token) {
        // A few ulps from the value before: sums that differ in their last
        // bits, where a reordered sum or a pruning bound goes wrong.
        const auto steps = static_cast<std::int8_t>(u8());
        const double toward = steps < 0 ? -inf : inf;
        for (int s = 0; s < std::abs(int{steps}); ++s) previous = std::nextafter(previous, toward);
        return previous;
    }
    return static_cast<double>(int{token} - static_cast<int>(palette_size) - 64);
}

std::vector<double> ByteReader::points(std::vector<double>& stream, std::ptrdiff_t n,
                                       std::ptrdiff_t dim)
{
    std::vector<double> columns(static_cast<std::size_t>(n * dim));
    double previous = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const auto known = static_cast<std::ptrdiff_t>(stream.size()) / dim;
        const std::size_t start = stream.size();
        if (known > 0 && at_ < size_ && data_[at_] == copy_point_token) {
            ++at_;
            const std::ptrdiff_t back = u8() % known;
            const auto from = static_cast<std::size_t>((known - 1 - back) * dim);
            for (std::ptrdiff_t c = 0; c < dim; ++c)
                stream.push_back(stream[from + static_cast<std::size_t>(c)]);
        } else {
            for (std::ptrdiff_t c = 0; c < dim; ++c) {
                previous = coordinate(previous);
                stream.push_back(previous);
            }
        }
        for (std::ptrdiff_t c = 0; c < dim; ++c)
            columns[static_cast<std::size_t>(i + c * n)] = stream[start + static_cast<std::size_t>(c)];
    }
    return columns;
}

Placement output_placement(std::uint8_t layout)
{
    return {(layout & 1) != 0, static_cast<std::size_t>(layout >> 2 & 7)};
}

Placement input_placement(std::uint8_t layout) { return {(layout & 2) != 0, 0}; }

detail::store_mode kernel_stores(std::uint8_t layout)
{
    return (layout & 0x20) != 0 ? detail::store_mode::streaming : detail::store_mode::cached;
}

FencedArray::FencedArray(std::size_t count, Placement where) : count_(count)
{
    const std::size_t page = page_bytes();
    const std::size_t wanted = (count + where.slack) * sizeof(double);
    const std::size_t inner_bytes = wanted == 0 ? page : (wanted + page - 1) / page * page;
    map_bytes_ = inner_bytes + 2 * page;
    void* map = mmap(nullptr, map_bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) fail("mmap of a fenced array failed");
    map_ = static_cast<unsigned char*>(map);
    if (mprotect(map_ + page, inner_bytes, PROT_READ | PROT_WRITE) != 0)
        fail("mprotect of a fenced array failed");
    inner_ = reinterpret_cast<double*>(map_ + page);
    inner_count_ = inner_bytes / sizeof(double);
    const double fence = from_bits(fence_bits);
    for (std::size_t e = 0; e < inner_count_; ++e) inner_[e] = fence;
    // An empty array sits against the trailing page whatever the placement,
    // so that reading or writing it at all faults.
    data_ = where.leading && count > 0 ? inner_ + where.slack
                                       : inner_ + inner_count_ - where.slack - count;
}

FencedArray::~FencedArray() { munmap(map_, map_bytes_); }

void FencedArray::mark_unwritten()
{
    std::fill_n(data_, count_, unwritten);
}

void FencedArray::make_read_only()
{
    if (mprotect(inner_, inner_count_ * sizeof(double), PROT_READ) != 0)
        fail("mprotect of an input failed");
}

std::ptrdiff_t FencedArray::damaged() const
{
    const auto first = static_cast<std::size_t>(data_ - inner_);
    for (std::size_t e = 0; e < inner_count_; ++e) {
        if (e >= first && e < first + count_) continue;
        if (std::bit_cast<std::uint64_t>(inner_[e]) != fence_bits)
            return static_cast<std::ptrdiff_t>(e) - static_cast<std::ptrdiff_t>(first);
    }
    return none_damaged;
}

FencedInput::FencedInput(const std::vector<double>& values, Placement where)
    : array_(values.size(), where)
{
    if (!values.empty())
        std::memcpy(array_.data(), values.data(), values.size() * sizeof(double));
    array_.make_read_only();
}

std::vector<const detail::kernel_table*> runnable_tables()
{
    std::vector<const detail::kernel_table*> tables;
    for (int k = 0; k < detail::isa_count; ++k) {
        const auto which = static_cast<detail::isa>(k);
        const detail::kernel_table* table = detail::kernels_for(which);
        if (table != nullptr && detail::isa_supported(which)) tables.push_back(table);
    }
    return tables;
}

const char* store_mode_name(detail::store_mode stores)
{
    return stores == detail::store_mode::streaming ? "streaming" : "cached";
}

std::string describe_double(double x)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g [0x%016" PRIx64 "]", x, std::bit_cast<std::uint64_t>(x));
    return text;
}

std::string describe_point(const std::vector<double>& points, std::ptrdiff_t n,
                           std::ptrdiff_t dim, std::ptrdiff_t i)
{
    std::string text = "(";
    for (std::ptrdiff_t c = 0; c < dim; ++c)
        text += (c > 0 ? ", " : "") + describe_double(points[static_cast<std::size_t>(i + c * n)]);
    return text + ")";
}

void fail(const std::string& message)
{
    std::fprintf(stderr, "\n== quorvane fuzz: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::ptrdiff_t first_difference(const double* got, const double* want, std::size_t count)
{
    if (count == 0 || std::memcmp(got, want, count * sizeof(double)) == 0) return -1;
    for (std::size_t e = 0; e < count; ++e)
        if (std::bit_cast<std::uint64_t>(got[e]) != std::bit_cast<std::uint64_t>(want[e]))
            return static_cast<std::ptrdiff_t>(e);
    return -1;
}

void fail_difference(const std::string& what, std::ptrdiff_t at, std::ptrdiff_t rows, double got,
                     double want, const std::string& case_text)
{
    fail(what + ": element " + std::to_string(at) + " (row " + std::to_string(at % rows) +
         ", column " + std::to_string(at / rows) + ") is " + describe_double(got) +
         ", the reference gives " + describe_double(want) + "; " + case_text);
}

void fail_damage(const std::string& what, std::ptrdiff_t at, const std::string& case_text)
{
    fail(what + ": wrote the double at index " + std::to_string(at) +
         ", outside its output; " + case_text);
}

}  // namespace quorvane::fuzzing
