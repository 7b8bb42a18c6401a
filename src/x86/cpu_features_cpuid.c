/*
 * Which x86 features the running CPU can execute, from the CPUID and XGETBV
 * instructions, for C libraries that do not publish the loader's reading
 * (see cpu_features.h for what that costs per call).
 *
 * A feature counts only when the operating system saves its registers:
 * CPUID says what the processor has, XCR0 (read by XGETBV, allowed once
 * CPUID reports OSXSAVE) what the OS has enabled, as glibc's loader decides
 * it too. AVX2 needs the SSE and AVX state (XCR0 bits 1 and 2); AVX-512F
 * the opmask and both halves of the upper ZMM state as well (bits 5 to 7).
 */
#include <cpuid.h>

#include "x86/cpu_features.h"

enum {
    leaf1_ecx_osxsave = 1u << 27,
    leaf1_ecx_avx = 1u << 28,
    leaf7_ebx_avx2 = 1u << 5,
    leaf7_ebx_avx512f = 1u << 16,
    xcr0_sse_avx = 0x6u,
    xcr0_avx512 = 0xe0u
};

/* XGETBV as an instruction, not the intrinsic, which needs the file built
 * for XSAVE and so for a CPU that might lack it. */
static unsigned long long read_xcr0(void)
{
    unsigned eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return ((unsigned long long)edx << 32) | eax;
}

unsigned quorvane_x86_features_from_cpuid(void)
{
    unsigned eax, ebx, ecx, edx;
    /* Every x86-64 CPU has leaf 1, and one that reports AVX has leaf 13
     * (XSAVE) and so leaf 7: two CPUIDs, no third for the highest leaf. */
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & (leaf1_ecx_osxsave | leaf1_ecx_avx)) != (leaf1_ecx_osxsave | leaf1_ecx_avx)) return 0;
    const unsigned long long xcr0 = read_xcr0();
    if ((xcr0 & xcr0_sse_avx) != xcr0_sse_avx) return 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    unsigned features = 0;
    if (ebx & leaf7_ebx_avx2) features |= quorvane_x86_avx2;
    if ((ebx & leaf7_ebx_avx512f) && (xcr0 & xcr0_avx512) == xcr0_avx512)
        features |= quorvane_x86_avx512f;
    return features;
}
