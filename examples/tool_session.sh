#!/usr/bin/env bash
# A session of the quorvane tool on points.csv, run and compared with its
# transcript, tool_session.txt, which reads as the session a user would
# type: each command after "$ ", then what it printed.
#
#   bash examples/tool_session.sh [TOOL]
#
# TOOL is the tool's path (default: quorvane on PATH). The commands run in a
# temporary folder holding a copy of points.csv. A difference from the
# transcript is printed as a diff, with exit status 1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-quorvane}
if [[ $tool == */* ]]; then
    tool=$(realpath "$tool")
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-session.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here/points.csv" "$work/"
cd "$work"

# The session's commands name the tool as a user would.
quorvane() {
    "$tool" "$@"
}

commands=(
    "quorvane neighbours points.csv -k 3"
    "printf 'x,y\\n2,9\\n2,1\\n11,8\\n' > sites.csv"
    "quorvane neighbours points.csv sites.csv -k 2 --min-dist 1 --format long"
    "printf 'name,x,y\\nnorth,2,9\\nsouth,2,1\\neast,11,8\\n' > named.csv"
    "quorvane distances named.csv --id name"
    "printf 'x;y\\n0;0\\n3;4\\nNA;1\\n' | quorvane neighbours - -k 2 --nan omit --format long"
)

for command in "${commands[@]}"; do
    printf '$ %s\n' "$command"
    status=0
    eval "$command" 2>&1 || status=$?
    if ((status != 0)); then
        printf '[exit status %d]\n' "$status"
    fi
done >"$work/session.txt"

diff -u "$here/tool_session.txt" "$work/session.txt"
echo "the session matches examples/tool_session.txt (${#commands[@]} commands)"
