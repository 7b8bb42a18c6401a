// What the fuzz targets share: a reader that turns libFuzzer's bytes into
// counts and points without ever running out, arrays fenced by inaccessible
// pages, the kernel tables this CPU runs, and a bit-for-bit comparison that
// stops the run at the first difference.
//
// The input layout is in fuzz/README.md; fuzz/make_seed_corpus.py writes
// inputs in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"

namespace quorvane::fuzzing {

// The values coordinates most often come from: each one sits on an edge of
// the arithmetic (signed zeros, squares that overflow or underflow, the
// largest and smallest doubles, infinities, NaNs with and without payload
// or sign) or makes ties (small whole numbers).
inline constexpr std::size_t palette_size = 48;
double palette(std::size_t index);

// Tokens of the point stream beyond the palette.
inline constexpr std::uint8_t raw_token = 0xff;       // the next 8 bytes, as they are
inline constexpr std::uint8_t nudge_token = 0xfe;     // the previous value, moved by int8 ulps
inline constexpr std::uint8_t copy_point_token = 0xfd;  // at a point's start: an earlier point

// Reads the input front to back. Past its end every read gives zero (and
// points get a fixed filler), so that any prefix of an input is a valid
// input and a mutation never makes a call fail to decode.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16();
    std::uint64_t u64();
    bool exhausted() const { return at_ >= size_; }

    // A count in [-2, max]: the non-positive ones must write nothing.
    // Below 126 it takes one byte, else two (the first with its top bit
    // set).
    std::int32_t count(std::int32_t max);

    // One coordinate token (see palette and the tokens above); `previous` is
    // what a nudge moves.
    double coordinate(double previous);

    // Appends n points of dim coordinates to `stream` (one point after
    // another) and returns them column-major, as the entry points take
    // them. A point may copy one of the last 256 points of the stream, so
    // that the sets of a cross matrix meet the same points.
    std::vector<double> points(std::vector<double>& stream, std::ptrdiff_t n, std::ptrdiff_t dim);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t filler_ = 0;
};

// Where an array sits in its pages: flush against the inaccessible page
// after it or before it, with `slack` doubles of pattern in between that
// must survive.
struct Placement {
    bool leading = false;
    std::size_t slack = 0;
};

// The first header byte: bit 0 puts the outputs against the leading guard
// page, bit 1 the inputs, bits 2-4 give the outputs' slack.
Placement output_placement(std::uint8_t layout);
Placement input_placement(std::uint8_t layout);

// `count` doubles in their own mapping, with an inaccessible page on either
// side: a kernel that reads or writes outside faults at that instruction.
// The rest of the accessible pages holds a pattern, checked by damaged().
class FencedArray {
public:
    FencedArray(std::size_t count, Placement where);
    ~FencedArray();
    FencedArray(const FencedArray&) = delete;
    FencedArray& operator=(const FencedArray&) = delete;

    double* data() { return data_; }
    const double* data() const { return data_; }
    std::size_t size() const { return count_; }

    // Every element holds the value no distance and no number can be, so
    // that an element the call skips shows as a difference.
    void mark_unwritten();
    // Inputs: from now on a write faults too.
    void make_read_only();
    // The index of the first double outside the array, within its pages,
    // that lost its pattern, counted from data() (negative before it); or
    // none_damaged.
    std::ptrdiff_t damaged() const;
    static constexpr std::ptrdiff_t none_damaged = PTRDIFF_MIN;

private:
    unsigned char* map_ = nullptr;
    std::size_t map_bytes_ = 0;
    double* inner_ = nullptr;  // the accessible pages
    std::size_t inner_count_ = 0;
    double* data_ = nullptr;
    std::size_t count_;
};

// An input array in fenced, read-only pages.
class FencedInput {
public:
    FencedInput(const std::vector<double>& values, Placement where);
    const double* data() const { return array_.data(); }

private:
    FencedArray array_;
};

// The kernel tables this build has and this CPU runs, narrowest first.
std::vector<const detail::kernel_table*> runnable_tables();

const char* store_mode_name(detail::store_mode stores);

std::string describe_double(double x);

// Point i of a column-major set of n points of dim coordinates, as text.
std::string describe_point(const std::vector<double>& points, std::ptrdiff_t n,
                           std::ptrdiff_t dim, std::ptrdiff_t i);

// Stops the run with `message` on standard error; libFuzzer keeps the
// input as a crash.
[[noreturn]] void fail(const std::string& message);

// The index of the first element whose bits differ, or -1.
std::ptrdiff_t first_difference(const double* got, const double* want, std::size_t count);

[[noreturn]] void fail_difference(const std::string& what, std::ptrdiff_t at, std::ptrdiff_t rows,
                                  double got, double want, const std::string& case_text);
[[noreturn]] void fail_damage(const std::string& what, std::ptrdiff_t at,
                              const std::string& case_text);

// The output of `what` (rows x size/rows, column-major) equals `want` in
// every bit and nothing outside it was written; otherwise fails with the
// first differing element and the case, described only then by
// describe_case(element), with element -1 for a write outside.
template <class Describe>
void check_output(const std::string& what, const FencedArray& got, const std::vector<double>& want,
                  std::ptrdiff_t rows, Describe&& describe_case)
{
    if (const std::ptrdiff_t at = first_difference(got.data(), want.data(), want.size()); at >= 0)
        fail_difference(what, at, rows, got.data()[at], want[static_cast<std::size_t>(at)],
                        describe_case(at));
    if (const std::ptrdiff_t at = got.damaged(); at != FencedArray::none_damaged)
        fail_damage(what, at, describe_case(std::ptrdiff_t{-1}));
}

// Bit 5 of the layout byte: the store mode the matrix kernels are run in.
// The streaming stores peel to alignment and take other tails than the
// cached ones, though the entry points pick them only for outputs far
// larger than a fuzz input. One mode an input, so that each input costs
// half as much; libFuzzer keeps inputs of both as they cover different
// code.
detail::store_mode kernel_stores(std::uint8_t layout);

// Calls run(table, name) for every runnable table.
template <class Run>
void for_each_kernel(const std::string& kernel, Run&& run)
{
    static const std::vector<const detail::kernel_table*> tables = runnable_tables();
    for (const detail::kernel_table* table : tables) run(*table, table->name + (" " + kernel));
}

}  // namespace quorvane::fuzzing
