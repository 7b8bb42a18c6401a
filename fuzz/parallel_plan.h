// The plan bytes that begin every parallel target's input: the thread
// count and how the call is shared out, as the tests can force them
// (parallel/parallel_core.h).
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "parallel_core.h"

namespace quorvane::fuzzing {

// Byte 0: threads 1 to 8 (bits 0-2); bit 3 clear shares out calls small
// enough for one thread, as every fuzz input is.
inline int plan_threads(std::uint8_t b) { return 1 + (b & 7); }
inline bool plan_always_share(std::uint8_t b) { return (b & 8) == 0; }

// Bytes 0-3: threads; locations per tile (0: automatic); the halo's scale,
// one of eight from none to far too wide; after how many rows the tiles
// judge their success (0: the default).
inline parallel_detail::neighbour_plan read_neighbour_plan(ByteReader& in, int& threads)
{
    static constexpr double halos[8] = {1.0, 0.1, 0.0, 0.5, 2.0, 8.0, 1e-300, 1e300};
    const std::uint8_t b0 = in.u8(), tile = in.u8(), halo = in.u8(), judge = in.u8();
    threads = plan_threads(b0);
    parallel_detail::neighbour_plan plan;
    plan.always_share = plan_always_share(b0);
    plan.tile_locations = tile;
    plan.halo_scale = halos[halo & 7];
    if (judge != 0) plan.judge_after_rows = 4 * static_cast<std::int64_t>(judge);
    return plan;
}

// Bytes 0-1: threads; columns per block (0: automatic).
inline parallel_detail::matrix_plan read_matrix_plan(ByteReader& in, int& threads)
{
    const std::uint8_t b0 = in.u8(), width = in.u8();
    threads = plan_threads(b0);
    return parallel_detail::matrix_plan{width, plan_always_share(b0)};
}

inline std::string describe_threads(int threads) { return std::to_string(threads) + " threads"; }

}  // namespace quorvane::fuzzing
