#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, each on a copy of its committed
# seed corpus in a temporary folder: the committed corpus only changes when
# someone chooses what to add. A target that stops (a differing bit, a write
# outside an output, a sanitizer report) fails the run; its reproducer is
# kept under <build dir>/findings/<target>/.
#
# usage: fuzz/run_fuzzers.sh [seconds per target (15)] [build dir (build/fuzz)]
set -euo pipefail

seconds=${1:-15}
build=${2:-build/fuzz}
cd "$(dirname "$0")/.."

targets=(dist_matrix dist_matrix_2d dist_matrix_inner dist_matrix_inner_2d get_neighbours_2d point_file
    index_neighbours index_within index_pairs
    parallel_neighbours parallel_dist_matrix parallel_dist_matrix_inner)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The targets run side by side, as many at a time as there are cores, so
# that each still has a core of its own for its seconds.
run_target() {
    local target=$1
    local binary="$build/fuzz/quorvane_fuzz_$target"
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
    local log="$work/$target/log"
    # -timeout: the largest inputs run in well under a second; one that
    # takes 30 s is a hang.
    if "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" >"$log" 2>&1; then
        echo passed >"$work/$target/result"
    else
        echo failed >"$work/$target/result"
    fi
}

slots=$(nproc 2>/dev/null || echo 1)
running=0
for target in "${targets[@]}"; do
    if ((running >= slots)); then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
    binary="$build/fuzz/quorvane_fuzz_$target"
    log="$work/$target/log"
    if [[ $(cat "$work/$target/result" 2>/dev/null) == passed ]]; then
        final=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
        echo "    $target: no finding; ${final:-no final line}"
        passed=$((passed + 1))
    else
        tail -n 60 "$log"
        mkdir -p "$build/findings/$target"
        cp "$work/$target/artifacts/"* "$build/findings/$target/" 2>/dev/null || true
        echo "    $target: FAILED; reproducer in $build/findings/$target/ (run $binary <file>)"
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
