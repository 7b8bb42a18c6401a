// What the distance tests share: guarded output buffers, bit-exact
// comparison and reproducible point sets, ordinary and adversarial.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvane::testing {

inline std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

// For tables whose NaNs may carry any payload: only NaN-ness is compared,
// every other result, the sign of zero included, by its 64 bits.
inline bool same_result(double got, double want)
{
    if (std::isnan(want)) return std::isnan(got);
    return bits_of(got) == bits_of(want);
}

// Fill value for output elements that the call must overwrite. A distance
// is never negative, so no correct result can look like it.
inline constexpr double unwritten = -7.25;
// Fill value for the doubles just outside the output, which must survive.
inline constexpr double guard_fill = -1.0e300;

// An output array with guard doubles on both sides. Its first element sits
// `offset` doubles past a 64-byte boundary: offset 0 gives the alignment
// that streaming stores want, offsets 1 to 7 put the lines of every column
// elsewhere.
class GuardedOutput {
public:
    static constexpr std::size_t guard = 16;

    GuardedOutput(std::size_t count, std::size_t offset) : count_(count)
    {
        storage_.assign(count + 2 * guard + 8 + offset, guard_fill);
        const auto base = reinterpret_cast<std::uintptr_t>(storage_.data() + guard);
        const std::size_t to_boundary = ((64 - base % 64) % 64) / sizeof(double);
        start_ = guard + to_boundary + offset;
        std::fill(data(), data() + count_, unwritten);
    }

    double* data() { return storage_.data() + start_; }
    const double* data() const { return storage_.data() + start_; }
    std::size_t size() const { return count_; }

    // Every double outside [data(), data() + size()) still holds its fill.
    ::testing::AssertionResult guards_intact() const
    {
        for (std::size_t k = 0; k < storage_.size(); ++k) {
            if (k >= start_ && k < start_ + count_) continue;
            if (bits_of(storage_[k]) != bits_of(guard_fill)) {
                const auto at =
                    static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(start_);
                return ::testing::AssertionFailure()
                       << "double at output index " << at << " (outside the " << count_
                       << " elements) was overwritten with " << storage_[k];
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The output still holds `unwritten` everywhere: nothing was written.
    ::testing::AssertionResult untouched() const
    {
        for (std::size_t k = 0; k < count_; ++k)
            if (bits_of(data()[k]) != bits_of(unwritten))
                return ::testing::AssertionFailure()
                       << "element " << k << " was written: " << data()[k];
        return guards_intact();
    }

private:
    std::vector<double> storage_;
    std::size_t start_ = 0;
    std::size_t count_;
};

std::string describe_double(double x);

// got and want are rows x cols, column-major, compared by their 64 bits,
// NaN included; reports the first mismatches.
::testing::AssertionResult same_matrix(const double* got, const double* want, std::ptrdiff_t rows,
                                       std::ptrdiff_t cols);

// (i, j) and (j, i) hold the same 64 bits, NaN included, and every diagonal
// element is +0.0 with all bits zero.
::testing::AssertionResult symmetric_with_zero_diagonal(const double* dist, std::ptrdiff_t n);

// Kinds of coordinates, each aimed at a different way to go wrong.
enum class flavour {
    uniform,    // ordinary values of mixed sign and magnitude
    grid,       // small integers: exact squares, ties and repeated points
    huge,       // near 2^512, where squares and their sums overflow
    tiny,       // subnormal and near-underflow values, signed zeros
    sprinkled,  // ordinary values with NaN, infinities, signed zeros,
                // 1e200, 2^512 and neighbours, 1e-170, subnormals mixed in,
                // and repeated points
};
inline constexpr int flavour_count = 5;

const char* flavour_name(flavour f);

// A fixed-seed source of coordinates; the same seed gives the same points
// on every platform (no standard distribution is used).
class PointMaker {
public:
    explicit PointMaker(std::uint64_t seed) : rng_(seed) {}

    // A column-major set of n points with dim >= 0 coordinates.
    std::vector<double> points(std::ptrdiff_t n, std::ptrdiff_t dim, flavour f);

    // Copies some points of `from` over points of `to`, so that a cross
    // matrix also meets identical points from the two sets.
    void share_points(const std::vector<double>& from, std::ptrdiff_t n_from,
                      std::vector<double>& to, std::ptrdiff_t n_to, std::ptrdiff_t dim);

    // In [0, bound) and in [lo, hi]; bound >= 1.
    std::ptrdiff_t below(std::ptrdiff_t bound)
    {
        return static_cast<std::ptrdiff_t>(rng_() % static_cast<std::uint64_t>(bound));
    }
    std::ptrdiff_t between(std::ptrdiff_t lo, std::ptrdiff_t hi) { return lo + below(hi - lo + 1); }

private:
    double unit() { return static_cast<double>(rng_() >> 11) * 0x1p-53; }
    double coordinate(flavour f);
    // A random double in [2^lo, 2^(hi + 1)).
    double binade(int lo, int hi);
    double special();

    std::mt19937_64 rng_;
};

}  // namespace quorvane::testing
