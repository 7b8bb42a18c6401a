// The x86 features that pick a kernel table, as the dynamic loader found
// them. Declared for C and C++: the reading is compiled as C (see
// cpu_features.c).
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
unsigned quorvane_x86_usable_features(void);

#ifdef __cplusplus
}
#endif
