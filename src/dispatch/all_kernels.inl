// The kernel sources, in dependency order, for one instruction set.
// Included inside that instruction set's namespace after its `vec`.
#include "distance/point_columns.inl"
#include "distance/cross_matrix.inl"
#include "distance/inner_matrix.inl"
