// Distances from a run of row points to one column point, the unit of work
// of every matrix kernel. Included inside an instruction-set namespace after
// that instruction set's `vec`.
//
// block(i) gives rows i .. i + width - 1 at once, one(i) a single row; both
// evaluate the same operations in the same order (difference row minus
// column, squares, sum in coordinate order, correctly rounded square root),
// so a vector lane and the scalar tail agree to the bit. A NaN distance is
// stored as the one quiet NaN 0x7ff8000000000000: which operand's NaN an
// addition passes on depends on how the compiler ordered it, so without
// this the bits of a NaN element would depend on the path and the row.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#endif

// Points in the plane: the two squares are added directly, with no +0.0 to
// start from (adding a square to +0.0 changes no bit, so the general path
// agrees).
struct planar_column {
    const double* row_x;
    const double* row_y;
    double x;
    double y;
    vec vx;
    vec vy;

    planar_column() = default;
    planar_column(const double* rows, std::ptrdiff_t n_rows, const double* cols,
                  std::ptrdiff_t n_cols, std::ptrdiff_t j)
        : row_x(rows), row_y(rows + n_rows), x(cols[j]), y(cols[j + n_cols]),
          vx(broadcast(x)), vy(broadcast(y))
    {
    }

    // The sum of squares, before its square root: the neighbour search
    // ranks on it where that is provably safe.
    vec squared_block(std::ptrdiff_t i) const
    {
        const vec dx = load(row_x + i) - vx;
        const vec dy = load(row_y + i) - vy;
        return dx * dx + dy * dy;
    }

    double squared_one(std::ptrdiff_t i) const
    {
        const double dx = row_x[i] - x;
        const double dy = row_y[i] - y;
        return dx * dx + dy * dy;
    }

    vec block(std::ptrdiff_t i) const { return canonical_nan(vsqrt(squared_block(i))); }
    double one(std::ptrdiff_t i) const { return scalar_canonical_nan(scalar_sqrt(squared_one(i))); }
};

// Any number of coordinates (dim >= 1), summed in coordinate order.
struct general_column {
    const double* rows;
    std::ptrdiff_t n_rows;
    const double* col;  // coordinate 0 of the column point
    std::ptrdiff_t n_cols;
    std::ptrdiff_t dim;

    general_column() = default;
    general_column(const double* rows_, std::ptrdiff_t n_rows_, const double* cols,
                   std::ptrdiff_t n_cols_, std::ptrdiff_t j, std::ptrdiff_t dim_)
        : rows(rows_), n_rows(n_rows_), col(cols + j), n_cols(n_cols_), dim(dim_)
    {
    }

    // The sum starts from the first square, not from +0.0 plus it: a square
    // is never -0.0, so that addition changes no bit, and on a few
    // coordinates the adds are what limits the rate.
    vec block(std::ptrdiff_t i) const
    {
        const vec d0 = load(rows + i) - broadcast(col[0]);
        vec sum = d0 * d0;
        for (std::ptrdiff_t c = 1; c < dim; ++c) {
            const vec d = load(rows + i + c * n_rows) - broadcast(col[c * n_cols]);
            sum = sum + d * d;
        }
        return canonical_nan(vsqrt(sum));
    }

    // Rows i .. i + blocks * width - 1, their sums side by side: each sum
    // is a chain of dim additions, and several chains in one loop keep the
    // adders busy where one would wait on its own latency.
    static constexpr std::ptrdiff_t blocks = 4;
    void block_group(std::ptrdiff_t i, vec* out) const
    {
        constexpr std::ptrdiff_t w = vec::width;
        vec sum[blocks];
        const vec b0 = broadcast(col[0]);
        for (std::ptrdiff_t g = 0; g < blocks; ++g) {
            const vec d = load(rows + i + g * w) - b0;
            sum[g] = d * d;
        }
        for (std::ptrdiff_t c = 1; c < dim; ++c) {
            const vec b = broadcast(col[c * n_cols]);
            for (std::ptrdiff_t g = 0; g < blocks; ++g) {
                const vec d = load(rows + i + g * w + c * n_rows) - b;
                sum[g] = sum[g] + d * d;
            }
        }
        for (std::ptrdiff_t g = 0; g < blocks; ++g) out[g] = canonical_nan(vsqrt(sum[g]));
    }

    double one(std::ptrdiff_t i) const
    {
        const double d0 = rows[i] - col[0];
        double sum = d0 * d0;
        for (std::ptrdiff_t c = 1; c < dim; ++c) {
            const double d = rows[i + c * n_rows] - col[c * n_cols];
            sum = sum + d * d;
        }
        return scalar_canonical_nan(scalar_sqrt(sum));
    }
};
