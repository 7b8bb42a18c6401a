// The kernel sources, in dependency order, for one instruction set.
// Included inside that instruction set's namespace after its `vec`.
// Read alone, it parses every kernel file together (kernels/standalone.h).

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  include "kernels/standalone.h"
#endif

#include "simd/vec_contract.inl"
#include "distance/point_columns.inl"
#include "distance/line_writer.inl"
#include "distance/cross_matrix.inl"
#include "distance/inner_matrix.inl"
#include "neighbours/squared_bounds.inl"
#include "neighbours/working_list.inl"
#include "neighbours/ordered_scan.inl"
#include "neighbours/row_writer.inl"
#include "neighbours/ordered_scan_rows.inl"
#include "neighbours/index_search.inl"
#include "neighbours/index_rows.inl"
