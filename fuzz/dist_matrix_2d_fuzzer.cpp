// distMatrix_2d and the planar cross kernel of every kernel table this CPU
// runs, in the store mode the input picks, against the plain reference,
// bit for bit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quorvane.h"
#include "reference_distance.h"

namespace {

using namespace quorvane::fuzzing;

// Enough points to cross every vector tail and the edges of several 8 x 8
// tiles and 64-point blocks, few enough that an input runs in milliseconds.
constexpr std::int32_t max_count = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t layout = in.u8();
    const std::int32_t na = in.count(max_count);
    const std::int32_t nb = in.count(max_count);
    const std::ptrdiff_t rows = na > 0 ? na : 0, cols = nb > 0 ? nb : 0;
    std::vector<double> stream;
    const std::vector<double> a = in.points(stream, rows, 2);
    const std::vector<double> b = in.points(stream, cols, 2);

    std::vector<double> want(static_cast<std::size_t>(rows * cols));
    quorvane::testing::reference_cross_2d(want.data(), a.data(), b.data(), na, nb);

    const FencedInput fenced_a(a, input_placement(layout));
    const FencedInput fenced_b(b, input_placement(layout));
    FencedArray out(want.size(), output_placement(layout));
    const auto describe = [&](std::ptrdiff_t at) {
        std::string text = "nA=" + std::to_string(na) + " nB=" + std::to_string(nb) +
                           " layout=" + std::to_string(layout);
        if (at >= 0)
            text += " A=" + describe_point(a, rows, 2, at % rows) +
                    " B=" + describe_point(b, cols, 2, at / rows);
        return text;
    };

    out.mark_unwritten();
    distMatrix_2d(out.data(), fenced_a.data(), fenced_b.data(), &na, &nb);
    check_output("distMatrix_2d", out, want, rows, describe);
    if (want.empty()) return 0;

    const quorvane::detail::store_mode stores = kernel_stores(layout);
    for_each_kernel(std::string("cross_2d, ") + store_mode_name(stores) + " stores",
                    [&](const quorvane::detail::kernel_table& table, const std::string& name) {
        out.mark_unwritten();
        table.cross_2d(out.data(), fenced_a.data(), fenced_b.data(), rows, cols, stores);
        check_output(name, out, want, rows, describe);
    });
    return 0;
}
