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

# The cross 2-D shape that each within-set shape is compared with, per output
# element: the same output size where there is one, else the largest cross.
INNER_REFERENCE = {
    "inner_2d/4000": "cross_2d/4000x4000",
    "inner_2d/20000": "cross_2d/20000x2000",
    "inner_3d/4000": "cross_3d/2000x2000",
}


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


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return "-"
    return f"{numerator / denominator:.2f}"


def main():
    report = read_report(__doc__.splitlines()[0])
    rates, repetitions = medians(report.get("benchmarks", []))

    bound_name = next((n for n in rates if n.startswith("sqrt_bound/")), None)
    bound = rates[bound_name][0] if bound_name else None

    shapes = []
    for name in rates:
        if name.endswith("/ours"):
            shapes.append(name[: -len("/ours")])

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
    print()
    print(
        "| shape | ours (elements/s) | plain loop (elements/s) | ours / plain "
        "| ours / sqrt bound | roots / sqrt bound | per element vs cross 2-D |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|")
    for shape in shapes:
        ours_items, ours_roots = rates[shape + "/ours"]
        plain_items = rates.get(shape + "/plain", (None, None))[0]
        versus_cross = ""
        reference = INNER_REFERENCE.get(shape)
        if reference and reference + "/ours" in rates:
            versus_cross = f"{ratio(ours_items, rates[reference + '/ours'][0])} ({reference})"
        print(
            f"| {shape} | {per_second(ours_items)} | {per_second(plain_items)} "
            f"| {ratio(ours_items, plain_items)} "
            f"| {ratio(ours_items, bound)} | {ratio(ours_roots, bound)} | {versus_cross} |"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
