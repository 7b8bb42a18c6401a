#!/usr/bin/env python3
"""The quorvane tool's radius queries as the output grows: time and peak
memory of `pairs` and `within` on uniform points in the unit square, for
radii whose pair counts grow a hundredfold, beside the bytes that holding
every pair at once would take (24 per pair: two 8-byte indices and a
distance). The tool streams a block of locations at a time, so its peak
should stay near that of reading the file. Output goes to /dev/null; one
thread unless --threads; run it pinned (taskset -c N).

usage: cli_streaming.py PATH/TO/quorvane [--points N] [--threads T]
"""
import argparse
import os
import random
import subprocess
import tempfile
import time


def measured(args):
    """Seconds and peak resident kilobytes of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = 0
    for chunk in iter(lambda: child.stdout.read(1 << 20), b""):
        lines += chunk.count(b"\n")
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{' '.join(args)}: status {status}: {child.stderr.read()[:200]!r}")
    return seconds, usage.ru_maxrss, lines - 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--points", type=int, default=200_000)
    parser.add_argument("--threads", default="1")
    options = parser.parse_args()
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "points.csv")
        with open(path, "w") as f:
            f.write("x,y\n")
            for _ in range(options.points):
                f.write(f"{rng.random()!r},{rng.random()!r}\n")
        print(f"| query ({options.points} points, --threads {options.threads}) | lines | "
              f"all pairs held | quorvane peak | time |")
        print("|---|---:|---:|---:|---:|")
        for command in ("pairs", "within"):
            for radius in ("0.002", "0.01", "0.02"):
                seconds, peak_kb, lines = measured(
                    [options.tool, command, path, "--radius", radius, "--threads", options.threads])
                print(f"| {command} r = {radius} | {lines} | {24 * lines / 1e6:.0f} MB | "
                      f"{peak_kb / 1e3:.0f} MB | {seconds:.2f} s |")


if __name__ == "__main__":
    main()
