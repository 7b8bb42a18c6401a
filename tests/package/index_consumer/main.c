/* A C99 program that calls libquorvane_index alone, built as its users
 * build one: through the CMake target quorvane::index or the pkg-config
 * module quorvane-index. It builds an index over four points in 3-D,
 * frees the caller's array, and checks each query kind against answers
 * worked by hand. */
#include <stdio.h>
#include <stdlib.h>

#include <quorvane_index.h>

static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "index consumer: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    /* (0,0,0), (3,4,0), (0,0,2), (0,0,2): column-major, all x, y, then z. */
    double *coords = malloc(12 * sizeof(double));
    const double given[12] = {0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 2, 2};
    quorvane_index *index = NULL;
    int i;
    if (coords == NULL) return 1;
    for (i = 0; i < 12; ++i) coords[i] = given[i];
    {
        const quorvane_points points = {coords, 4, 1, 4};
        check(quorvane_index_build(&index, &points, 3, 2) == QUORVANE_OK, "build failed");
    }
    free(coords); /* the index holds its own copy */
    if (index == NULL) return 1;
    check(quorvane_index_size(index) == 4 && quorvane_index_dim(index) == 3, "size or dim");

    {
        /* The nearest two of each point among the set: point 0 itself at 0,
         * then the higher of the two copies at 2; point 1 itself, then
         * point 0 at 5. */
        int64_t ids[8];
        double dists[8];
        check(quorvane_index_neighbours(index, NULL, 2, 0.0, ids, dists, 2) == QUORVANE_OK,
              "neighbours failed");
        check(ids[0] == 0 && dists[0] == 0.0 && ids[1] == 3 && dists[1] == 2.0,
              "row 0 of the nearest two");
        check(ids[2] == 1 && dists[2] == 0.0 && ids[3] == 0 && dists[3] == 5.0,
              "row 1 of the nearest two");
    }
    {
        /* Within 2 of the location (0, 0, 0): points 0, 2 and 3, nearest
         * first and the higher number first among the ties at 2. */
        const double where[3] = {0, 0, 0};
        const quorvane_points location = {where, 1, 1, 1};
        int64_t count = 0, offsets[2], found[3];
        double dists[3];
        check(quorvane_index_count_within(index, &location, 2.0, 0.0, &count, 1) == QUORVANE_OK &&
                  count == 3,
              "count within 2");
        offsets[0] = 0;
        offsets[1] = count;
        check(quorvane_index_within(index, &location, 2.0, 0.0, 1, offsets, found, dists, 1) ==
                  QUORVANE_OK,
              "within failed");
        check(found[0] == 0 && found[1] == 3 && found[2] == 2 && dists[2] == 2.0, "within 2 rows");
    }
    {
        /* Pairs within 2: (0, 2), (0, 3) at 2 and (2, 3) at 0. */
        int64_t counts[4], offsets[5], first[3], second[3];
        double dists[3];
        int64_t total = 0;
        check(quorvane_index_count_pairs(index, 2.0, 0.0, counts, 2) == QUORVANE_OK,
              "count pairs failed");
        offsets[0] = 0;
        for (i = 0; i < 4; ++i) offsets[i + 1] = total += counts[i];
        check(total == 3, "three pairs within 2");
        check(total == 3 &&
                  quorvane_index_pairs(index, 2.0, 0.0, offsets, first, second, dists, 2) ==
                      QUORVANE_OK &&
                  first[0] == 0 && second[0] == 2 && first[1] == 0 && second[1] == 3 &&
                  first[2] == 2 && second[2] == 3 && dists[2] == 0.0,
              "the pairs within 2");
    }
    quorvane_index_free(index);
    return failures == 0 ? 0 : 1;
}
