// The index's pair counts and pairs within one set against the plain
// reference, bit for bit. The distance choices are r and min_dist (over
// the points; the input's locations, if any, are not read).
#include "index_fuzz_case.h"

using namespace quorvane::fuzzing;

// Queries one index in two passes: the counts of the first, summed into offsets, lay out the
// output of the second. The offsets are checked in between.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    index_case c = read_index_case(in);
    // A two-set matrix is n x nl, but with cross off value_of indexes it as n x n, so it is
    // rebuilt before any distance is drawn from it.
    if (c.cross) {
        c.cross = false;
        c.matrix = quorvane::testing::reference_index_distances(c.points.data(), c.n, nullptr, 0, c.dim);
    }
    const built_index built(c);
    const double r = c.value_of(c.first), min_dist = c.value_of(c.second);
    const std::string text = c.describe() + " r=" + describe_double(r) + " min_dist=" + describe_double(min_dist);
    const quorvane::testing::reference_rows want =
        quorvane::testing::reference_index_pairs(c.matrix, c.n, r, min_dist);

    std::vector<std::int64_t> counts(static_cast<std::size_t>(c.n), -3);
    check_status("count_pairs",
                 quorvane::index_detail::count_pairs(*built.index, r, min_dist, counts.data(),
                                                     options_of(c)),
                 c);
    // Counts 2, 0, 1 give offsets 0, 2, 2, 3, one entry more than there are points. A count left
    // at -3 would pull the sum down.
    std::vector<std::int64_t> offsets{0};
    for (const std::int64_t count : counts) offsets.push_back(offsets.back() + count);
    check_same("pair offsets", offsets, want.offsets, text);

    // Sized from the reference, so pairs must not run until its offsets have been found equal to
    // the reference's.
    std::vector<std::int64_t> first(want.first.size(), -3), second(first.size(), -3);
    std::vector<double> dists(first.size(), -3.0);
    check_status("pairs",
                 quorvane::index_detail::pairs(*built.index, r, min_dist, offsets.data(),
                                               first.data(), second.data(), dists.data(),
                                               options_of(c)),
                 c);
    check_same("pair firsts", first, want.first, text);
    check_same("pair seconds", second, want.second, text);
    check_same("pair distances", dists, want.distances, text);
    return 0;
}
