"""What the summary scripts share: reading Google Benchmark's JSON report
and writing rates the same way in every table."""

import argparse
import json
import sys


def read_report(description):
    """The report named on the command line, or standard input without one."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("json", nargs="?", help="benchmark JSON file (default: standard input)")
    args = parser.parse_args()

    if args.json:
        with open(args.json, encoding="utf-8") as f:
            return json.load(f)
    return json.load(sys.stdin)


def per_second(rate):
    if rate is None:
        return "-"
    for factor, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if rate >= factor:
            return f"{rate / factor:.3g} {suffix}/s"
    return f"{rate:.3g} /s"
