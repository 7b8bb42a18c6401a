# Decides whether the x86 kernel tables are built, from what this toolchain
# and C library provide rather than from the processor's name alone: the
# tables are picked at run time through glibc's <sys/platform/x86.h>, and
# each per-ISA file needs a compiler that takes target regions. Anything
# else (another C library, another compiler, another processor) builds the
# portable path, which gives the same bits.
include(CheckCSourceCompiles)
include(CheckCXXSourceCompiles)

set(quorvane_x86_default OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    check_c_source_compiles([[
        #include <sys/platform/x86.h>
        int main(void) { return CPU_FEATURE_ACTIVE(AVX2) + CPU_FEATURE_ACTIVE(AVX512F); }
    ]] QUORVANE_HAVE_GLIBC_CPU_FEATURES)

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

    if(QUORVANE_HAVE_GLIBC_CPU_FEATURES AND QUORVANE_HAVE_TARGET_REGIONS)
        set(quorvane_x86_default ON)
    endif()
endif()

option(QUORVANE_X86_KERNELS
    "Build the SSE2, AVX2 and AVX-512 kernel tables and pick one at run time"
    ${quorvane_x86_default})
if(QUORVANE_X86_KERNELS AND NOT quorvane_x86_default)
    message(FATAL_ERROR "QUORVANE_X86_KERNELS needs an x86-64 target, glibc's <sys/platform/x86.h> "
                        "and a compiler that takes target regions; this toolchain lacks one of them")
endif()
if(QUORVANE_X86_KERNELS)
    message(STATUS "quorvane: kernel tables: portable, SSE2, AVX2, AVX-512, chosen at run time")
else()
    message(STATUS "quorvane: kernel tables: portable only")
endif()
