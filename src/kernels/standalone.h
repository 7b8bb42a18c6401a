// What an instruction set's translation unit provides to the kernel files,
// for a kernel file read on its own: by an editor, a language server, or the
// kernel_file_parses_alone:<file> tests. Each kernel file (*.inl) lists its own
// dependencies under `#ifndef QUORVANE_KERNEL_INSTANTIATION`; the
// translation units that instantiate the kernels (x86/kernels_*.cpp,
// portable/kernels_portable.cpp) define that macro and include every file
// once, in order, inside their own namespace (kernels/all_kernels.inl).
//
// Read alone, a kernel file sits in the global namespace and sees the
// library's names and the portable `vec` through using-directives. Nothing
// built includes this header.
#pragma once

#include "kernels/kernel_prelude.h"
#include "neighbours/neighbour_kernel_types.h"

using namespace quorvane::detail;

#include "simd/vec_portable.inl"

inline constexpr isa compiled_for = isa::portable;
