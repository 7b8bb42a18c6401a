# Helpers of the package check scripts, sourced after they set $logs.

# Runs a command with its output in a log, shown only when it fails.
run() {
    local name=$1
    shift
    if ! "$@" >"$logs/$name.log" 2>&1; then
        echo "FAILED: $name: $*" >&2
        tail -n 60 "$logs/$name.log" >&2
        exit 1
    fi
}

pass() {
    printf '    ok  %s\n' "$*"
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
