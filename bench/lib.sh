# Shell helpers the benchmark scripts share; sourced, never run.

# Prints a step's heading on standard error.
say() { echo "== $*" >&2; }

# Runs a configure or build step with its output kept in a log, shown only when the step fails.
quietly() {
    local log=$1; shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "$(basename "$0"): failed: $*" >&2
        exit 1
    fi
}
