#!/usr/bin/env python3
"""Writes tests/adversarial_point_sets.txt: the point sets on which both the
C++ tests of the parallel layer and the Python tests of quorvane.dask
compare their tiles against one call, bit for bit.

Each set aims at one way for tiles and halos to go wrong: ties they must
break by number, bounds that must hold on rounded sums, boxes without
extent, spreads no halo fits, non-finite coordinates. The file holds the
numbers themselves, so that both suites read the same bits; run this again
only to change the sets.

Format, line by line: `#` comments; `set NAME COUNT K,K,... MIN_DIST,...`
then COUNT lines `X Y`. Numbers are C99 hexadecimal floats (as %a prints
and strtod and float.fromhex read), `inf`, `-inf` or `nan`. Every set is
run within one set and across (candidates against the set's points in
reverse order), at each K with each MIN_DIST.
"""
import os

import numpy as np


def hex_of(value):
    if np.isnan(value):
        return "nan"
    if np.isinf(value):
        return "inf" if value > 0 else "-inf"
    text = float(value).hex()
    mantissa, exponent = text.split("p")
    if "." in mantissa:
        mantissa = mantissa.rstrip("0").rstrip(".")
    return f"{mantissa}p{exponent}"


def sets(rng):
    n = 700
    uniform = rng.random((n, 2))
    yield "uniform", uniform, [4, 9], [0.0]

    side = 26  # a lattice in shuffled order: every distance ties with many
    lattice = np.stack(np.meshgrid(np.arange(side), np.arange(side)), -1).reshape(-1, 2).astype(float)
    yield "lattice", lattice[rng.permutation(len(lattice))], [5, 13, 40], [0.0, 1.0, 2.0 ** 0.5]

    sites = rng.random((8, 2))  # a few sites, each repeated many times, among others
    repeated = np.concatenate([np.repeat(sites, 70, axis=0), rng.random((140, 2))])
    yield "repeated sites", repeated[rng.permutation(len(repeated))], [3, 30, 90], [0.0, 0.25]

    one_site = np.full((n, 2), [0.3, 0.7])  # one site everywhere but a few points
    one_site[rng.choice(n, 6, replace=False)] = rng.random((6, 2))
    yield "one site", one_site, [2, 12], [0.0, 0.5]

    x = rng.random(n) * 100  # a transect: tiles without height, pairs that repeat
    x[: n // 4] = x[n // 4: n // 2]
    yield "line", np.column_stack([x, np.full(n, 3.0)]), [4, 20], [0.0, 1.0]

    centres = rng.random((5, 2)) * 1000  # clusters of every spread, far outliers
    spread = 10.0 ** rng.integers(-7, 1, size=(n, 1))
    clusters = centres[rng.integers(0, 5, n)] + rng.normal(size=(n, 2)) * spread
    clusters[:10] = rng.random((10, 2)) * 1e6
    yield "clusters and outliers", clusters, [3, 9, 50], [0.0, 1e-6]

    yield "huge offset", 1e15 + np.floor(rng.random((n, 2)) * 64), [4, 10], [0.0, 1.0]

    signs = rng.choice([-1.0, 1.0], size=(n, 2))  # magnitudes over 600 decades
    yield "mixed magnitudes", signs * 10.0 ** rng.uniform(-300, 300, size=(n, 2)), [3, 8], [0.0, 1e-100]

    yield "subnormal spread", rng.integers(0, 40, size=(n, 2)) * 5e-324, [4, 16], [0.0, 1e-323]

    yield "squares overflow", rng.random((n, 2)) * 1e200 - 5e199, [3, 9], [0.0, float("inf")]

    infinite = rng.random((n, 2))  # infinite coordinates: values, not missing ones
    rows = rng.choice(n, 35, replace=False)
    infinite[rows, rng.integers(0, 2, 35)] = rng.choice([np.inf, -np.inf], 35)
    yield "infinities", infinite, [4, 12], [0.0, float("inf")]

    missing = rng.random((n, 2))  # NaN coordinates
    rows = rng.choice(n, 25, replace=False)
    missing[rows, rng.integers(0, 2, 25)] = np.nan
    yield "nan", missing, [3, 9], [0.0, float("nan")]

    # Candidates that a location sees at one rounded distance: half the
    # points in a box too small for any distance from outside to resolve,
    # every point on one of two sites, a box of a few units in the last
    # place far from the origin.
    tiny = np.concatenate([rng.random((n // 2, 2)), rng.random((n - n // 2, 2)) * 1e-300])
    yield "tiny box among uniform", tiny[rng.permutation(n)], [4, 17], [0.0]

    two_sites = rng.random((2, 2))[rng.integers(0, 2, n)]
    two_sites[rng.choice(n, 5, replace=False)] = rng.random((5, 2))
    yield "two sites", two_sites, [3, 17], [0.0, 0.25]

    yield "small box at 1e13", 1e13 + rng.random((n, 2)) * 1e-3, [4, 17], [0.0]


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "adversarial_point_sets.txt")
    with open(out, "w") as f:
        f.write("# Written by tests/make_adversarial_point_sets.py, which describes the format.\n")
        for name, points, ks, min_dists in sets(np.random.default_rng(20261231)):
            f.write(f"set {name.replace(' ', '-')} {len(points)} {','.join(map(str, ks))} "
                    f"{','.join(hex_of(m) for m in min_dists)}\n")
            for x, y in points:
                f.write(f"{hex_of(x)} {hex_of(y)}\n")


if __name__ == "__main__":
    main()
