# Options shared by the library, its tests and its benchmarks.
#
# -ffp-contract=off: a fused multiply-add rounds once where the formula
#   rounds twice, so every result would change bits. GCC contracts by
#   default whenever the target has FMA.
# -fno-math-errno: lets sqrt compile to the instruction; no caller reads
#   errno from us and it would otherwise block vectorisation.
# Never -ffast-math: it reassociates sums and drops NaN and infinity rules.
add_library(quorvane_compile_options INTERFACE)
target_compile_options(quorvane_compile_options INTERFACE
    $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-ffp-contract=off -fno-math-errno>
    $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-ffp-contract=off -fno-math-errno>)

add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE
    $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow>
    $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow>)
