# Decides whether the x86 kernel tables are built, and how the running CPU's
# features are read to pick one, from what this toolchain and C library
# provide rather than from the processor's name alone. Each per-ISA file
# needs a compiler that takes target regions; the features come from
#
#   QUORVANE_CPU_FEATURES=glibc  glibc's <sys/platform/x86.h>: what the
#       loader read at start-up, a few loads per call (the default where
#       the header exists);
#   QUORVANE_CPU_FEATURES=cpuid  the CPUID and XGETBV instructions, run on
#       every call that picks a table, since the library keeps no state:
#       for other C libraries (musl, for one), at a cost per call that a
#       hypervisor makes microseconds (src/x86/cpu_features.h).
#
# Without either (another C library and no request for cpuid, another
# compiler, another processor) the build has the portable path only, which
# gives the same bits.
include(CheckCSourceCompiles)
include(CheckCXXSourceCompiles)

set(quorvane_x86_target OFF)
set(quorvane_cpu_features_default glibc)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(quorvane_x86_target ON)
    check_c_source_compiles([[
        #include <sys/platform/x86.h>
        int main(void) { return CPU_FEATURE_ACTIVE(AVX2) + CPU_FEATURE_ACTIVE(AVX512F); }
    ]] QUORVANE_HAVE_GLIBC_CPU_FEATURES)

    check_c_source_compiles([[
        #include <cpuid.h>
        int main(void)
        {
            unsigned a, b, c, d, lo, hi;
            __cpuid_count(7, 0, a, b, c, d);
            __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            return (int)(a + b + c + d + lo + hi);
        }
    ]] QUORVANE_HAVE_CPUID)

    set(CMAKE_REQUIRED_INCLUDES "${PROJECT_SOURCE_DIR}/src")
    check_cxx_source_compiles([[
        #include <immintrin.h>
        #include "simd/target_region.h"
        QUORVANE_TARGET_BEGIN("avx512f")
        static double lane_sum(const double* p) { return _mm512_reduce_add_pd(_mm512_loadu_pd(p)); }
        QUORVANE_TARGET_END
        int main() { const double p[8] = {}; return lane_sum(p) != 0.0; }
    ]] QUORVANE_HAVE_TARGET_REGIONS)
    unset(CMAKE_REQUIRED_INCLUDES)
endif()

set(QUORVANE_CPU_FEATURES "${quorvane_cpu_features_default}" CACHE STRING
    "How the x86 kernels read the CPU's features: glibc (the loader's reading) or cpuid (the instructions, on every call)")
set_property(CACHE QUORVANE_CPU_FEATURES PROPERTY STRINGS glibc cpuid)
if(NOT QUORVANE_CPU_FEATURES MATCHES "^(glibc|cpuid)$")
    message(FATAL_ERROR "QUORVANE_CPU_FEATURES is \"${QUORVANE_CPU_FEATURES}\"; it takes glibc or cpuid")
endif()

set(quorvane_x86_default OFF)
if(quorvane_x86_target AND QUORVANE_HAVE_TARGET_REGIONS)
    if((QUORVANE_CPU_FEATURES STREQUAL "glibc" AND QUORVANE_HAVE_GLIBC_CPU_FEATURES)
       OR (QUORVANE_CPU_FEATURES STREQUAL "cpuid" AND QUORVANE_HAVE_CPUID))
        set(quorvane_x86_default ON)
    endif()
endif()

option(QUORVANE_X86_KERNELS
    "Build the SSE2, AVX2 and AVX-512 kernel tables and pick one at run time"
    ${quorvane_x86_default})
if(QUORVANE_X86_KERNELS AND NOT quorvane_x86_default)
    if(QUORVANE_CPU_FEATURES STREQUAL "glibc")
        set(quorvane_reader_needs "glibc's <sys/platform/x86.h> (or QUORVANE_CPU_FEATURES=cpuid)")
    else()
        set(quorvane_reader_needs "the compiler's <cpuid.h>")
    endif()
    message(FATAL_ERROR "QUORVANE_X86_KERNELS needs an x86-64 target, ${quorvane_reader_needs} "
                        "and a compiler that takes target regions; this toolchain lacks one of them")
endif()
if(QUORVANE_X86_KERNELS)
    message(STATUS "quorvane: kernel tables: portable, SSE2, AVX2, AVX-512, chosen at run time "
                   "(CPU features from ${QUORVANE_CPU_FEATURES})")
else()
    message(STATUS "quorvane: kernel tables: portable only")
endif()
