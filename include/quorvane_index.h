/*
 * quorvane_index: a spatial index that the caller builds once and queries
 * many times, in any number of dimensions: the k nearest points, every
 * point within a radius, and every pair of points closer than a distance.
 * A library of its own (libquorvane_index, linked to libquorvane, which
 * stays stateless and single-threaded).
 *
 * Exactness. A distance is the library's distance (quorvane.h): the square
 * root of the sum over the coordinates, in increasing order, of the squared
 * differences, with no fused multiply-add and no scaling; bit for bit the
 * element that distMatrix gives for the same two points. Every NaN distance
 * is the one NaN 0x7ff8000000000000. Results are the same bits whatever the
 * thread count, the machine and the instruction set.
 *
 * Ranking. The k nearest follow the rule of getNeighbours_2d: a point is
 * admitted unless min_dist > d (so a NaN distance, or a NaN min_dist,
 * admits); admitted points are ranked by distance, and among equal
 * distances the higher index comes first; a NaN distance goes to the front
 * of the list as it stands and is never passed (quorvane.h says the rest).
 * In two dimensions the rows are those of getNeighbours_2d, bit for bit.
 *
 * Radius. Point j is within the radius of a location when
 * !(min_dist > d) && d <= r, with d its distance: a NaN distance is within
 * no radius, r = +inf takes every distance that is not NaN.
 *
 * Within the indexed set (locations == NULL) each point is among its own
 * candidates at distance +0.0, whatever its coordinates, as the diagonal of
 * distMatrixInner is.
 *
 * Output of a size known only after the search comes in two calls: one
 * that counts (a count per location), and one that fills arrays the caller
 * sized from the counts. Beyond its output a call holds O(n) memory.
 *
 * Threads. Every query takes `threads`, the most threads it may use, the
 * caller's own among them; <= 0 means every core the process may run on.
 * The threads start and end inside the call. An index is never written
 * after its build, so any number of threads may query one index at once.
 *
 * Failure. Every function that can fail returns a status: QUORVANE_OK, or
 * an error after which the outputs hold nothing to rely on, the index is
 * unchanged and nothing leaks. No call crashes or returns a wrong result
 * for want of memory.
 *
 * Indices are 0-based int64_t; counts of points are int64_t.
 */
#ifndef QUORVANE_INDEX_H
#define QUORVANE_INDEX_H

#include <stdint.h>

#include "quorvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses. */
#define QUORVANE_OK 0
/* Memory could not be had. */
#define QUORVANE_ERROR_MEMORY 1
/* An argument is out of range: a NULL array, a count or k below 0, a
 * dimension below 1, a stride that does not fit the count. */
#define QUORVANE_ERROR_ARGUMENT 2
/* The offsets given to a filling call do not match what the search found
 * (they came from another query, radius or index). */
#define QUORVANE_ERROR_OFFSETS 3

/* A set of n points in the index's dimension d, read in place: coordinate
 * c of point i is coords[i * point_stride + c * coord_stride]. Column-major
 * arrays, as quorvane.h takes them, have point_stride 1 and coord_stride
 * n; row-major (numpy's (n, d) C order) have point_stride d and
 * coord_stride 1. Strides are in doubles and may be any non-negative
 * values. */
typedef struct quorvane_points {
    const double *coords;
    int64_t n;
    int64_t point_stride;
    int64_t coord_stride;
} quorvane_points;

typedef struct quorvane_index quorvane_index;

/* What a status means, as a sentence ("out of memory", ...). */
QUORVANE_API const char *quorvane_index_status_text(int32_t status);

/* Builds an index over `points` (n >= 0, dim >= 1) into *index. The index
 * keeps its own copy of what it needs: the caller's array may change or go
 * once the call returns. On failure *index is NULL. */
QUORVANE_API int32_t quorvane_index_build(quorvane_index **index, const quorvane_points *points,
                                          int32_t dim, int32_t threads);

/* Frees an index and everything it holds; NULL is ignored. */
QUORVANE_API void quorvane_index_free(quorvane_index *index);

/* The number of points, their dimension, and the bytes the index holds. */
QUORVANE_API int64_t quorvane_index_size(const quorvane_index *index);
QUORVANE_API int32_t quorvane_index_dim(const quorvane_index *index);
QUORVANE_API int64_t quorvane_index_bytes(const quorvane_index *index);

/* Writes the indexed points, row-major (n rows of dim doubles), in their
 * original order and bit for bit as given. */
QUORVANE_API void quorvane_index_copy_points(const quorvane_index *index, double *out);

/* The k nearest indexed points of each location (locations NULL: of each
 * indexed point, among its own candidates). Row i of `indices` and
 * `distances` (k entries each, row i at i * k) lists them by the ranking
 * rule; a slot left empty holds the index n and the distance +inf. */
QUORVANE_API int32_t quorvane_index_neighbours(const quorvane_index *index,
                                               const quorvane_points *locations, int64_t k,
                                               double min_dist, int64_t *indices,
                                               double *distances, int32_t threads);

/* The number of indexed points within radius r of each location:
 * counts[i] for location i (locations NULL: the indexed points). */
QUORVANE_API int32_t quorvane_index_count_within(const quorvane_index *index,
                                                 const quorvane_points *locations, double r,
                                                 double min_dist, int64_t *counts,
                                                 int32_t threads);

/* Every indexed point within radius r of each location. Row i goes to
 * indices[offsets[i] .. offsets[i + 1]) and the same range of `distances`
 * (which may be NULL), so offsets holds n_locations + 1 increasing entries,
 * offsets[0] usually 0: the running sums of quorvane_index_count_within's
 * counts. Rows by the ranking order (distance increasing, at equal distance
 * the higher index first) when `sorted` is non-zero, else by increasing
 * index. A row whose range does not match returns QUORVANE_ERROR_OFFSETS,
 * and nothing is written outside the ranges. */
QUORVANE_API int32_t quorvane_index_within(const quorvane_index *index,
                                           const quorvane_points *locations, double r,
                                           double min_dist, int32_t sorted,
                                           const int64_t *offsets, int64_t *indices,
                                           double *distances, int32_t threads);

/* For each indexed point i, the number of points j > i with
 * !(min_dist > d) && d <= r. */
QUORVANE_API int32_t quorvane_index_count_pairs(const quorvane_index *index, double r,
                                                double min_dist, int64_t *counts,
                                                int32_t threads);

/* Every pair i < j with !(min_dist > d) && d <= r, in increasing (i, j):
 * the pairs of point i at [offsets[i], offsets[i + 1]) of first, second and
 * distances (which may be NULL), offsets being the running sums of
 * quorvane_index_count_pairs' counts (n + 1 entries). */
QUORVANE_API int32_t quorvane_index_pairs(const quorvane_index *index, double r,
                                          double min_dist, const int64_t *offsets,
                                          int64_t *first, int64_t *second, double *distances,
                                          int32_t threads);

/* Longitude and latitude in degrees as points of the unit sphere in 3-D,
 * whose chord (Euclidean) distances rank neighbours exactly as great-circle
 * distances do, since the chord 2 sin(theta / 2) increases with the
 * central angle theta over [0, pi]. With D = 0.017453292519943295 (the
 * double nearest pi / 180), lambda = lon * D and phi = lat * D, point i
 * becomes row i of out (n rows of 3 doubles, row-major):
 *   (cos(phi) * cos(lambda), cos(phi) * sin(lambda), sin(phi)),
 * each product rounded on its own. A NaN angle gives a row of three NaN.
 * The sines and cosines are the C library's: the one step whose bits may
 * differ between platforms; everything else is exact IEEE arithmetic.
 * lonlat holds two coordinates per point, longitude then latitude. A
 * latitude outside [-90, 90] or an infinite angle returns
 * QUORVANE_ERROR_ARGUMENT and writes nothing (the caller names the row). */
QUORVANE_API int32_t quorvane_lonlat_to_unit(const quorvane_points *lonlat, double *out);

/* n chords between such unit vectors as distances along a sphere of the
 * given radius (> 0, finite; 1 gives the central angle in radians):
 *   out[i] = radius * (2 * asin(min(chord[i] * 0.5, 1))),
 * so a chord rounded past 2 is half the circumference. +inf (an empty
 * neighbour slot) stays +inf; NaN and chords below 0 give NaN. out may be
 * chord itself. A radius not positive and finite, or a NULL array with
 * n > 0, returns QUORVANE_ERROR_ARGUMENT. */
QUORVANE_API int32_t quorvane_chord_to_great_circle(const double *chord, int64_t n,
                                                    double radius, double *out);

/* n distances along a sphere of the given radius as the chords they span,
 * to search unit vectors with (a radius or a minimum distance): with
 * a = distance[i] / radius, out[i] = 2 * sin(a * 0.5) while |a| < pi (pi
 * rounded down to a double); at or beyond half the circumference +inf, as
 * every chord between unit vectors is nearer, even one rounded past 2
 * (-inf at or below minus half of it); NaN stays NaN. The sine is rounded,
 * so a point at exactly the distance may fall on either side. Same radius
 * and array rules as quorvane_chord_to_great_circle. */
QUORVANE_API int32_t quorvane_great_circle_to_chord(const double *distance, int64_t n,
                                                    double radius, double *out);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_INDEX_H */
