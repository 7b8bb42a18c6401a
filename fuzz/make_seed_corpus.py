#!/usr/bin/env python3
"""Writes the committed seed inputs of the fuzz targets, fuzz/corpus/<target>/.

Each seed is a small edge case in the input layout of fuzz/README.md, so
that a fresh run starts from the cases that matter (empty counts, NaN and
infinite points, overflowing and underflowing squares, ties, vector tails,
every neighbour path) instead of finding them by chance. Rerun after
changing the layout:

    python3 fuzz/make_seed_corpus.py
"""
import os
import struct
import sys

PALETTE_SIZE = 48
RAW, NUDGE, COPY = 0xFF, 0xFE, 0xFD

# Palette indices, as in fuzz_support.cpp.
ZERO, NEG_ZERO, ONE, MINUS_ONE, TWO, HALF, THREE = 0, 1, 2, 3, 4, 5, 6
E300, NEG_E300, P512, NEG_P512, BELOW_P512, P511 = 10, 11, 12, 13, 14, 15
SQRT_MAX, E154 = 16, 17
P_537, P_538, E_170, MIN_NORMAL, DENORM_MIN, NEG_DENORM_MIN = 18, 19, 20, 21, 22, 23
MAX, NEG_MAX, INF, NEG_INF = 26, 27, 28, 29
QNAN, NEG_QNAN, SNAN, PAYLOAD_NAN = 30, 31, 32, 33
E16 = 35


def count(c):
    """A count in [-2, max]: one byte below 126, else two."""
    v = c + 2
    assert 0 <= v < 0x8000
    return bytes([v]) if v < 0x80 else bytes([0x80 | v >> 8, v & 0xFF])


def layout(outputs_leading=False, inputs_leading=False, slack=0, streaming=False):
    return bytes([int(outputs_leading) | int(inputs_leading) << 1 | slack << 2
                  | int(streaming) << 5])


def p(index):
    assert 0 <= index < PALETTE_SIZE
    return bytes([index])


def whole(i):
    """The small whole number i, in [-64, 140]."""
    b = i + PALETTE_SIZE + 64
    assert PALETTE_SIZE <= b < COPY
    return bytes([b])


def raw(x):
    return bytes([RAW]) + struct.pack("<d", x)


def nudge(steps):
    return bytes([NUDGE]) + struct.pack("<b", steps)


def copy(back):
    """At a point's start: the point `back` places before the latest one."""
    return bytes([COPY, back])


def dim_byte(d):
    return bytes([d + 2])


def k_byte(k):
    return bytes([k + 1])


CROSS_VALUES = [1, 1, -1, 2, 256, 65536, -(2**31), 2**31 - 1]


def cross_byte(cross_set):
    if cross_set == 0:
        return bytes([0])
    return bytes([1 | CROSS_VALUES.index(cross_set) << 1])


def memory_byte(kind="malloc", stack_slots=32):
    kinds = {"malloc": 0, "none": 1, "first_fails": 2, "second_fails": 3}
    return bytes([kinds[kind] | stack_slots << 2])


def min_dist_token(token):
    return bytes([0]) + token


def min_dist_occurring(candidate, location, step=0):
    """A distance that occurs, or one ulp below (-1) or above (+1) it."""
    return bytes([{0: 1, -1: 2, 1: 3}[step]]) + struct.pack("<HH", candidate, location)


EDGE_VALUES = b"".join(
    p(i)
    for i in (QNAN, ZERO, INF, NEG_ZERO, NEG_INF, P512, ONE, NEG_P512, DENORM_MIN, BELOW_P512,
              SNAN, E300, P_537, NEG_E300, P_538, MAX, PAYLOAD_NAN, NEG_MAX, MIN_NORMAL, E_170,
              NEG_QNAN, SQRT_MAX, NEG_DENORM_MIN, E154)
)

LATTICE = b"".join(whole(i % 5 - 2) + whole(i // 5 - 2) for i in range(25))


def cross_seeds(dims):
    """Seeds of a cross-matrix target; `dims` is None for the planar one."""
    d = (lambda n: dim_byte(n)) if dims else (lambda n: b"")
    seeds = {
        "empty_rows": layout() + count(0) + count(5) + d(2) + LATTICE,
        "negative_columns": layout(slack=7) + count(3) + count(-2) + d(3) + LATTICE,
        "edge_values": layout() + count(7) + count(5) + d(2) + EDGE_VALUES,
        "edge_values_leading": layout(True, True, 1) + count(5) + count(7) + d(2) + EDGE_VALUES,
        "edge_values_streaming": layout(streaming=True) + count(7) + count(5) + d(2) + EDGE_VALUES,
        "edge_values_leading_streaming": layout(True, True, 1, True) + count(5) + count(7) + d(2)
        + EDGE_VALUES,
        "ties_and_copies": layout() + count(9) + count(9) + d(2) + LATTICE[:18] + copy(0)
        + copy(3) + copy(8) + LATTICE,
        "tails": layout(False, True, 3, True) + count(17) + count(13) + d(2)
        + raw(1.5) + nudge(1) + nudge(-3) + raw(-2.0**-1070) + nudge(5) + raw(3e-320),
        "huge_offset": layout(True) + count(11) + count(10) + d(2)
        + raw(2.0**60) + nudge(1) + nudge(2) + nudge(-1) + p(E16) + nudge(1),
    }
    if dims:
        seeds.update({
            "dimension_zero": layout() + count(4) + count(3) + dim_byte(0),
            "dimension_negative": layout(slack=2) + count(2) + count(6) + dim_byte(-2),
            "dimension_one": layout() + count(9) + count(8) + dim_byte(1) + EDGE_VALUES,
            "dimension_nine": layout(False, True, 0, True) + count(6) + count(5) + dim_byte(9) + EDGE_VALUES,
            "dimension_thirteen": layout(True, False, 5) + count(3) + count(4)
            + dim_byte(13) + LATTICE,
        })
    return seeds


def inner_seeds(dims):
    d = (lambda n: dim_byte(n)) if dims else (lambda n: b"")
    seeds = {
        "empty": layout() + count(0) + d(2),
        "negative": layout(slack=1) + count(-1) + d(2),
        "one_nan_point": layout() + count(1) + d(2) + p(QNAN) + p(QNAN),
        "edge_values": layout() + count(12) + d(2) + EDGE_VALUES,
        "edge_values_leading": layout(True, True, 3) + count(9) + d(2) + EDGE_VALUES,
        "edge_values_streaming": layout(slack=1, streaming=True) + count(12) + d(2) + EDGE_VALUES,
        "copies": layout() + count(8) + d(2) + p(ONE) + p(TWO) + copy(0) + copy(1)
        + p(NEG_ZERO) + p(ZERO) + copy(0) + copy(2) + copy(4),
        "tile_edges": layout(False, True) + count(65) + d(2) + LATTICE,
        "tile_edges_streaming": layout(True, False, 0, True) + count(65) + d(2) + LATTICE,
        "streaming_panels": layout(True, streaming=True) + count(520) + d(2) + EDGE_VALUES,
    }
    if dims:
        seeds.update({
            "dimension_zero": layout() + count(5) + dim_byte(0),
            "dimension_one": layout() + count(17) + dim_byte(1) + EDGE_VALUES,
            "dimension_five": layout(True) + count(10) + dim_byte(5) + EDGE_VALUES,
        })
        del seeds["streaming_panels"]
    return seeds


def neighbour_seeds():
    head = lambda nc, nl, k, cross, memory=memory_byte(), lay=layout(): (
        lay + count(nc) + count(nl) + k_byte(k) + cross_byte(cross) + memory)
    return {
        "within_lattice": head(25, 25, 6, 0) + min_dist_token(p(ZERO)) + LATTICE,
        "cross_occurring_min": head(30, 20, 9, 2) + min_dist_occurring(3, 7) + LATTICE + EDGE_VALUES,
        "cross_below_min": head(30, 20, 9, -1) + min_dist_occurring(3, 7, -1) + LATTICE,
        "cross_above_min": head(30, 20, 9, -(2**31)) + min_dist_occurring(3, 7, 1) + LATTICE,
        "fewer_locations": head(30, 10, 4, 0) + min_dist_token(p(NEG_ZERO)) + EDGE_VALUES,
        "more_locations": head(5, 9, 7, 0) + min_dist_token(p(QNAN)) + LATTICE,
        "k_one": head(6, 4, 1, 1) + min_dist_token(p(ZERO)) + LATTICE,
        "k_zero": head(6, 4, 0, 1) + min_dist_token(p(ZERO)) + LATTICE,
        "no_locations": head(6, 0, 3, 1) + min_dist_token(p(ZERO)) + LATTICE,
        "no_candidates": head(-2, 6, 3, 256) + min_dist_token(p(NEG_INF)) + LATTICE,
        "nan_walls_no_memory": head(60, 40, 40, 65536, memory_byte("none", 0))
        + min_dist_token(p(NEG_INF)) + EDGE_VALUES + LATTICE,
        "long_lists_first_fails": head(50, 50, 45, 0, memory_byte("first_fails", 10),
                                       layout(True, True, 2))
        + min_dist_token(p(ZERO)) + LATTICE + EDGE_VALUES,
        "second_list_fails": head(20, 20, 40, 0, memory_byte("second_fails", 32))
        + min_dist_token(p(ZERO)) + LATTICE,
        # More than 256 equal points: the index's median search meets a
        # range whose keys all lie between its two pivots.
        "identical_candidates": head(290, 12, 6, 1) + min_dist_token(p(ZERO)) + p(ONE) + p(TWO)
        + copy(0) * 289,
        "index_pays": head(300, 200, 12, 2**31 - 1) + min_dist_token(p(HALF)) + LATTICE,
        "huge_and_tiny": head(40, 40, 8, 1) + min_dist_token(p(ZERO))
        + raw(1e300) + nudge(1) + p(E300) + nudge(-2) + raw(5e-324) + nudge(3) + copy(1),
    }


def index_head(n, nl, dim, cross=False, threads=1, chunk=0, extra=0, rows=False):
    """The header of the index targets, without the two distance choices."""
    mode = int(cross) | (threads - 1) << 1 | chunk << 3
    return bytes([int(rows) | int(rows) << 1]) + count(n) + count(nl) + bytes([dim - 1, mode, extra])


def distance_token(token):
    return bytes([0]) + token


def distance_occurring(a, b, step=0):
    return bytes([{0: 1, -1: 2, 1: 3}[step]]) + struct.pack("<HH", a, b)


def index_seeds(extra):
    """Seeds shared by the index targets; `extra` is the target's byte."""
    grid = b"".join(whole(i % 4) for i in range(600))
    return {
        "within_grid_2d": index_head(60, 0, 2, extra=extra) + distance_occurring(3, 9)
        + distance_token(p(ZERO)) + grid,
        "across_tie_at_radius_3d": index_head(80, 30, 3, True, 3, 5, extra)
        + distance_occurring(4, 7) + distance_occurring(2, 5, -1) + grid,
        "one_site": index_head(150, 20, 2, True, 2, 0, extra) + distance_token(p(ONE))
        + distance_token(p(ZERO)) + p(HALF) * 2 + copy(0) * 149 + grid,
        "nan_walls_7d": index_head(120, 40, 7, False, 4, 3, extra, True)
        + distance_token(p(INF)) + distance_token(p(QNAN)) + (EDGE_VALUES + grid) * 2,
        "infinities_1d": index_head(90, 30, 1, True, 1, 1, extra) + distance_token(p(INF))
        + distance_token(p(NEG_ZERO)) + EDGE_VALUES + grid,
        "empty": index_head(-2, 5, 4, True, extra=extra) + distance_token(p(ONE))
        + distance_token(p(ZERO)),
        "huge_and_tiny": index_head(70, 10, 2, False, 2, 2, extra) + distance_token(p(E300))
        + distance_token(p(ZERO)) + (raw(1e300) + nudge(1) + raw(5e-324) + p(E300)) * 40,
def neighbour_plan(threads=4, tile=16, halo=0, judge=0, share=True):
    """The plan bytes of the parallel neighbour target; `halo` indexes its
    eight scales (0: as estimated, 1: a tenth, 2: none, ...)."""
    return bytes([(threads - 1) | (0 if share else 8), tile, halo, judge])


def matrix_plan(threads=3, width=7, share=True):
    return bytes([(threads - 1) | (0 if share else 8), width])


def parallel_neighbour_seeds():
    head = lambda plan, nc, nl, k, cross, lay=layout(), same=True: (
        plan + lay + count(nc) + count(nl) + k_byte(k) + bytes([cross])
        + (b"" if cross else bytes([0 if same else 1])))
    spread = b"".join(whole(i % 23 - 11) + whole(i // 23 % 19 - 9) for i in range(400))
    return {
        "within_small_tiles": head(neighbour_plan(4, 12), 400, 400, 6, 0) + p(ZERO) + spread,
        "cross_no_halo": head(neighbour_plan(3, 20, 2), 300, 250, 9, 1) + p(ZERO) + spread,
        "within_narrow_halo_ties": head(neighbour_plan(7, 8, 1, 2), 500, 500, 30, 0, layout(True, True, 2))
        + p(ONE) + spread + LATTICE,
        "cross_edge_values": head(neighbour_plan(2, 10), 120, 90, 5, 1) + p(ZERO) + EDGE_VALUES + spread,
        "within_uneven_counts": head(neighbour_plan(4, 10), 200, 150, 4, 0, same=False) + p(ZERO) + spread,
        "automatic_plan": head(neighbour_plan(8, 0, 0, 0, share=False), 600, 600, 8, 0) + p(ZERO) + spread,
        "identical_points": head(neighbour_plan(4, 16), 300, 300, 5, 0) + p(ONE) + p(TWO) + copy(0) * 299,
        "huge_offset": head(neighbour_plan(5, 24, 4), 350, 300, 7, 1) + p(ZERO)
        + raw(2.0**60) + nudge(1) + nudge(2) + nudge(-1) + p(E16) + nudge(1) + spread,
    }


def parallel_matrix_seeds(cross):
    nb = lambda n: count(n) if cross else b""
    return {
        "blocks_of_seven": matrix_plan() + layout() + count(40) + nb(33) + dim_byte(2) + LATTICE + EDGE_VALUES,
        "one_column_blocks": matrix_plan(5, 1) + layout(True, True, 1) + count(9) + nb(13) + dim_byte(3)
        + EDGE_VALUES,
        "automatic": matrix_plan(8, 0, share=False) + layout() + count(160) + nb(150) + dim_byte(2) + LATTICE,
        "dimension_zero": matrix_plan(2, 3) + layout() + count(6) + nb(5) + dim_byte(0),
        "empty": matrix_plan(4, 2) + layout() + count(0) + nb(7) + dim_byte(2),
    }


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    targets = {
        "dist_matrix_2d": cross_seeds(dims=False),
        "dist_matrix": cross_seeds(dims=True),
        "dist_matrix_inner_2d": inner_seeds(dims=False),
        "dist_matrix_inner": inner_seeds(dims=True),
        "get_neighbours_2d": neighbour_seeds(),
        "index_neighbours": index_seeds(extra=9),
        "index_within": index_seeds(extra=1),
        "index_pairs": index_seeds(extra=0),
        "parallel_neighbours": parallel_neighbour_seeds(),
        "parallel_dist_matrix": parallel_matrix_seeds(cross=True),
        "parallel_dist_matrix_inner": parallel_matrix_seeds(cross=False),
    }
    for target, seeds in targets.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed_" + name), "wb") as f:
                f.write(data)
        print(f"{target}: {len(seeds)} seeds", file=sys.stderr)


if __name__ == "__main__":
    main()
