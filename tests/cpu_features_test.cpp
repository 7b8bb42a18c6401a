// The two readers of the x86 CPU features, glibc's loader data and the
// CPUID instruction, agree on this machine, and the library (built with
// either) picks the table that the other reader's answer calls for.
#include <gtest/gtest.h>

#include "dispatch/kernel_table.h"
#include "kernel_tables_for_tests.h"
#include "x86/cpu_features.h"

namespace {

using quorvane::detail::isa;

// The widest table that the features allow.
isa table_for(unsigned features)
{
    if ((features & quorvane_x86_avx512f) != 0) return isa::avx512;
    if ((features & quorvane_x86_avx2) != 0) return isa::avx2;
    return isa::sse2;
}

TEST(CpuFeatures, GlibcAndCpuidReadersAgree)
{
    const unsigned from_glibc = quorvane_x86_features_from_glibc();
    const unsigned from_cpuid = quorvane_x86_features_from_cpuid();
    EXPECT_EQ(from_glibc, from_cpuid) << "glibc reports " << from_glibc << ", CPUID " << from_cpuid
                                      << " (bit 0 AVX2, bit 1 AVX-512F)";
}

TEST(CpuFeatures, LibraryPicksTheTableOfTheOtherReader)
{
#if defined(QUORVANE_CPU_FEATURES_CPUID)
    const unsigned other = quorvane_x86_features_from_glibc();
    const char* built_with = "cpuid";
#else
    const unsigned other = quorvane_x86_features_from_cpuid();
    const char* built_with = "glibc";
#endif
    const isa picked = quorvane::detail::best_kernels().which;
    EXPECT_EQ(picked, table_for(other))
        << "built with the " << built_with << " reader, picked " << quorvane::testing::isa_name(picked);
    for (isa which : {isa::sse2, isa::avx2, isa::avx512})
        EXPECT_EQ(quorvane::detail::isa_supported(which), static_cast<int>(which) <= static_cast<int>(table_for(other)))
            << quorvane::testing::isa_name(which);
}

}  // namespace
