// The line writer, on its own, in every instruction set built here: a run
// starting at every position within a line, of every length up to a few
// lines, delivered in groups as the matrix kernels deliver them, lands bit
// for bit and writes nothing outside the run. The kernels only reach it
// through the matrices, where a fault at one phase and length can hide
// behind the shapes a differential test happens to draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#if defined(QUORVANE_X86_KERNELS)
#include <immintrin.h>
#endif

#include "kernel_tables_for_tests.h"
#include "kernels/kernel_prelude.h"
#include "simd/target_region.h"

#define QUORVANE_KERNEL_INSTANTIATION
namespace line_writer_portable {
using namespace quorvane::detail;
#include "simd/vec_portable.inl"
#include "distance/line_writer.inl"
#include "distance_line_writer_cases.inl"
}  // namespace line_writer_portable

#if defined(QUORVANE_X86_KERNELS)
namespace line_writer_sse2 {
using namespace quorvane::detail;
#include "simd/vec_sse2.inl"
#include "distance/line_writer.inl"
#include "distance_line_writer_cases.inl"
}  // namespace line_writer_sse2

QUORVANE_TARGET_BEGIN("avx2")
namespace line_writer_avx2 {
using namespace quorvane::detail;
#include "simd/vec_avx2.inl"
#include "distance/line_writer.inl"
#include "distance_line_writer_cases.inl"
}  // namespace line_writer_avx2
QUORVANE_TARGET_END

QUORVANE_TARGET_BEGIN("avx512f")
#if !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#  pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace line_writer_avx512 {
using namespace quorvane::detail;
#include "simd/vec_avx512.inl"
#include "distance/line_writer.inl"
#include "distance_line_writer_cases.inl"
}  // namespace line_writer_avx512
#if !defined(__clang__)
#  pragma GCC diagnostic pop
#endif
QUORVANE_TARGET_END
#endif

namespace {

using quorvane::detail::isa;

void expect_every_run_lands(isa which, std::string (*check)())
{
    // The table being built says the instruction set is; the CPU must run it.
    if (!quorvane::detail::isa_supported(which))
        GTEST_SKIP() << "this CPU cannot run " << quorvane::testing::isa_name(which);
    EXPECT_EQ(check(), "");
}

TEST(LineWriter, PortableWritesEveryRun)
{
    expect_every_run_lands(isa::portable, line_writer_portable::check_line_writer_runs);
}

#if defined(QUORVANE_X86_KERNELS)
TEST(LineWriter, Sse2WritesEveryRun)
{
    expect_every_run_lands(isa::sse2, line_writer_sse2::check_line_writer_runs);
}

TEST(LineWriter, Avx2WritesEveryRun)
{
    expect_every_run_lands(isa::avx2, line_writer_avx2::check_line_writer_runs);
}

TEST(LineWriter, Avx512WritesEveryRun)
{
    expect_every_run_lands(isa::avx512, line_writer_avx512::check_line_writer_runs);
}
#endif

}  // namespace
