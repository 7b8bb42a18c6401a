/*
 * Which x86 features the running CPU can execute, from glibc's
 * <sys/platform/x86.h>, which reads the feature words that the dynamic
 * loader filled in at start-up (CPUID and XCR0, so a feature the OS does
 * not save on context switches reads as inactive). No CPUID instruction
 * runs here: under a hypervisor each one traps, about 4 microseconds, far
 * more than a small call's work.
 *
 * This file is C because the header is: it uses _Bool, which Clang does not
 * accept in C++.
 */
#include <sys/platform/x86.h>

#include "x86/cpu_features.h"

unsigned quorvane_x86_features_from_glibc(void)
{
    unsigned features = 0;
    if (CPU_FEATURE_ACTIVE(AVX2)) features |= quorvane_x86_avx2;
    if (CPU_FEATURE_ACTIVE(AVX512F)) features |= quorvane_x86_avx512f;
    return features;
}
