/*
 * quorvane: Euclidean distance matrices and nearest-neighbour tables.
 *
 * Every argument is an address, scalars included, so that any host able to
 * pass pointers (C, C++, Python ctypes, other foreign-function interfaces)
 * can call the entry points after looking them up by name. Nothing is
 * returned, nothing is validated and nothing is reported; the caller sizes
 * every array. Outputs must not overlap any input.
 *
 * Point arrays are column-major: coordinate c of point i (0-based) of a set
 * of n points is at index i + c*n. Matrices are column-major: element (i, j)
 * of a matrix with `rows` rows is at index i + j*rows.
 *
 * A distance is the square root of the sum of squared coordinate
 * differences, summed in coordinate order with no fused multiply-add and no
 * scaling: sums beyond the double range give +inf, squares below it count
 * as 0, and a NaN coordinate (or the same infinity in both points) gives NaN.
 * Results are bit for bit the same on every machine and every code path.
 *
 * Calls keep no state and may run concurrently on distinct outputs.
 */
#ifndef QUORVANE_H
#define QUORVANE_H

#include <stdint.h>

#if defined(_WIN32)
#  define QUORVANE_API
#elif defined(__GNUC__)
#  define QUORVANE_API __attribute__((visibility("default")))
#else
#  define QUORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Cross-distance matrix. pointsA holds *nA points of *dim coordinates,
 * pointsB holds *nB points of *dim coordinates; dist receives the
 * (*nA) x (*nB) matrix with element (i, j) = |A_i - B_j|. If *nA <= 0 or
 * *nB <= 0 nothing is written. If *dim <= 0 every element is +0.0 and the
 * points are not read. A *dim of 2 gives exactly the bits of distMatrix_2d.
 */
QUORVANE_API void distMatrix(double *dist, const double *pointsA,
                             const double *pointsB, const int32_t *nA,
                             const int32_t *nB, const int32_t *dim);

/* distMatrix for points in the plane: pointsA holds 2*(*nA) doubles (all x,
 * then all y), pointsB 2*(*nB). Same output and the same empty-count rule. */
QUORVANE_API void distMatrix_2d(double *dist, const double *pointsA,
                                const double *pointsB, const int32_t *nA,
                                const int32_t *nB);

/*
 * Within-set distance matrix of *n points of *dim coordinates: dist
 * receives the (*n) x (*n) matrix. Element (i, j) above the diagonal is
 * |P_i - P_j| with each difference taken as point i minus point j; element
 * (j, i) is a bit-for-bit copy of it; the diagonal is +0.0 whatever the
 * points hold, NaN included. If *n <= 0 nothing is written; if *dim <= 0
 * the matrix is all +0.0 and the points are not read. A *dim of 2 gives
 * exactly the bits of distMatrixInner_2d.
 */
QUORVANE_API void distMatrixInner(double *dist, const double *points,
                                  const int32_t *n, const int32_t *dim);

/* distMatrixInner for points in the plane: points holds 2*(*n) doubles. */
QUORVANE_API void distMatrixInner_2d(double *dist, const double *points,
                                     const int32_t *n);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_H */
