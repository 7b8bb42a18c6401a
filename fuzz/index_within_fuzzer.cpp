// The index's counts within a radius and its rows, sorted or by number,
// against the plain reference, bit for bit. The distance choices are r and
// min_dist; bit 0 of the target's byte sorts the rows, bit 1 leaves the
// distances out.
#include "index_fuzz_case.h"

using namespace quorvane::fuzzing;

// Checks the two passes in the order a caller needs them: counts first, then offsets summed from
// those counts, then rows written at those offsets. The reference result is computed once and
// serves every comparison.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const index_case c = read_index_case(in);
    const built_index built(c);
    const double r = c.value_of(c.first), min_dist = c.value_of(c.second);
    const bool sorted = (c.extra & 1) != 0, with_distances = (c.extra & 2) == 0;
    std::vector<double> by_rows;
    const quorvane_points loc = view_of(c.locations, c.nl, c.dim, c.locations_by_rows, by_rows);
    // A null pointer selects searching the indexed set against itself, so loc goes unused unless
    // the case is a cross search.
    const quorvane_points* locations = c.cross ? &loc : nullptr;
    const std::string text = c.describe() + " r=" + describe_double(r) +
                             " min_dist=" + describe_double(min_dist) + (sorted ? " sorted" : "");
    const quorvane::testing::reference_rows want =
        quorvane::testing::reference_index_within(c.matrix, c.n, c.rows(), r, min_dist, sorted);

    // No count can be negative, so an entry still holding -3 was never written and cannot match
    // the reference.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(c.rows()), -3);
    check_status("count_within",
                 quorvane::index_detail::count_within(*built.index, locations, r, min_dist,
                                                      counts.data(), options_of(c)),
                 c);
    // Running sum with a leading 0: counts 2, 0, 3 give offsets 0, 2, 2, 5, so row i fills slots
    // offsets[i] up to but excluding offsets[i + 1], and an empty row takes none.
    std::vector<std::int64_t> offsets{0};
    for (const std::int64_t count : counts) offsets.push_back(offsets.back() + count);
    check_same("within offsets", offsets, want.offsets, text);

    // Sized from the reference total, which equals offsets.back() once the offsets agree.
    std::vector<std::int64_t> indices(want.second.size(), -3);
    std::vector<double> dists(indices.size(), -3.0);
    check_status("within",
                 quorvane::index_detail::within(*built.index, locations, r, min_dist, sorted,
                                                offsets.data(), indices.data(),
                                                with_distances ? dists.data() : nullptr,
                                                options_of(c)),
                 c);
    check_same("within numbers", indices, want.second, text);
    // Without distances the call got a null pointer and dists still holds its -3.0 fill, so there
    // is nothing to compare.
    if (with_distances) check_same("within distances", dists, want.distances, text);
    return 0;
}
