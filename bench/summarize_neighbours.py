#!/usr/bin/env python3
"""Turn quorvane_bench_neighbours's JSON into a Markdown table and the target checks.

    quorvane_bench_neighbours --benchmark_repetitions=5 --benchmark_format=json \
        | python3 bench/summarize_neighbours.py
    python3 bench/summarize_neighbours.py bench_neighbours.json

Every figure is the median over the repetitions; times are wall-clock per
call. Absolute times drift on a shared machine; the ratios come from one run
and are what is worth quoting. The checks below the table are computed from
the same run.
"""

import re
import statistics
import sys

from benchjson import read_report

FIELDS = ("real_time", "peak_heap", "output_bytes", "stack", "compared", "mismatched")
METHODS = ("ours", "nanoflann", "literal")
PLANTED = ("nan", "inf", "nan_candidate", "nan_location", "inf_candidate", "inf_location")

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
MIB = 1 << 20

# Options that Google Benchmark appends to a run name.
OPTION_SUFFIX = re.compile(r"(/(iterations|repeats|min_time|threads):[^/]+|/real_time|/manual_time)+$")

# (shape, what, target ratio of nanoflann's time to ours, strictly greater).
# Our time at most half nanoflann's on the typical request, two thirds of it
# where most calls are made, a quarter at a million points.
SPEED_TARGETS = (
    ("cross/500x20/k9/uniform", "cross 500 x 20 k=9", 2.0, False),
    ("within/46340/k9/uniform", "within 46,340 uniform", 1.5, False),
    ("cross/20000x20000/k9/uniform", "cross 20000 x 20000 k=9", 1.5, False),
    ("within/200000/k33/uniform", "within 200k k=33", 2.0, False),
    ("within/1000000/k9/uniform", "within 1M uniform", 4.0, False),
    ("within/1000000/k9/clustered", "within 1M clustered", 4.0, False),
    ("within/1000000/k9/loguniform", "within 1M log-uniform", 4.0, False),
)
GROWTH = ("within/1000000/k9/uniform", "within/46340/k9/uniform", 25.0)
PLANTED_LIMIT = 2.0
# Degenerate point sets (ties of any multiplicity, distances that all round
# to 0 or +inf, magnitudes across 600 decades) against uniform points of the
# same size.
DEGENERATE = ("one_site", "times_1e-300", "times_1e300", "1e-300_and_1e300",
              "one_site_off", "two_sites", "two_sites_on", "five_sites", "five_sites_on",
              "candidates_within_1e-300", "candidates_within_1e-20",
              "cluster_1e-3_wide_at_1e13", "cluster_1_wide_at_1e17")
DEGENERATE_LIMIT = 3.0
HEAP_SHAPE, HEAP_LIMIT = "within/1000000/k9/uniform", 40 * MIB
# What a search that looks at about this many candidates per location would
# need on this machine: their distances at the cross matrix's rate, and the
# tables written at one core's streaming rate.
ESTIMATE_SHAPES = ("within/46340/k9/uniform", "within/1000000/k9/uniform")
CANDIDATES_PER_LOCATION = 50
MATRIX_RATE = "machine/cross_matrix_2d/1000x1000"
STREAM_RATE = "machine/stream_stores"


def base_name(entry):
    return OPTION_SUFFIX.sub("", entry.get("run_name", entry["name"]))


def seconds(entry):
    value = entry.get("real_time")
    if value is None:
        return None
    return value * TIME_UNITS.get(entry.get("time_unit", "ns"), 1e-9)


def medians(benchmarks):
    """Median of every field for every run, the runs that failed, and the
    largest number of repetitions.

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
    mib = value / MIB
    if mib >= 100 or mib == 0:
        return f"{mib:.0f} MiB"
    if mib >= 1:
        return f"{mib:.1f} MiB"
    return f"{mib:.3f} MiB"


def kibibytes(value):
    if value is None:
        return "-"
    return f"{value / 1024:.1f} KiB"


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return None
    return numerator / denominator


def times(value):
    return "-" if value is None else f"{value:.2f}x"


class Report:
    def __init__(self, runs, errors):
        self.runs = runs
        self.errors = errors

    def get(self, shape, method, field):
        return self.runs.get(f"{shape}/{method}", {}).get(field)

    def time(self, shape, method):
        return self.get(shape, method, "real_time")

    def cell(self, shape, method):
        name = f"{shape}/{method}"
        if name in self.errors:
            return f"error: {self.errors[name]}"
        return duration(self.time(shape, method))

    def speedup(self, shape, method):
        """How many times faster ours is than `method` on `shape`."""
        return ratio(self.time(shape, method), self.time(shape, "ours"))


def clean_shape(shape):
    head, _, last = shape.rpartition("/")
    return head if last in PLANTED else None


def check_line(what, figure, shown, target, met):
    if figure is None:
        return f"- {what}: not measured (target {target})"
    return f"- {what}: {shown} (target {target}): {'met' if met else 'missed'}"


def checks(report, shapes):
    lines = []
    for shape, what, target, strict in SPEED_TARGETS:
        figure = report.speedup(shape, "nanoflann")
        met = figure is not None and (figure > target if strict else figure >= target)
        lines.append(check_line(f"{what}, ours vs nanoflann", figure, times(figure),
                                f"{'>' if strict else '>='} {target:g}x", met))

    large, small, limit = GROWTH
    growth = ratio(report.time(large, "ours"), report.time(small, "ours"))
    lines.append(check_line(f"growth, time of ours {large} / {small}", growth,
                            "-" if growth is None else f"{growth:.1f}", f"<= {limit:g}",
                            growth is not None and growth <= limit))

    for shape in shapes:
        clean = clean_shape(shape)
        if clean is None:
            continue
        slowdown = ratio(report.time(shape, "ours"), report.time(clean, "ours"))
        lines.append(check_line(f"{shape}, time of ours vs its clean call", slowdown, times(slowdown),
                                f"<= {PLANTED_LIMIT:g}x",
                                slowdown is not None and slowdown <= PLANTED_LIMIT))

    for shape in shapes:
        head, _, last = shape.rpartition("/")
        if last not in DEGENERATE:
            continue
        slowdown = ratio(report.time(shape, "ours"), report.time(head, "ours"))
        lines.append(check_line(f"{shape}, time of ours vs uniform points", slowdown, times(slowdown),
                                f"<= {DEGENERATE_LIMIT:g}x",
                                slowdown is not None and slowdown <= DEGENERATE_LIMIT))

    heap = report.get(HEAP_SHAPE, "ours", "peak_heap")
    lines.append(check_line(f"{HEAP_SHAPE}, peak heap of ours beyond the output tables", heap,
                            mebibytes(heap), f"<= {HEAP_LIMIT // MIB} MiB",
                            heap is not None and heap <= HEAP_LIMIT))
    return lines


def machine_rates(benchmarks):
    """Median items/s of the matrix rate and bytes/s of the streaming rate."""
    found = {MATRIX_RATE: [], STREAM_RATE: []}
    for entry in benchmarks:
        name = base_name(entry)
        if name not in found or entry.get("run_type") == "aggregate":
            continue
        value = entry.get("items_per_second" if name == MATRIX_RATE else "bytes_per_second")
        if value:
            found[name].append(value)
    return tuple(statistics.median(v) if v else None for v in (found[MATRIX_RATE], found[STREAM_RATE]))


def estimate_lines(report, benchmarks):
    matrix_rate, stream_rate = machine_rates(benchmarks)
    lines = []
    for shape in ESTIMATE_SHAPES:
        ours = report.time(shape, "ours")
        tables = report.get(shape, "ours", "output_bytes")
        if ours is None or tables is None or not matrix_rate or not stream_rate:
            lines.append(f"- {shape}: estimate not measured (needs the shape and the machine/ rates)")
            continue
        points = int(shape.split("/")[1])
        distances = CANDIDATES_PER_LOCATION * points / matrix_rate
        writes = tables / stream_rate
        estimate = distances + writes
        lines.append(
            f"- {shape}: ours {duration(ours)}; estimate {duration(estimate)} "
            f"({CANDIDATES_PER_LOCATION} distances per point at {matrix_rate / 1e9:.2f}e9/s: "
            f"{duration(distances)}, {tables / 1e6:.0f} MB of tables at {stream_rate / 1e9:.1f} GB/s: "
            f"{duration(writes)}); ours / estimate {ours / estimate:.1f}")
    return lines


def main():
    report_json = read_report(__doc__.splitlines()[0])
    runs, errors, repetitions = medians(report_json.get("benchmarks", []))
    report = Report(runs, errors)

    shapes = []
    for name in list(runs) + list(errors):
        shape, _, method = name.rpartition("/")
        if method in METHODS and shape not in shapes:
            shapes.append(shape)

    context = report_json.get("context", {})
    print(
        f"Medians of up to {repetitions} repetition{'s' if repetitions != 1 else ''}, "
        f"wall-clock time per call, one thread; "
        f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
        f"{context.get('date', '')}."
    )
    print()
    print(
        "| shape | ours | nanoflann | literal | ours vs nanoflann | ours vs literal "
        "| output tables | ours peak heap beyond output | nanoflann peak heap | ours stack "
        "| nanoflann distances differing |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for shape in shapes:
        compared = report.get(shape, "nanoflann", "compared")
        mismatched = report.get(shape, "nanoflann", "mismatched")
        check = "-" if compared is None else f"{mismatched:.0f} of {compared:.0f}"
        print(
            f"| {shape} | {report.cell(shape, 'ours')} | {report.cell(shape, 'nanoflann')} "
            f"| {report.cell(shape, 'literal')} "
            f"| {times(report.speedup(shape, 'nanoflann'))} | {times(report.speedup(shape, 'literal'))} "
            f"| {mebibytes(report.get(shape, 'ours', 'output_bytes'))} "
            f"| {mebibytes(report.get(shape, 'ours', 'peak_heap'))} "
            f"| {mebibytes(report.get(shape, 'nanoflann', 'peak_heap'))} "
            f"| {kibibytes(report.get(shape, 'ours', 'stack'))} | {check} |"
        )
    print()
    print(
        "ours vs X: X's time over ours, so above 1 means ours is faster. nanoflann: a k-d tree "
        "(leaf size 10) built over the candidates and queried for every location, building "
        "timed. literal: the tests' reference (the whole distance matrix, then the insertion "
        "rule), run only where its matrices take at most 1 GiB. Output tables are allocated "
        "by the caller before the call, so the peak heap is all beyond them. nanoflann "
        "distances differing: of the distances checked on up to 300 locations where both are "
        "finite, how many differ from ours in any bit (rows of ours that hold a NaN left out). "
        "With a NaN candidate they are expected to differ: a NaN enters slot 0 and is never "
        "passed, so the candidates after it push every earlier entry out of the row, which then "
        "holds the nearest of the later candidates only."
    )
    print()
    print("Targets, from the same run:")
    print()
    for line in checks(report, shapes):
        print(line)
    print()
    print("Beside the machine (a search that looks at about "
          f"{CANDIDATES_PER_LOCATION} candidates per location):")
    print()
    for line in estimate_lines(report, report_json.get("benchmarks", [])):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
