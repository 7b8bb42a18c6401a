// The parallel neighbour table, with the thread count, tile size, halo and
// judging point the input picks, against one getNeighbours_2d call on the
// same input, bit for bit, and nothing written outside the tables.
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

// Enough points for dozens of small tiles, each with halos and retries.
constexpr std::int32_t max_count = 600;
// The width is drawn as a remainder of 42 less 1, so it runs from -1 to 40: byte 0 gives -1, byte
// 41 gives 40. That takes in the widths where nothing is written and width 1, which has no
// distances.
constexpr int max_width = 40;

}  // namespace

// Builds one input, runs the single call and the parallel one on it, and compares both tables
// before looking at whether the parallel call fell back. The plan bytes are read first, then the
// layout, counts, width, mode and points; changing that order gives stored inputs another meaning.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    int threads = 1;
    const quorvane::parallel_detail::neighbour_plan plan = read_neighbour_plan(in, threads);
    const std::uint8_t layout = in.u8();
    const std::int32_t nc = in.count(max_count);
    std::int32_t nl = in.count(max_count);
    const std::int32_t width = in.u8() % (max_width + 2) - 1;
    const std::int32_t cross = in.u8() & 1;
    // Within one set the tiles need as many locations as candidates.
    if (cross == 0 && (in.u8() & 1) == 0) nl = nc;
    const double min_dist = in.coordinate(0.0);
    // Clamped for sizes and strides only; both calls get nc and nl as read, negative values
    // included.
    const std::ptrdiff_t c_count = nc > 0 ? nc : 0, l_count = nl > 0 ? nl : 0;
    std::vector<double> stream;
    const std::vector<double> candidates = in.points(stream, c_count, 2);
    const std::vector<double> locations = cross != 0 ? in.points(stream, l_count, 2) : std::vector<double>{};

    // The width counts the column of own numbers, so the distance table is one column narrower.
    // Five locations at width 3 need 15 ids and 10 distances; at width 1 they need 5 ids and no
    // distances. Zero or negative widths need neither table.
    const std::size_t id_count = width > 0 ? static_cast<std::size_t>(l_count * width) : 0;
    const std::size_t dist_count = width > 1 ? static_cast<std::size_t>(l_count * (width - 1)) : 0;
    std::vector<double> want_ids(id_count), want_dists(dist_count);
    // Within one set the locations are the candidates, so null is passed here and in the parallel
    // call alike.
    const double* locations_arg = cross != 0 ? locations.data() : nullptr;
    getNeighbours_2d(want_ids.data(), width > 1 ? want_dists.data() : nullptr, candidates.data(),
                     locations_arg, &nc, &nl, &min_dist, &width, &cross);

    const FencedInput fenced_candidates(candidates, input_placement(layout));
    const FencedInput fenced_locations(locations, input_placement(layout));
    FencedArray ids(id_count, output_placement(layout));
    FencedArray dists(dist_count, output_placement(layout));
    // Both tables are marked before the call, so that slots it skips can be told from slots it
    // wrote.
    ids.mark_unwritten();
    dists.mark_unwritten();
    const auto report = quorvane::parallel_detail::parallel_neighbours(
        plan, threads, ids.data(), width > 1 ? dists.data() : nullptr, fenced_candidates.data(),
        cross != 0 ? fenced_locations.data() : nullptr, nc, nl, min_dist, width, cross);
    // Both tables have l_count rows, so at % l_count finds the location from a position in either
    // one. With 5 locations, position 12 is row 2, printed as location 3 to match the 1-based
    // numbers in column 0.
    const auto describe = [&](std::ptrdiff_t at) {
        std::string text = "nC=" + std::to_string(nc) + " nL=" + std::to_string(nl) +
                           " width=" + std::to_string(width) + " crossSet=" + std::to_string(cross) +
                           " minDist=" + describe_double(min_dist) + ", " + describe_threads(threads) +
                           ", tiles of " + std::to_string(plan.tile_locations) + ", halo x" +
                           describe_double(plan.halo_scale) + ", route " +
                           std::to_string(static_cast<int>(report.route));
        if (at >= 0 && l_count > 0)
            text += " location " + std::to_string(at % l_count + 1) + " at " +
                    describe_point(cross != 0 ? locations : candidates, cross != 0 ? l_count : c_count, 2,
                                   at % l_count);
        return text;
    };
    check_output("parallel neighbours, index table", ids, want_ids, l_count, describe);
    check_output("parallel neighbours, distance table", dists, want_dists, l_count, describe);
    // A fallback still yields correct tables, so the comparisons above cannot reveal it; only this
    // flag shows that the tiled path was not used.
    if (report.fell_back) fail("parallel neighbours fell back to one call with memory to spare; " + describe(-1));
    return 0;
}
