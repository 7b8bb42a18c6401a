// Distance matrices on several threads, bit for bit those of one call.
//
// A column block of a column-major matrix is contiguous, and the cross
// matrix of all the first points against a slice of the second is that
// block, so each thread fills blocks of its own in place. The within-set
// matrix is filled the same way, as the cross matrix of the points against
// slices of themselves: an element off the diagonal is the same sum of the
// same squares whichever point comes first (a difference and its negation
// square alike), and the diagonal, NaN there for a non-finite point, is
// then set to +0.0 as the within-set call writes it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "distance/store_policy.h"
#include "parallel_core.h"
#include "quorvane.h"
#include "thread_team.h"

namespace quorvane::parallel_detail {

namespace {

// Columns per block: a few blocks a thread, so that uneven threads even out.
// A matrix that one call would write with streaming stores gets blocks
// large enough to be streamed too: the library picks the stores by each
// call's output, and cached stores into memory that no cache holds read
// every line before writing it, half the bandwidth.
std::ptrdiff_t block_width(const matrix_plan& plan, int threads, std::ptrdiff_t rows,
                           std::ptrdiff_t columns)
{
    if (plan.block_columns > 0) return std::min(plan.block_columns, columns);
    const std::ptrdiff_t blocks = 4 * static_cast<std::ptrdiff_t>(threads);
    std::ptrdiff_t width = std::max<std::ptrdiff_t>(1, (columns + blocks - 1) / blocks);
    if (detail::stores_for(rows * columns) == detail::store_mode::streaming) {
        const auto streamed = static_cast<std::ptrdiff_t>(detail::streaming_threshold_bytes / sizeof(double)) / rows + 1;
        width = std::max(width, std::min(streamed, columns));
    }
    return width;
}

// Fills columns [first, first + width) of the nA-row matrix `dist`, the
// distances of pointsA from points first .. first + width - 1 of `pointsB`
// (nB points of dim coordinates).
void fill_columns(double* dist, const double* pointsA, std::int32_t nA, const double* pointsB,
                  std::ptrdiff_t nB, std::int32_t dim, std::ptrdiff_t first, std::ptrdiff_t width,
                  std::vector<double>& slice)
{
    slice.resize(static_cast<std::size_t>(width * dim));
    for (std::ptrdiff_t c = 0; c < dim; ++c)
        std::copy_n(pointsB + c * nB + first, width, slice.begin() + c * width);
    const auto w32 = static_cast<std::int32_t>(width);
    distMatrix(dist + first * static_cast<std::ptrdiff_t>(nA), pointsA, slice.data(), &nA, &w32,
               &dim);
}

bool small_matrix(const matrix_plan& plan, std::ptrdiff_t rows, std::ptrdiff_t cols)
{
    // Below about 100 microseconds of work, starting threads costs more.
    return !plan.always_share && rows * cols < (1 << 17);
}

}  // namespace

std::ptrdiff_t parallel_dist_matrix(const matrix_plan& plan, int threads, double* dist,
                                    const double* pointsA, const double* pointsB,
                                    std::int32_t nA, std::int32_t nB, std::int32_t dim,
                                    std::int32_t* stop_flag)
{
    if (threads <= 1 || nA <= 0 || nB <= 0 || dim <= 0 || small_matrix(plan, nA, nB)) {
        distMatrix(dist, pointsA, pointsB, &nA, &nB, &dim);
        return 1;
    }
    const std::ptrdiff_t width = block_width(plan, threads, nA, nB);
    const std::ptrdiff_t blocks = (nB + width - 1) / width;
    const bool done = run_tasks(threads, blocks, [&](std::ptrdiff_t b) {
        std::vector<double> slice;
        const std::ptrdiff_t first = b * width;
        fill_columns(dist, pointsA, nA, pointsB, nB, dim, first, std::min<std::ptrdiff_t>(width, nB - first), slice);
    }, stop_request{stop_flag});
    if (done) return blocks;
    if (stop_request{stop_flag}.raised()) return -1;
    distMatrix(dist, pointsA, pointsB, &nA, &nB, &dim);
    return 0;
}

std::ptrdiff_t parallel_dist_matrix_inner(const matrix_plan& plan, int threads, double* dist,
                                          const double* points, std::int32_t n, std::int32_t dim,
                                          std::int32_t* stop_flag)
{
    if (threads <= 1 || n <= 0 || dim <= 0 || small_matrix(plan, n, n)) {
        distMatrixInner(dist, points, &n, &dim);
        return 1;
    }
    const std::ptrdiff_t rows = n;
    const std::ptrdiff_t width = block_width(plan, threads, rows, rows);
    const std::ptrdiff_t blocks = (rows + width - 1) / width;
    const bool done = run_tasks(threads, blocks, [&](std::ptrdiff_t b) {
        std::vector<double> slice;
        const std::ptrdiff_t first = b * width;
        const std::ptrdiff_t w = std::min<std::ptrdiff_t>(width, rows - first);
        fill_columns(dist, points, n, points, rows, dim, first, w, slice);
        for (std::ptrdiff_t j = first; j < first + w; ++j) dist[j + j * rows] = 0.0;
    }, stop_request{stop_flag});
    if (done) return blocks;
    if (stop_request{stop_flag}.raised()) return -1;
    distMatrixInner(dist, points, &n, &dim);
    return 0;
}

}  // namespace quorvane::parallel_detail
