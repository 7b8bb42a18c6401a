"""The quorvane command that pip installs: the command-line tool built with
the package (bin/quorvane beside this module), run in this process's place,
so that its output, signals and exit status are the tool's own."""
import os
import sys

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "quorvane")


def main():
    try:
        os.execv(TOOL, ["quorvane"] + sys.argv[1:])
    except OSError as error:
        sys.exit(f"quorvane: cannot run the tool {TOOL}: {error.strerror}. It is built into "
                 "the wheel; reinstall the package from one, or build the tool with CMake "
                 "(README.md, Install)")
