#!/usr/bin/env python3
"""Turn quorvane_bench_distance's JSON into a Markdown table.

    quorvane_bench_distance --benchmark_repetitions=5 --benchmark_format=json \
        | python3 bench/summarize.py
    python3 bench/summarize.py bench_distance.json

Every figure is the median over the repetitions. Absolute rates drift on a
shared machine; the ratios come from one run and are what is worth quoting.
"""

import statistics
import sys

from benchjson import per_second, read_report



def cross_of_same_shape(shape):
    """inner_<d>d/<n> compares, per output element, with cross_<d>d/<n>x<n>."""
    kind, _, n = shape.partition("/")
    if not kind.startswith("inner_"):
        return None
    return "cross_" + kind[len("inner_"):] + "/" + n + "x" + n


def medians(benchmarks):
    """Median items/s and roots/s of every run name.

    Uses the library's own median aggregate where the run has one, and the
    median of the single runs otherwise (a run without repetitions)."""
    singles = {}
    aggregates = {}
    for entry in benchmarks:
        name = entry.get("run_name", entry["name"])
        rates = (entry.get("items_per_second"), entry.get("roots"))
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                aggregates[name] = rates
        else:
            singles.setdefault(name, []).append(rates)
    result = {}
    for name, runs in singles.items():
        if name in aggregates:
            result[name] = aggregates[name]
            continue
        items = [r[0] for r in runs if r[0] is not None]
        roots = [r[1] for r in runs if r[1] is not None]
        result[name] = (
            statistics.median(items) if items else None,
            statistics.median(roots) if roots else None,
        )
    for name, rates in aggregates.items():
        result.setdefault(name, rates)
    return result, max((len(v) for v in singles.values()), default=0)


def stacks(benchmarks):
    """The stack one call of ours used, by run name, where it was measured."""
    found = {}
    for entry in benchmarks:
        if "stack" in entry and entry.get("run_type") != "aggregate":
            found[entry.get("run_name", entry["name"])] = entry["stack"]
    return found


# Outputs above this many bytes are written with streaming stores (the
# library's store policy), so the memory's write bandwidth bounds them too.
STREAMING_THRESHOLD_BYTES = 8 << 20


def output_elements(shape):
    """Elements of the matrix a shape writes: cross_<d>d/<na>x<nb>, inner_<d>d/<n>."""
    kind, _, size = shape.partition("/")
    if kind.startswith("cross_"):
        na, _, nb = size.partition("x")
        return int(na) * int(nb)
    return int(size) * int(size)


def dimension(shape):
    kind = shape.partition("/")[0]
    return int(kind.split("_")[1].rstrip("d"))


def bounds_of(shape, ours, ours_roots, sqrt_rate, store_rate, arith_rates):
    """The arithmetic bound and the store bound of a shape, both in
    elements per second, and the name of the one that binds.

    A matrix cannot be written faster than its arithmetic can be done: its
    square roots (a within-set matrix needs one root per two elements), or
    where the benchmark measured the whole arithmetic of a distance in this
    many coordinates (arith_bound_<d>d), that; nor, once it leaves the
    cache, faster than one core streams stores to memory."""
    root_bound = None
    per_root = sqrt_rate
    if dimension(shape) in arith_rates:
        per_root = arith_rates[dimension(shape)]
    if per_root and ours and ours_roots:
        root_bound = per_root * ours / ours_roots
    store_bound = None
    if store_rate and output_elements(shape) * 8 > STREAMING_THRESHOLD_BYTES:
        store_bound = store_rate
    root_name = "arith" if dimension(shape) in arith_rates else "sqrt"
    candidates = [(b, name) for b, name in ((root_bound, root_name), (store_bound, "store")) if b]
    if not candidates:
        return root_bound, store_bound, None, None
    binding, name = min(candidates)
    return root_bound, store_bound, binding, name


def kib(value):
    return "-" if value is None else f"{value / 1024:.1f} KiB"


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return "-"
    return f"{numerator / denominator:.2f}"


def main():
    report = read_report(__doc__.splitlines()[0])
    rates, repetitions = medians(report.get("benchmarks", []))
    stack = stacks(report.get("benchmarks", []))

    bound_name = next((n for n in rates if n.startswith("sqrt_bound/")), None)
    bound = rates[bound_name][0] if bound_name else None
    l1_name = next((n for n in rates if n.startswith("sqrt_l1_bound/")), None)
    l1_bound = rates[l1_name][0] if l1_name else None
    store_name = next((n for n in rates if n.startswith("stream_bound/")), None)
    store_bound = rates[store_name][0] if store_name else None

    arith_rates = {}
    for name in rates:
        if name.startswith("arith_bound_"):
            arith_rates[int(name[len("arith_bound_"):].split("d/")[0])] = rates[name][0]

    shapes = []
    for name in rates:
        if name.endswith("/ours/malloc"):
            shapes.append(name[: -len("/ours/malloc")])

    context = report.get("context", {})
    print(
        f"Medians of {repetitions} repetitions; {context.get('num_cpus', '?')} CPUs "
        f"at {context.get('mhz_per_cpu', '?')} MHz, {context.get('date', '')}."
    )
    if bound_name:
        print(
            f"Square-root bound ({bound_name.split('/', 1)[1]}): "
            f"{per_second(bound)} square roots."
        )
    if l1_name:
        print(
            f"Square roots from and to L1 ({l1_name.split('/', 1)[1]}): "
            f"{per_second(l1_bound)} ({ratio(l1_bound, bound)} of the register bound)."
        )
    if store_name:
        print(
            f"Streaming-store bound ({store_name.split('/', 1)[1]}, one core): "
            f"{per_second(store_bound)} doubles ({per_second(store_bound * 8)}B)."
        )
    for dim, rate in sorted(arith_rates.items()):
        print(
            f"Arithmetic bound, {dim} coordinates (subtractions, multiplications, additions "
            f"and the root, in registers): {per_second(rate)} distances."
        )
    print()
    print(
        "Bounds in elements/s: the square-root bound is the register bound times elements "
        "per root (2 for a within-set matrix), or the arithmetic bound where one was "
        "measured for the shape's coordinates; the store bound applies to outputs above "
        f"{STREAMING_THRESHOLD_BYTES >> 20} MiB, which are streamed."
    )
    print()
    print(
        "| shape | malloc (elements/s) | aligned (elements/s) | malloc / aligned "
        "| plain loop | malloc / plain | malloc / sqrt bound | roots / sqrt bound "
        "| per element vs cross, same shape | sqrt bound (elements/s) | store bound "
        "| binds | malloc / binding bound | huge pages / aligned | stack of one call |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for shape in shapes:
        ours, ours_roots = rates[shape + "/ours/malloc"]
        aligned = rates.get(shape + "/ours/aligned", (None, None))[0]
        plain = rates.get(shape + "/plain/malloc", (None, None))[0]
        huge = rates.get(shape + "/ours/huge_pages", (None, None))[0]
        versus_cross = ""
        reference = cross_of_same_shape(shape)
        if reference and reference + "/ours/malloc" in rates:
            versus_cross = ratio(ours, rates[reference + "/ours/malloc"][0])
        root_bound, shape_store_bound, binding, binds = bounds_of(
            shape, ours, ours_roots, bound, store_bound, arith_rates)
        print(
            f"| {shape} | {per_second(ours)} | {per_second(aligned)} | {ratio(ours, aligned)} "
            f"| {per_second(plain)} | {ratio(ours, plain)} "
            f"| {ratio(ours, bound)} | {ratio(ours_roots, bound)} | {versus_cross} "
            f"| {per_second(root_bound)} | {per_second(shape_store_bound)} | {binds or '-'} "
            f"| {ratio(ours, binding)} | {ratio(huge, aligned)} "
            f"| {kib(stack.get(shape + '/ours/malloc'))} |"
        )
    print()
    print("Targets, from the same run:")
    print()
    for line in checks(rates, bound, store_bound, arith_rates):
        print(line)
    return 0


# Within one set, per element against the cross matrix of the same shape:
# half the square roots, so well above 1 wherever the roots bind.
WITHIN_TARGETS = (("inner_2d/4000", 1.6), ("inner_2d/4001", 1.6), ("inner_2d/4003", 1.6),
                  ("inner_2d/20000", 1.6), ("inner_2d/20001", 1.6), ("inner_3d/4000", 1.3))
# Above three coordinates, the fraction of the lower of the arithmetic and
# store bounds.
BOUND_FRACTION = 0.85


def checks(rates, sqrt_rate, store_rate, arith_rates):
    lines = []
    for shape, target in WITHIN_TARGETS:
        ours = rates.get(shape + "/ours/malloc", (None, None))[0]
        cross = rates.get(cross_of_same_shape(shape) + "/ours/malloc", (None, None))[0]
        figure = ours / cross if ours and cross else None
        lines.append(f"- {shape}, per element vs {cross_of_same_shape(shape)} (malloc): "
                     f"{'-' if figure is None else f'{figure:.2f}'} (target >= {target:g}): "
                     f"{'met' if figure is not None and figure >= target else 'missed'}")
    for name, (ours, ours_roots) in rates.items():
        if not name.endswith("/ours/malloc"):
            continue
        shape = name[: -len("/ours/malloc")]
        if dimension(shape) <= 3:
            continue
        _, _, binding, binds = bounds_of(shape, ours, ours_roots, sqrt_rate, store_rate, arith_rates)
        figure = ours / binding if ours and binding else None
        lines.append(f"- {shape}, fraction of the {binds or '?'} bound (malloc): "
                     f"{'-' if figure is None else f'{figure:.2f}'} (target >= {BOUND_FRACTION:g}): "
                     f"{'met' if figure is not None and figure >= BOUND_FRACTION else 'missed'}")
    return lines


if __name__ == "__main__":
    sys.exit(main())
