#!/usr/bin/python3
"""Time quorvane beside the tools its users already have, in one run, on one thread.

    /usr/bin/python3 bench/compare_peers.py               # after cmake --build --preset release
    cmake --build --preset release --target bench-peers   # the same

Needs numpy, scipy and matplotlib (Debian: python3-numpy python3-scipy
python3-matplotlib), the `quorvane` Python package (found on PYTHONPATH or in
python/ of this tree) and a release build with the benchmarks. Peers that are
not installed get a "-".

Measured:
  quorvane (Python)  quorvane.distance_matrix and quorvane.neighbours, through
                     the package, output allocation and conversions included;
  quorvane (C)       the entry points alone, from quorvane_bench_distance and
                     quorvane_bench_neighbours (JSON), which also time
  nanoflann          the k-d tree peer of quorvane_bench_neighbours (C++,
                     building included), compared with quorvane (C);
  scipy              cdist and squareform(pdist) for matrices, and cKDTree
                     (building and query(workers=1)) for neighbours, compared
                     with quorvane (Python).
The Python calls share one set of seeded inputs and alternate round by round,
so that a drift of the machine's speed hits all of them alike; every figure
is the median of the rounds. The benchmark binaries draw their own seeded
points of the same distributions and sizes. After the timing every peer's
results are compared with quorvane's bit for bit, and the number of elements
that differ is reported, not asserted.

Writes a Markdown table (printed too) and a chart of the speed-ups.
"""

# One thread everywhere: set before numpy loads its BLAS.
import os

for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_variable] = "1"

import argparse
import datetime
import json
import math
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

# The summary scripts are imported from the source tree: leave no bytecode there.
sys.dont_write_bytecode = True
from summarize_neighbours import duration, medians, ratio, times

SOURCE = Path(__file__).resolve().parent.parent

try:
    from scipy.spatial import cKDTree
    from scipy.spatial.distance import cdist, pdist, squareform
except ImportError:
    cKDTree = cdist = pdist = squareform = None


# ---------------------------------------------------------------------------
# Shapes: (label, benchmark name, ...). The benchmark names are those of the
# two binaries, so that the C figures are of the same sizes.

MATRIX_SHAPES = (
    # label, benchmark shape, nA, nB (None: within one set), dim
    ("cross 2-D 500 x 20", "cross_2d/500x20", 500, 20, 2),
    ("cross 2-D 4000 x 4000", "cross_2d/4000x4000", 4000, 4000, 2),
    ("cross 3-D 2000 x 2000", "cross_3d/2000x2000", 2000, 2000, 3),
    ("cross 7-D 2000 x 2000", "cross_7d/2000x2000", 2000, 2000, 7),
    ("within 2-D 4000", "inner_2d/4000", 4000, None, 2),
    ("within 7-D 4000", "inner_7d/4000", 4000, None, 7),
)

NEIGHBOUR_SHAPES = (
    # label, benchmark shape, candidates, locations (None: within one set), k
    ("neighbours cross 500 x 20, k=8", "cross/500x20/k9/uniform", 500, 20, 8),
    ("neighbours cross 20,000 x 20,000, k=8", "cross/20000x20000/k9/uniform", 20000, 20000, 8),
    ("neighbours within 20,000, k=8", "within/20000/k9/uniform", 20000, None, 8),
    ("neighbours within 200,000, k=8", "within/200000/k9/uniform", 200000, None, 8),
    ("neighbours cross 200,000 x 200,000, k=8", "cross/200000x200000/k9/uniform", 200000, 200000, 8),
)

SEED = 20261221

# A timed sample lasts at least this long: small calls repeat within it and
# count per call.
SAMPLE_NS = 20_000_000


# ---------------------------------------------------------------------------
# Timing


def calls_per_sample(call):
    start = time.perf_counter_ns()
    call()
    once = max(time.perf_counter_ns() - start, 1)
    return max(1, math.ceil(SAMPLE_NS / once))


def sample(call, calls):
    start = time.perf_counter_ns()
    for _ in range(calls):
        call()
    return (time.perf_counter_ns() - start) / calls * 1e-9


def time_alternating(methods, rounds):
    """Median seconds per call of every method; one sample of each per round."""
    calls = {}
    for name, call in methods.items():
        call()  # warm up: first-touch of the inputs, lazy binding, caches
        calls[name] = calls_per_sample(call)
    samples = {name: [] for name in methods}
    for _ in range(rounds):
        for name, call in methods.items():
            samples[name].append(sample(call, calls[name]))
    return {name: statistics.median(values) for name, values in samples.items()}


def differing(ours, theirs):
    """How many elements differ in their bits (NaN against NaN counts as equal)."""
    ours = np.asarray(ours, dtype=np.float64)
    theirs = np.asarray(theirs, dtype=np.float64)
    same = (ours.view(np.uint64) == theirs.view(np.uint64)) | (np.isnan(ours) & np.isnan(theirs))
    return int(ours.size - np.count_nonzero(same)), int(ours.size)


# ---------------------------------------------------------------------------
# The Python side


def matrix_rows(quorvane, rng, rounds, binary, repetitions):
    rows = []
    for label, bench, na, nb, dim in MATRIX_SHAPES:
        # The distribution of quorvane_bench_distance's points.
        a = rng.uniform(-1000.0, 1000.0, size=(na, dim))
        b = None if nb is None else rng.uniform(-1000.0, 1000.0, size=(nb, dim))
        methods = {"quorvane": lambda: quorvane.distance_matrix(a, b)}
        if cdist is not None:
            methods["cdist"] = (lambda: cdist(a, a)) if b is None else (lambda: cdist(a, b))
            if b is None:
                methods["squareform(pdist)"] = lambda: squareform(pdist(a))
        print(f"  {label}", file=sys.stderr, flush=True)
        row = {"label": label, "bench": bench, "times": time_alternating(methods, rounds), "differ": {}}
        ours = quorvane.distance_matrix(a, b)
        for name, call in methods.items():
            if name != "quorvane":
                row["differ"][name] = differing(ours, call())
        attach_c(row, binary, "ours/malloc", repetitions)
        rows.append(row)
    return rows


def neighbour_rows(quorvane, rng, rounds, binary, repetitions):
    rows = []
    for label, bench, nc, nl, k in NEIGHBOUR_SHAPES:
        # The distribution of quorvane_bench_neighbours's uniform points.
        candidates = rng.random((nc, 2))
        locations = None if nl is None else rng.random((nl, 2))
        ours_dists, ours_ids = quorvane.neighbours(candidates, locations, k=k)
        # Within one set the package counts a point as its own nearest
        # candidate, as query does; were it left out, the tree would need one
        # more and its first column dropped.
        self_included = locations is None and np.array_equal(ours_ids[:, 0], np.arange(nc))
        tree_k = k + 1 if locations is None and not self_included else k
        queried = candidates if locations is None else locations
        methods = {"quorvane": lambda: quorvane.neighbours(candidates, locations, k=k)}
        if cKDTree is not None:
            methods["cKDTree"] = lambda: cKDTree(candidates).query(queried, tree_k, workers=1)
        print(f"  {label}", file=sys.stderr, flush=True)
        row = {"label": label, "bench": bench, "times": time_alternating(methods, rounds), "differ": {}}
        if cKDTree is not None:
            tree_dists, tree_ids = cKDTree(candidates).query(queried, tree_k, workers=1)
            if tree_k != k:
                tree_dists, tree_ids = tree_dists[:, 1:], tree_ids[:, 1:]
            row["differ"]["cKDTree"] = differing(ours_dists, tree_dists)
            row["differ"]["cKDTree ids"] = (int(np.count_nonzero(ours_ids != tree_ids)), int(ours_ids.size))
        attach_c(row, binary, "ours", repetitions)
        rows.append(row)
    return rows


# ---------------------------------------------------------------------------
# The C side


def run_benchmark(binary, filter_regex, repetitions):
    """Median figures by benchmark name, or nothing without the binary."""
    if not binary.exists():
        return {}
    command = [str(binary), f"--benchmark_filter={filter_regex}",
               f"--benchmark_repetitions={repetitions}", "--benchmark_format=json"]
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    figures, errors, _ = medians(json.loads(output)["benchmarks"])
    for name, message in errors.items():
        print(f"  {name}: {message}", file=sys.stderr)
    return figures


def attach_c(row, binary, ours, repetitions):
    """The row's C figures, measured right after its Python calls so that both
    see the machine in the same state: ours, and the k-d tree peer where the
    binary has one."""
    shape = row["bench"]
    figures = run_benchmark(binary, f"^{shape}/({ours}|nanoflann)(/|$)", repetitions)
    entry = figures.get(f"{shape}/{ours}")
    row["c"] = None if entry is None else entry["real_time"]
    kd_tree = figures.get(f"{shape}/nanoflann")
    if kd_tree is not None:
        row["times"]["nanoflann"] = kd_tree["real_time"]
        if kd_tree.get("compared") is not None:
            row["differ"]["nanoflann"] = (int(kd_tree["mismatched"]), int(kd_tree["compared"]))


# ---------------------------------------------------------------------------
# Output

# Each peer and the quorvane figure its time is divided by.
PEERS = (
    ("cdist", "quorvane"),
    ("squareform(pdist)", "quorvane"),
    ("cKDTree", "quorvane"),
    ("nanoflann", "c"),
)


def speed_up(row, peer, base):
    ours = row.get("c") if base == "c" else row["times"].get("quorvane")
    return ratio(row["times"].get(peer), ours)


def counted(pair):
    return "-" if pair is None else f"{pair[0]} of {pair[1]}"


def machine():
    """CPU model, virtualisation, cores and the widest vector unit, as the
    kernel reports them."""
    model, flags, hypervisor = platform.machine(), set(), ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name":
                    model = value.strip()
                elif key.strip() == "flags":
                    flags = set(value.split())
                    break
        lscpu = subprocess.run(["lscpu"], stdout=subprocess.PIPE, text=True, check=False).stdout
        for line in lscpu.splitlines():
            if line.startswith("Hypervisor vendor:"):
                hypervisor = f" {line.split(':', 1)[1].strip()} guest"
    except OSError:
        pass
    vectors = "AVX-512" if "avx512f" in flags else "AVX2" if "avx2" in flags else ""
    return ", ".join(part for part in (f"{model}{hypervisor}", vectors, f"{os.cpu_count()} cores") if part)


def versions():
    import scipy

    return f"numpy {np.__version__}, scipy {scipy.__version__}" if cdist is not None else f"numpy {np.__version__}"


def markdown(matrix, neighbour, when):
    lines = [f"Measured {when} on {machine()}, one thread, {versions()}. Medians; a ratio is "
             "the peer's time over quorvane's, so above 1 quorvane is faster.", ""]

    lines += ["| distance matrix | quorvane (C) | quorvane (Python) | Python / C | cdist | cdist / quorvane "
              "| squareform(pdist) | squareform(pdist) / quorvane | cdist elements differing "
              "| squareform(pdist) elements differing |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for row in matrix:
        t = row["times"]
        lines.append("| " + " | ".join((
            row["label"], duration(row.get("c")), duration(t.get("quorvane")),
            times(ratio(t.get("quorvane"), row.get("c"))),
            duration(t.get("cdist")), times(speed_up(row, "cdist", "quorvane")),
            duration(t.get("squareform(pdist)")), times(speed_up(row, "squareform(pdist)", "quorvane")),
            counted(row["differ"].get("cdist")), counted(row["differ"].get("squareform(pdist)")))) + " |")
    lines.append("")

    lines += ["| neighbour table | quorvane (C) | quorvane (Python) | Python / C | cKDTree | cKDTree / quorvane "
              "| nanoflann (C++) | nanoflann / quorvane (C) | cKDTree distances differing "
              "| cKDTree indices differing | nanoflann distances differing |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for row in neighbour:
        t = row["times"]
        lines.append("| " + " | ".join((
            row["label"], duration(row.get("c")), duration(t.get("quorvane")),
            times(ratio(t.get("quorvane"), row.get("c"))),
            duration(t.get("cKDTree")), times(speed_up(row, "cKDTree", "quorvane")),
            duration(t.get("nanoflann")), times(speed_up(row, "nanoflann", "c")),
            counted(row["differ"].get("cKDTree")), counted(row["differ"].get("cKDTree ids")),
            counted(row["differ"].get("nanoflann")))) + " |")
    return "\n".join(lines) + "\n"


def chart_panel(ax, rows, title):
    """One bar per peer measured, grouped by shape, from 1 to the speed-up."""
    colours = dict(zip((peer for peer, _ in PEERS), ("tab:blue", "tab:orange", "tab:green", "tab:red")))
    legend = {"nanoflann": "nanoflann (C++), against quorvane's C call"}
    ticks, labelled = [], set()
    y = 0.0
    for row in rows:
        bars = [(peer, speed_up(row, peer, base)) for peer, base in PEERS if speed_up(row, peer, base)]
        first = y
        for peer, value in bars:
            label = None if peer in labelled else legend.get(peer, f"scipy {peer}")
            labelled.add(peer)
            ax.barh(y, value - 1.0, left=1.0, height=0.8, color=colours[peer], label=label)
            ax.annotate(f"{value:.2g}x", (value, y), xytext=(3 if value >= 1 else -3, 0),
                        textcoords="offset points", va="center", ha="left" if value >= 1 else "right",
                        fontsize=8)
            y += 1.0
        ticks.append((first + y - 1.0) / 2)
        y += 0.6
    ax.set_yticks(ticks)
    ax.set_yticklabels([row["label"] for row in rows], fontsize=9)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.grid(axis="x", which="both", alpha=0.3)
    ax.set_title(title, fontsize=10, loc="left")
    ax.legend(fontsize=8, loc="upper right")
    return y


def chart(matrix, neighbour, path, when):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullFormatter

    def bars(rows):
        return sum(1 for row in rows for peer, base in PEERS if speed_up(row, peer, base)) + 0.6 * len(rows)

    heights = [max(bars(matrix), 1), max(bars(neighbour), 1)]
    fig, axes = plt.subplots(2, 1, sharex=True, figsize=(10, 1.8 + 0.24 * sum(heights)),
                             gridspec_kw={"height_ratios": heights})
    chart_panel(axes[0], matrix, "distance matrices (Python calls)")
    chart_panel(axes[1], neighbour, "neighbour tables, 8 neighbours (Python calls; nanoflann: C++)")
    low, high = axes[0].get_xlim()
    low, high = min(low, 0.5), high * 2.5
    axes[1].set_xlim(low, high)
    ticks = [t for t in (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200) if low <= t <= high]
    axes[1].xaxis.set_major_locator(FixedLocator(ticks))
    axes[1].xaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}x"))
    axes[1].xaxis.set_minor_formatter(NullFormatter())
    axes[1].set_xlabel("quorvane's speed-up: the peer's time / quorvane's time (log scale; above 1, quorvane is faster)")
    fig.suptitle(f"quorvane against other tools, one thread\n{machine()}, {when}", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build" / "release",
                        help="release build tree (default: build/release)")
    parser.add_argument("--library", type=Path,
                        help="libquorvane to load (default: $QUORVANE_LIBRARY, else the build tree's)")
    parser.add_argument("--bench", type=Path,
                        help="directory of the benchmark binaries (default: the build tree's bench/)")
    parser.add_argument("--table", type=Path, default=SOURCE / "bench" / "peers.md")
    parser.add_argument("--chart", type=Path, default=SOURCE / "bench" / "peers.png")
    parser.add_argument("--rounds", type=int, default=7, help="timed rounds of the Python calls")
    parser.add_argument("--repetitions", type=int, default=5, help="repetitions of the benchmark binaries")
    args = parser.parse_args()

    if args.library is not None:
        os.environ["QUORVANE_LIBRARY"] = str(args.library)
    else:
        os.environ.setdefault("QUORVANE_LIBRARY", str(args.build / "src" / "libquorvane.so.0"))
    bench = args.bench if args.bench is not None else args.build / "bench"
    # After PYTHONPATH: a package named there is the one measured.
    if (SOURCE / "python").is_dir():
        sys.path.append(str(SOURCE / "python"))
    try:
        import quorvane
    except ImportError as error:
        sys.exit(f"compare_peers.py: cannot import the quorvane package ({error}); "
                 "put its directory on PYTHONPATH")
    if cdist is None:
        print("compare_peers.py: scipy not found, its columns stay empty", file=sys.stderr)

    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    rng = np.random.default_rng(SEED)
    matrix = matrix_rows(quorvane, rng, args.rounds, bench / "quorvane_bench_distance", args.repetitions)
    neighbour = neighbour_rows(quorvane, rng, args.rounds, bench / "quorvane_bench_neighbours",
                               args.repetitions)

    table = markdown(matrix, neighbour, when)
    args.table.write_text(table, encoding="utf-8")
    chart(matrix, neighbour, args.chart, when)
    print(table)
    print(f"written: {args.table}, {args.chart}", file=sys.stderr)


if __name__ == "__main__":
    main()
