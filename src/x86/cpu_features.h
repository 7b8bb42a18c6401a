// The x86 features that pick a kernel table, read in one of two ways chosen
// when the library is configured (QUORVANE_CPU_FEATURES):
//
//   glibc  glibc's <sys/platform/x86.h> (cpu_features_glibc.c): the words
//          that the dynamic loader filled in at start-up. A few loads per
//          call; no CPUID instruction runs.
//   cpuid  the CPUID and XGETBV instructions themselves
//          (cpu_features_cpuid.c), for C libraries without that header.
//          Nothing may be kept between calls, so every call that picks a
//          table runs two CPUIDs and one XGETBV: under a hypervisor each
//          CPUID traps, about 7.8 us for the pair on our VM, which a small
//          call notices (on bare metal CPUID takes of the order of a
//          hundred cycles). HACKING.md has the figures.
//
// Both readers are always compiled where they can be, under names of their
// own, so that a test can hold them to the same answer; the library calls
// the one configured, as quorvane_x86_usable_features. Declared for C and
// C++: glibc's header is C only (it uses _Bool, which Clang refuses in C++).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    quorvane_x86_avx2 = 1u << 0,
    quorvane_x86_avx512f = 1u << 1
};

/* The features above that are usable here: the CPU has them and the
 * operating system saves their registers. */
unsigned quorvane_x86_features_from_glibc(void);
unsigned quorvane_x86_features_from_cpuid(void);

#if defined(QUORVANE_CPU_FEATURES_CPUID)
#  define quorvane_x86_usable_features quorvane_x86_features_from_cpuid
#else
#  define quorvane_x86_usable_features quorvane_x86_features_from_glibc
#endif

#ifdef __cplusplus
}
#endif
