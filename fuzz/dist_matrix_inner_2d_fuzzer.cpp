// distMatrixInner_2d and the planar within-set kernel of every kernel table
// this CPU runs, in the store mode the input picks, against the plain
// reference, bit for bit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quorvane.h"
#include "reference_distance.h"

namespace {

using namespace quorvane::fuzzing;

// Past 512, so that a count that is a multiple of 8 reaches a second
// 512-column panel of the streaming kernel; each input still runs in
// milliseconds.
constexpr std::int32_t max_count = 600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t layout = in.u8();
    const std::int32_t n = in.count(max_count);
    const std::ptrdiff_t count = n > 0 ? n : 0;
    std::vector<double> stream;
    const std::vector<double> p = in.points(stream, count, 2);

    std::vector<double> want(static_cast<std::size_t>(count * count));
    quorvane::testing::reference_inner_2d(want.data(), p.data(), n);

    const FencedInput fenced(p, input_placement(layout));
    FencedArray out(want.size(), output_placement(layout));
    const auto describe = [&](std::ptrdiff_t at) {
        std::string text = "n=" + std::to_string(n) + " layout=" + std::to_string(layout);
        if (at >= 0)
            text += " P_i=" + describe_point(p, count, 2, at % count) +
                    " P_j=" + describe_point(p, count, 2, at / count);
        return text;
    };

    out.mark_unwritten();
    distMatrixInner_2d(out.data(), fenced.data(), &n);
    check_output("distMatrixInner_2d", out, want, count, describe);
    if (want.empty()) return 0;

    const quorvane::detail::store_mode stores = kernel_stores(layout);
    for_each_kernel(std::string("inner_2d, ") + store_mode_name(stores) + " stores",
                    [&](const quorvane::detail::kernel_table& table, const std::string& name) {
        out.mark_unwritten();
        table.inner_2d(out.data(), fenced.data(), count, stores);
        check_output(name, out, want, count, describe);
    });
    return 0;
}
