#!/usr/bin/env bash
# Runs every test executable once under valgrind's memcheck, from an
# optimised build with debug information, and prints one line a binary.
# Any memory error, or any definite or possible leak, fails the run.
#
#   tests/valgrind/run_memcheck.sh [build directory]   (default build/memcheck)
#
# MEMCHECK_JOBS binaries run at once (default: half the processors).
# Executables named quorvane_host_* are hosts that load the library by its
# file and get its path as their argument; every other quorvane_*_test is
# a GoogleTest binary and runs whole, without filters.
#
# Valgrind 3.19 cannot execute AVX-512. It does not need to be kept from
# it: the CPUID that valgrind presents reports no AVX-512, so glibc's
# feature words (<sys/platform/x86.h>) say so too, the entry points choose
# the AVX2 table and the tests that force a table skip the AVX-512 one.
# The AVX-512 kernels are therefore not covered by this run; the
# sanitizer builds cover them.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/memcheck}
jobs=${MEMCHECK_JOBS:-$(( ($(nproc) + 1) / 2 ))}

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_SHARED_LIBS=ON \
    -DQUORVANE_BUILD_TESTS=ON \
    -DQUORVANE_BUILD_EXAMPLES=OFF \
    -DQUORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >/dev/null

library=$(find "$build_dir/src" -maxdepth 1 -name 'libquorvane.so.*.*' -type f | head -n 1)
log_dir=$build_dir/memcheck-logs
rm -rf "$log_dir"
mkdir -p "$log_dir"

mapfile -t binaries < <(find "$build_dir/tests" -maxdepth 1 -type f -executable \
                             -name 'quorvane_*_test' | sort)
((${#binaries[@]} > 0)) || { echo "no test executables in $build_dir/tests" >&2; exit 2; }

# One binary: its log, and a result line "name status seconds".
run_one() {
    local binary=$1 name args=() start status
    name=$(basename "$binary")
    [[ $name == quorvane_host_* ]] && args=("$library")
    start=$(date +%s.%N)
    status=0
    valgrind --error-exitcode=1 --leak-check=full --num-callers=30 \
        --log-file="$log_dir/$name.valgrind" \
        "$binary" "${args[@]}" >"$log_dir/$name.out" 2>&1 || status=$?
    printf '%s %d %.1f\n' "$name" "$status" "$(echo "$(date +%s.%N) - $start" | bc)" \
        >"$log_dir/$name.result"
}
export -f run_one
export library log_dir

start=$SECONDS
printf '%s\n' "${binaries[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

failed=0
printf '%-42s %6s %8s  %s\n' binary status seconds "valgrind summary"
for binary in "${binaries[@]}"; do
    name=$(basename "$binary")
    read -r _ status seconds <"$log_dir/$name.result"
    errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' "$log_dir/$name.valgrind" | tail -n 1)
    leaks=$(grep -E 'definitely lost:|indirectly lost:|possibly lost:|All heap blocks were freed' \
                "$log_dir/$name.valgrind" | sed 's/^==[0-9]*== *//' | tr -s ' ' | paste -sd ';' -)
    printf '%-42s %6s %8s  errors %s; %s\n' "$name" "$status" "$seconds" "${errors:-?}" "$leaks"
    if [[ $status != 0 ]]; then
        failed=1
        echo "    see $log_dir/$name.valgrind and $name.out"
    fi
done
grep -h 'kernel paths exercised' "$log_dir"/*.out | sort -u || true
echo "memcheck over ${#binaries[@]} binaries in $((SECONDS - start))s (${jobs} at a time)"
exit "$failed"
