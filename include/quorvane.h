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

/* The version of the library that this header declares; the CMake package,
 * the pkg-config file and the Python package (quorvane.__version__) carry
 * the same number, which the build reads from here. */
#define QUORVANE_VERSION_MAJOR 0
#define QUORVANE_VERSION_MINOR 2
#define QUORVANE_VERSION_PATCH 0
#define QUORVANE_VERSION_STRING "0.2.0"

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

/*
 * Nearest-neighbour table in the plane. For each of the *nLocations
 * locations, the *k - 1 nearest candidates at distance >= *minDist, in the
 * order of the insertion rule below.
 *
 * neighbourIds (*nLocations rows, *k columns, column-major): column 0 is the
 * location's own 1-based number, columns 1 .. k-1 the 1-based numbers of the
 * selected candidates, -1 for an empty slot. neighbourDists (*nLocations
 * rows, *k - 1 columns): their distances, bit for bit those distMatrix_2d
 * (or distMatrixInner_2d) gives, +inf for an empty slot. Both hold whole
 * numbers and distances as doubles.
 *
 * Candidates are met in increasing number. One at distance d is admitted
 * unless *minDist > d (so d == *minDist is admitted, and every candidate
 * when *minDist or d is NaN); it takes the first slot whose distance it does
 * not exceed, pushing the later slots back. Among equal distances the higher
 * candidate number comes first. A NaN distance goes to the front and is
 * never passed, so rows holding one are not sorted.
 *
 * *crossSet non-zero: candidates and locations are two point sets (2 x n,
 * all x then all y). Zero: the locations are the candidates themselves,
 * location i is candidate i + 1, it is its own candidate at +0.0 (also when
 * its point is NaN), and `locations` is never read (it may be null).
 *
 * Nothing is written when *nLocations <= 0 or *k <= 0. With *k == 1 only
 * column 0 of neighbourIds is written and neighbourDists is never touched
 * (it may be null). *nCandidates <= 0 gives rows of empty slots. In
 * within-set mode with *nLocations < *nCandidates the locations are the
 * first *nLocations candidates and all candidates compete; with
 * *nLocations > *nCandidates the rows past the last candidate hold their own
 * number and empty slots.
 *
 * Scratch is one heap block for a spatial index of the candidates: at most
 * 40 bytes a candidate (about 25), plus a working list of *k - 1 entries and
 * at most 512 KiB that do not grow with the counts. Few candidates or locations, or a block that cannot be
 * had, take an ordered scan instead, which needs no memory that grows with
 * the counts and gives the same tables; no allocation can fail a call.
 * Counts up to 2147483647 each are served, whatever their product.
 */
QUORVANE_API void getNeighbours_2d(double *neighbourIds, double *neighbourDists,
                                   const double *candidates,
                                   const double *locations,
                                   const int32_t *nCandidates,
                                   const int32_t *nLocations,
                                   const double *minDist, const int32_t *k,
                                   const int32_t *crossSet);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_H */
