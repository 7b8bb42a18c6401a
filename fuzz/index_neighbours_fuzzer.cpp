// The index's k nearest against the plain reference, bit for bit. The
// target's byte is k (byte % 48 - 1; below 0 must be refused); the first
// distance choice is min_dist.
#include "index_fuzz_case.h"

using namespace quorvane::fuzzing;

// Turns one input into an index and a k-nearest query, then compares both output tables with the
// reference byte by byte, so a zero's sign or a NaN's payload counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const index_case c = read_index_case(in);
    const built_index built(c);
    // Byte 0 gives -1, 1 gives 0 and 47 gives 46; 48 wraps round to -1.
    const std::int64_t k = c.extra % 48 - 1;
    const double min_dist = c.value_of(c.first);
    std::vector<double> by_rows;
    const quorvane_points loc = view_of(c.locations, c.nl, c.dim, c.locations_by_rows, by_rows);
    const quorvane_points* locations = c.cross ? &loc : nullptr;
    // A negative k counts as 0 here; its product cast to size_t could ask for a huge allocation.
    const std::size_t entries = static_cast<std::size_t>(c.rows() * (k > 0 ? k : 0));
    std::vector<std::int64_t> ids(entries, -3), want_ids(entries);
    std::vector<double> dists(entries, -3.0), want_dists(entries);
    const std::int32_t status = quorvane::index_detail::neighbours(
        *built.index, locations, k, min_dist, ids.data(), dists.data(), options_of(c));
    const std::string text = c.describe() + " k=" + std::to_string(k) + " min_dist=" + describe_double(min_dist);
    // Returns before the reference runs, which would otherwise be handed the negative k and empty
    // tables.
    if (k < 0) {
        if (status != QUORVANE_ERROR_ARGUMENT) fail("k below 0 was not refused; " + text);
        return 0;
    }
    check_status("neighbours", status, c);
    quorvane::testing::reference_index_neighbours(c.matrix, c.n, c.rows(), k, min_dist,
                                                  want_ids.data(), want_dists.data());
    check_same("neighbour numbers", ids, want_ids, text);
    check_same("neighbour distances", dists, want_dists, text);
    return 0;
}
