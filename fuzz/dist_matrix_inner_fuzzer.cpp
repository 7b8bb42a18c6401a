// distMatrixInner and the within-set kernel of any dimension of every
// kernel table this CPU runs, in the store mode the input picks, against
// the plain reference, bit for bit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quorvane.h"
#include "reference_distance.h"

namespace {

using namespace quorvane::fuzzing;

// Fewer points than the planar target, as each carries up to max_dim
// coordinates.
constexpr std::int32_t max_count = 300;
// As for the cross matrix: -2 to 0 give +0.0 without reading a point.
constexpr int max_dim = 13;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t layout = in.u8();
    const std::int32_t n = in.count(max_count);
    const std::int32_t dim = in.u8() % (max_dim + 3) - 2;
    const std::ptrdiff_t count = n > 0 ? n : 0;
    const std::ptrdiff_t coords = dim > 0 ? dim : 0;
    std::vector<double> stream;
    const std::vector<double> p = coords > 0 ? in.points(stream, count, coords) : std::vector<double>{};

    std::vector<double> want(static_cast<std::size_t>(count * count));
    quorvane::testing::reference_inner(want.data(), p.data(), n, dim);

    const FencedInput fenced(p, input_placement(layout));
    FencedArray out(want.size(), output_placement(layout));
    const auto describe = [&](std::ptrdiff_t at) {
        std::string text = "n=" + std::to_string(n) + " dim=" + std::to_string(dim) +
                           " layout=" + std::to_string(layout);
        if (at >= 0 && coords > 0)
            text += " P_i=" + describe_point(p, count, coords, at % count) +
                    " P_j=" + describe_point(p, count, coords, at / count);
        return text;
    };

    out.mark_unwritten();
    distMatrixInner(out.data(), fenced.data(), &n, &dim);
    check_output("distMatrixInner", out, want, count, describe);
    if (want.empty() || coords == 0) return 0;

    const quorvane::detail::store_mode stores = kernel_stores(layout);
    for_each_kernel(std::string("inner_nd, ") + store_mode_name(stores) + " stores",
                    [&](const quorvane::detail::kernel_table& table, const std::string& name) {
        out.mark_unwritten();
        table.inner_nd(out.data(), fenced.data(), count, coords, stores);
        check_output(name, out, want, count, describe);
    });
    return 0;
}
