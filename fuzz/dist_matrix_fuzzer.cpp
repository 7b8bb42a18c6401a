// distMatrix and the cross kernel of any dimension of every kernel table
// this CPU runs, in the store mode the input picks, against the plain
// reference, bit for bit. Dimension 2 goes to the planar kernel in the
// entry point and to the general one here: both must give the reference's
// bits.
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
constexpr std::int32_t max_count = 200;
// Past 8 the general kernel's coordinate loop has nothing new to meet;
// -2 to 0 must give +0.0 everywhere without reading a point.
constexpr int max_dim = 13;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t layout = in.u8();
    const std::int32_t na = in.count(max_count);
    const std::int32_t nb = in.count(max_count);
    const std::int32_t dim = in.u8() % (max_dim + 3) - 2;
    const std::ptrdiff_t rows = na > 0 ? na : 0, cols = nb > 0 ? nb : 0;
    const std::ptrdiff_t coords = dim > 0 ? dim : 0;
    std::vector<double> stream;
    const std::vector<double> a = coords > 0 ? in.points(stream, rows, coords) : std::vector<double>{};
    const std::vector<double> b = coords > 0 ? in.points(stream, cols, coords) : std::vector<double>{};

    std::vector<double> want(static_cast<std::size_t>(rows * cols));
    quorvane::testing::reference_cross(want.data(), a.data(), b.data(), na, nb, dim);

    const FencedInput fenced_a(a, input_placement(layout));
    const FencedInput fenced_b(b, input_placement(layout));
    FencedArray out(want.size(), output_placement(layout));
    const auto describe = [&](std::ptrdiff_t at) {
        std::string text = "nA=" + std::to_string(na) + " nB=" + std::to_string(nb) +
                           " dim=" + std::to_string(dim) + " layout=" + std::to_string(layout);
        if (at >= 0 && coords > 0)
            text += " A=" + describe_point(a, rows, coords, at % rows) +
                    " B=" + describe_point(b, cols, coords, at / rows);
        return text;
    };

    out.mark_unwritten();
    distMatrix(out.data(), fenced_a.data(), fenced_b.data(), &na, &nb, &dim);
    check_output("distMatrix", out, want, rows, describe);
    if (want.empty() || coords == 0) return 0;

    const quorvane::detail::store_mode stores = kernel_stores(layout);
    for_each_kernel(std::string("cross_nd, ") + store_mode_name(stores) + " stores",
                    [&](const quorvane::detail::kernel_table& table, const std::string& name) {
        out.mark_unwritten();
        table.cross_nd(out.data(), fenced_a.data(), fenced_b.data(), rows, cols, coords, stores);
        check_output(name, out, want, rows, describe);
    });
    return 0;
}
