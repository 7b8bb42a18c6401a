// Writes one contiguous run of a column, delivered in groups of up to one
// cache line of rows at any row position, as whole cache lines. Included
// inside an instruction-set namespace after that instruction set's `vec`.
//
// A non-temporal store of part of a line costs a read-modify-write in
// memory, and the rows that a kernel produces together rarely start on a
// line boundary: a column's first row lies wherever the caller's buffer
// and the column's index put it. The writer gathers the rows in a line of
// its own (in L1), streams each line once it is complete, and writes only
// the partial lines at the two ends of the run with ordinary stores. With
// ordinary stores throughout (outputs that fit in the cache) the rows go
// straight to the matrix.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#endif

inline constexpr std::ptrdiff_t line_doubles = 64 / sizeof(double);

// Rows at..at + rows - 1 from group[0] lane 0 on, with ordinary stores.
inline void put_rows(double* at, const vec* group, std::ptrdiff_t rows)
{
    constexpr std::ptrdiff_t w = vec::width;
    constexpr std::ptrdiff_t chunks = line_doubles / w;
    if (rows == line_doubles) {
        for (std::ptrdiff_t q = 0; q < chunks; ++q) store(at + q * w, group[q]);
        return;
    }
    double lanes[line_doubles];
    for (std::ptrdiff_t q = 0; q < chunks; ++q) store(lanes + q * w, group[q]);
    for (std::ptrdiff_t r = 0; r < rows; ++r) at[r] = lanes[r];
}

class line_writer {
public:
    static constexpr std::ptrdiff_t chunks = line_doubles / vec::width;

    // The run of `length` rows starts at `first`, which must be 8-byte
    // aligned when `streaming`.
    void start(double* first, std::ptrdiff_t length, bool streaming)
    {
        next_ = first;
        pushed_ = false;
        for (vec& v : previous_) v = broadcast(0.0);
        phase_ = streaming ? phase_of(first) : -1;
        if (phase_ < 0) return;
        // Ordinary stores into a line that is not cached wait for it to be
        // read, and every store behind them waits too; the partial lines
        // at the run's ends are fetched while the run is computed.
        if (phase_ > 0) __builtin_prefetch(first, 1);
        if ((phase_ + length) % line_doubles != 0) __builtin_prefetch(first + length - 1, 1);
    }

    // The next `rows` rows of the run, from group[0] lane 0 on; lanes past
    // `rows` are ignored. A short group is written with ordinary stores,
    // so the kernels use them only at the ends of a run.
    void push(const vec* group, std::ptrdiff_t rows)
    {
        constexpr std::ptrdiff_t w = vec::width;
        if (phase_ < 0 || rows < line_doubles) {
            write_pending();
            put_rows(next_, group, rows);
            next_ += rows;
            if (phase_ >= 0) phase_ = phase_of(next_);
            return;
        }
        if (phase_ == 0) {
            for (std::ptrdiff_t q = 0; q < chunks; ++q) stream(next_ + q * w, group[q]);
            next_ += line_doubles;
            return;
        }
        // Element e of the run lies at position phase + e of its lines, so
        // each line holds the last `phase` rows of the previous group and
        // the first line_doubles - phase of this one.
        const std::ptrdiff_t shift = line_doubles - phase_;
        if (!pushed_) {
            // The run's first line is shared with whatever precedes it.
            double lanes[line_doubles];
            for (std::ptrdiff_t q = 0; q < chunks; ++q) store(lanes + q * w, group[q]);
            for (std::ptrdiff_t r = 0; r < shift; ++r) next_[r] = lanes[r];
            next_ += shift;
        } else {
            if constexpr (chunks == 1) {
                stream(next_, shift_join(previous_[0], group[0], shift));
                next_ += line_doubles;
                previous_[0] = group[0];
                return;
            }
            const std::ptrdiff_t sub = shift % w;
            const std::ptrdiff_t skip = shift / w;
            if constexpr (chunks == 2) {
                // The three vectors the line is cut from, picked without an
                // array, which the compiler would keep in memory.
                const vec a0 = skip == 0 ? previous_[0] : previous_[1];
                const vec a1 = skip == 0 ? previous_[1] : group[0];
                const vec a2 = skip == 0 ? group[0] : group[1];
                stream(next_, sub == 0 ? a0 : shift_join(a0, a1, sub));
                stream(next_ + w, sub == 0 ? a1 : shift_join(a1, a2, sub));
            } else {
                vec joined[2 * chunks];
                for (std::ptrdiff_t q = 0; q < chunks; ++q) {
                    joined[q] = previous_[q];
                    joined[chunks + q] = group[q];
                }
                for (std::ptrdiff_t q = 0; q < chunks; ++q) {
                    const std::ptrdiff_t v = skip + q;
                    stream(next_ + q * w, sub == 0 ? joined[v] : shift_join(joined[v], joined[v + 1], sub));
                }
            }
            next_ += line_doubles;
        }
        for (std::ptrdiff_t q = 0; q < chunks; ++q) previous_[q] = group[q];
        pushed_ = true;
    }

    // Writes the rows still held, which end the run in a partial line.
    void finish() { write_pending(); }

private:
    static std::ptrdiff_t phase_of(const double* p)
    {
        return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(p) % 64 / sizeof(double));
    }

    // The last `phase` rows of the previous group, not yet written.
    void write_pending()
    {
        if (!pushed_ || phase_ <= 0) return;
        constexpr std::ptrdiff_t w = vec::width;
        double lanes[line_doubles];
        for (std::ptrdiff_t q = 0; q < chunks; ++q) store(lanes + q * w, previous_[q]);
        for (std::ptrdiff_t r = line_doubles - phase_; r < line_doubles; ++r) *next_++ = lanes[r];
        pushed_ = false;
    }

    vec previous_[chunks];
    double* next_ = nullptr;     // where the next row not yet written goes
    std::ptrdiff_t phase_ = -1;  // the run's first row within its line; -1: cached stores
    bool pushed_ = false;        // previous_ holds a group
};
