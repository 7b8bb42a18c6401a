#!/usr/bin/env python3
"""Throughput of the quorvane tool on CSV files of a million points.

Each shape is a file the tool reads whole: plain numbers, quoted ids with
NA, lone CR line ends, the same numbers with decimal commas between
semicolons (the mark detected), and one very long bad field. The tool runs
`neighbours FILE one.csv -k 5`, where reading the file is nearly all the
work, and `neighbours one.csv FILE -k 1 --format long`, where writing a
million lines is. Beside it, in the same run: `cat FILE > /dev/null` as
the machine's bound for getting the bytes in, and numpy.loadtxt and
pandas.read_csv as the readers users reach for. The best of three runs.

usage: cli_read_write.py PATH/TO/quorvane [--points N]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time


def best_of(runs, action):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def run(args, ok=(0,)):
    result = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode not in ok:
        sys.exit(f"{' '.join(args)}: status {result.returncode}: {result.stderr[:200]!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--points", type=int, default=1_000_000)
    options = parser.parse_args()
    n = options.points
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as folder:
        shapes = {}
        lines = [f"{rng.uniform(0, 1000):.6f},{rng.uniform(0, 1000):.6f}\n" for _ in range(n)]
        shapes["plain x,y"] = ("x,y\n" + "".join(lines), [])
        quoted = [f'"p {i}",{"NA" if i % 10 == 0 else line.split(",")[0]},{line.split(",")[1]}'
                  for i, line in enumerate(lines)]
        shapes["quoted ids, 10% NA"] = ('"id","x","y"\n' + "".join(quoted),
                                        ["--id", "id", "--nan", "omit"])
        shapes["lone CR line ends"] = ("".join(lines).replace("\n", "\r"), [])
        shapes["semicolons, decimal commas"] = (
            "x;y\n" + "".join(lines).replace(",", ";").replace(".", ","), [])
        paths = {}
        for name, (text, _) in shapes.items():
            path = os.path.join(folder, name.replace(" ", "_").replace(",", "").replace("%", "") + ".csv")
            with open(path, "w", newline="") as f:
                f.write(text)
            paths[name] = path
        bad = os.path.join(folder, "bad.csv")
        with open(bad, "w") as f:
            f.write("0,0\n1," + "x" * (20 * n) + "\n")
        one = os.path.join(folder, "one.csv")
        with open(one, "w") as f:
            f.write("500,500\n")
        one_named = os.path.join(folder, "one_named.csv")
        with open(one_named, "w") as f:
            f.write('"id","x","y"\n"centre",500,500\n')

        print(f"| file ({n} points) | MB | cat | quorvane read | quorvane write long | "
              f"numpy.loadtxt | pandas.read_csv |")
        print("|---|---|---|---|---|---|---|")
        for name, path in paths.items():
            extra = shapes[name][1]
            other = one_named if extra else one
            mb = os.path.getsize(path) / 1e6
            cat = best_of(3, lambda: run(["sh", "-c", f"cat '{path}' > /dev/null"]))
            read = best_of(3, lambda: run([options.tool, "neighbours", path, other, "-k", "5"] + extra))
            write = best_of(3, lambda: run([options.tool, "neighbours", other, path, "-k", "1",
                                            "--format", "long"] + extra))
            peers = ["-", "-"]
            if name == "plain x,y":
                try:
                    import numpy
                    peers[0] = f"{best_of(3, lambda: numpy.loadtxt(path, delimiter=',', skiprows=1)):.2f} s"
                except ImportError:
                    pass
                try:
                    import pandas
                    peers[1] = f"{best_of(3, lambda: pandas.read_csv(path)):.2f} s"
                except ImportError:
                    pass
            print(f"| {name} | {mb:.1f} | {cat:.3f} s | {read:.2f} s ({mb / read:.0f} MB/s, "
                  f"{read / cat:.0f}x cat) | {write:.2f} s | {peers[0]} | {peers[1]} |")
        mb = os.path.getsize(bad) / 1e6
        bad_time = best_of(3, lambda: run([options.tool, "distances", bad], ok=(2,)))
        print(f"| one bad field of {mb:.0f} MB (error) | {mb:.0f} | - | {bad_time:.2f} s | - | - | - |")


if __name__ == "__main__":
    main()
