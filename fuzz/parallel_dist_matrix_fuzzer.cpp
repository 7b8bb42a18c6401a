// distMatrix on several threads, with the thread count and block width the input
// picks, against one library call on the same input, bit for bit, and
// nothing written outside the matrix.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "parallel_core.h"
#include "parallel_plan.h"
#include "quorvane.h"

namespace {

using namespace quorvane::fuzzing;

// With both counts at this bound the matrix has 160 * 160 = 25600 elements.
constexpr std::int32_t max_count = 160;
constexpr int max_dim = 9;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    int threads = 1;
    const quorvane::parallel_detail::matrix_plan plan = read_matrix_plan(in, threads);
    const std::uint8_t layout = in.u8();
    const std::int32_t na = in.count(max_count);
    const std::int32_t nb = in.count(max_count);
    // The remainder runs from 0 to 11, so dim runs from -2 to 9: byte 0 gives -2, byte 11 gives 9,
    // byte 12 gives -2 again. Dimensions of zero and below are thus tried too.
    const std::int32_t dim = in.u8() % (max_dim + 3) - 2;
    // Only the sizes are clamped at zero, since a negative count converted to std::size_t would
    // ask for a huge vector. Both calls still receive the signed originals.
    const std::ptrdiff_t rows = na > 0 ? na : 0, cols = nb > 0 ? nb : 0;
    const std::ptrdiff_t coords = dim > 0 ? dim : 0;
    std::vector<double> stream;
    const std::vector<double> a = coords > 0 ? in.points(stream, rows, coords) : std::vector<double>{};
    const std::vector<double> b = coords > 0 ? in.points(stream, cols, coords) : std::vector<double>{};

    std::vector<double> want(static_cast<std::size_t>(rows * cols));
    // For dim <= 0 this fills the matrix with +0.0 without reading the points, so the empty
    // vectors are enough.
    distMatrix(want.data(), a.data(), b.data(), &na, &nb, &dim);

    const FencedInput fenced_a(a, input_placement(layout));
    const FencedInput fenced_b(b, input_placement(layout));
    FencedArray out(want.size(), output_placement(layout));
    // Must come before the call under test, or it would wipe out the results.
    out.mark_unwritten();
    const std::ptrdiff_t blocks = quorvane::parallel_detail::parallel_dist_matrix(
        plan, threads, out.data(), fenced_a.data(), fenced_b.data(), na, nb, dim);
    // The matrix is column-major, so at % rows recovers the row, which is the point's index in A:
    // with 4 rows, element 9 is row 1 of column 2. A negative position means no particular
    // element.
    const auto describe = [&](std::ptrdiff_t at) {
        std::string text = "nA=" + std::to_string(na) + " nB=" + std::to_string(nb) + " dim=" +
                           std::to_string(dim) + ", " + describe_threads(threads) + ", blocks of " +
                           std::to_string(plan.block_columns) + " columns";
        if (at >= 0 && coords > 0) text += " A=" + describe_point(a, rows, coords, at % rows);
        return text;
    };
    check_output("parallel_dist_matrix", out, want, rows, describe);
    // Checked apart from the values, because a fallback gives the same matrix and would pass
    // unnoticed. The test covers empty matrices too, so those must also report a nonzero block
    // count.
    if (blocks == 0) fail("parallel_dist_matrix fell back to one call with memory to spare; " + describe(-1));
    return 0;
}
