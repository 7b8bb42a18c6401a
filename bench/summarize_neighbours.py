#!/usr/bin/env python3
"""Turn quorvane_bench_neighbours's JSON into a Markdown table.

    quorvane_bench_neighbours --benchmark_repetitions=3 --benchmark_format=json \
        | python3 bench/summarize_neighbours.py
    python3 bench/summarize_neighbours.py bench_neighbours.json

Every figure is the median over the repetitions; times are wall-clock per
call. Absolute times drift on a shared machine; the ratios come from one run
and are what is worth quoting.
"""

import re
import statistics
import sys

from benchjson import per_second, read_report

FIELDS = ("real_time", "items_per_second", "peak_heap", "stack", "scratch")

# Matrices larger than this are not built by the benchmark (see
# bench_neighbours.cpp).
LARGEST_MATRIX_BYTES = 4 << 30

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

# Options that Google Benchmark appends to a run name.
OPTION_SUFFIX = re.compile(r"(/(iterations|repeats|min_time|threads):[^/]+|/real_time|/manual_time)+$")


def base_name(entry):
    return OPTION_SUFFIX.sub("", entry.get("run_name", entry["name"]))


def seconds(entry):
    value = entry.get("real_time")
    if value is None:
        return None
    return value * TIME_UNITS.get(entry.get("time_unit", "ns"), 1e-9)


def medians(benchmarks):
    """Median of every field for every run, and the runs that failed.

    Uses the library's own median aggregate where the run has one, and the
    median of the single runs otherwise (a run without repetitions)."""
    singles = {}
    aggregates = {}
    errors = {}
    for entry in benchmarks:
        name = base_name(entry)
        if entry.get("error_occurred"):
            errors[name] = entry.get("error_message", "error")
            continue
        values = dict((field, entry.get(field)) for field in FIELDS)
        values["real_time"] = seconds(entry)
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                aggregates[name] = values
        else:
            singles.setdefault(name, []).append(values)
    result = dict(aggregates)
    for name, runs in singles.items():
        if name in result:
            continue
        result[name] = {}
        for field in FIELDS:
            present = [run[field] for run in runs if run[field] is not None]
            result[name][field] = statistics.median(present) if present else None
    repetitions = max((len(v) for v in singles.values()), default=0)
    return result, errors, repetitions


def duration(value):
    if value is None:
        return "-"
    for factor, unit in ((1.0, "s"), (1e-3, "ms"), (1e-6, "us")):
        if value >= factor:
            return f"{value / factor:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"


def mebibytes(value):
    if value is None:
        return "-"
    mib = value / (1 << 20)
    if mib >= 100 or mib == 0:
        return f"{mib:.0f} MiB"
    if mib >= 1:
        return f"{mib:.1f} MiB"
    return f"{mib:.3f} MiB"


def kibibytes(value):
    if value is None:
        return "-"
    return f"{value / 1024:.1f} KiB"


def speedup(slow, fast):
    if slow is None or not fast:
        return "-"
    return f"{slow / fast:.1f}x"


def main():
    report = read_report(__doc__.splitlines()[0])
    runs, errors, repetitions = medians(report.get("benchmarks", []))

    shapes = []
    for name in list(runs) + list(errors):
        if name.endswith("/ours") and name[: -len("/ours")] not in shapes:
            shapes.append(name[: -len("/ours")])

    context = report.get("context", {})
    print(
        f"Medians of {repetitions} repetition{'s' if repetitions != 1 else ''}, "
        f"wall-clock time per call; "
        f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
        f"{context.get('date', '')}."
    )
    print()
    print(
        "| shape | ours | ours pairs/s | literal | dist_matrix | ours vs literal "
        "| ours vs dist_matrix | ours peak heap | literal peak heap | ours stack |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for shape in shapes:
        matrix = shape.rsplit("/", 1)[0]
        ours = runs.get(shape + "/ours", {})
        literal = runs.get(shape + "/literal")
        dist_matrix = runs.get(matrix + "/dist_matrix")
        scratch = ours.get("scratch")
        skipped = "-"
        if scratch and scratch > LARGEST_MATRIX_BYTES:
            skipped = f"skipped ({scratch / (1 << 30):.1f} GiB matrix)"

        def cell(run, field, fmt, name):
            if name in errors:
                return f"error: {errors[name]}"
            return fmt(run.get(field)) if run is not None else skipped

        ours_time = ours.get("real_time")
        print(
            f"| {shape} | {cell(ours, 'real_time', duration, shape + '/ours')} "
            f"| {per_second(ours.get('items_per_second'))} "
            f"| {cell(literal, 'real_time', duration, shape + '/literal')} "
            f"| {cell(dist_matrix, 'real_time', duration, matrix + '/dist_matrix')} "
            f"| {speedup(literal and literal.get('real_time'), ours_time)} "
            f"| {speedup(dist_matrix and dist_matrix.get('real_time'), ours_time)} "
            f"| {mebibytes(ours.get('peak_heap'))} "
            f"| {cell(literal, 'peak_heap', mebibytes, shape + '/literal')} "
            f"| {kibibytes(ours.get('stack'))} |"
        )
    print()
    print(
        "ours vs X: how many times faster ours is than X. literal builds the whole "
        "candidates x locations matrix, fills it with plain loops and scans it; "
        "dist_matrix is the matrix kernel alone into a ready buffer."
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
