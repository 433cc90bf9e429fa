# Shell helpers the benchmark scripts share; sourced, never run.

# Starts a benchmark in $work (with $bench set): makes the folder, empties its raw times file
# (named by the argument) as $times, and builds the timer bench/tools/timeit as $timeit.
beginBench() {
    mkdir -p "$work"
    times=$work/$1
    : >"$times"
    cc -O2 -o "$work/timeit" "$bench/tools/timeit.c"
    timeit=$work/timeit
}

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

# Figures from the raw times file $times, one line a run: LABEL SECONDS PEAK_KIB ... Field 2 is
# seconds, field 3 peak RSS in KiB; a label never measured gives "n/a".
median() {
    awk -v label="$1" -v field="$2" '$1 == label {print $field}' "$times" | sort -g |
        awk '{v[NR] = $1} END {if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2];
                               else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
maximum() { awk -v label="$1" -v field="$2" '$1 == label && $field > m {m = $field} END {print m + 0}' "$times"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == "n/a" || a == "n/a" || b == 0) print "n/a"; else printf "%.3f", a / b}'; }
verdict() { awk -v r="$1" -v limit="$2" 'BEGIN {if (r == "n/a") print "not measured"; else print (r <= limit ? "met" : "MISSED")}'; }
ms() { awk -v s="$1" 'BEGIN {if (s == "n/a") print s; else printf "%.1f ms", s * 1000}'; }

# Starts Wine for a benchmark: the prefix LAUNCHER_WINEPREFIX (work/wineprefix when unset), its
# server stopped on exit, and winTemp and winLocalAppData set to the prefix's %TEMP% and
# %LOCALAPPDATA% as Linux paths.
beginWine() {
    export LAUNCHER_WINEPREFIX=${LAUNCHER_WINEPREFIX:-$work/wineprefix}
    trap '"$root/scripts/wine-stop.sh" >/dev/null 2>&1 || true' EXIT
    "$root/scripts/wine-run.sh" --prepare
    winTemp=$(winePathOfVariable TEMP)
    winLocalAppData=$(winePathOfVariable LOCALAPPDATA)
}

# Prints the Linux path of a Windows environment variable's folder in the prefix, no trailing '/'.
winePathOfVariable() {
    local value
    value=$("$root/scripts/wine-run.sh" cmd.exe /c echo "%$1%" </dev/null | tr -d '\r\n')
    WINEPREFIX=$LAUNCHER_WINEPREFIX WINEDEBUG=-all winepath -u "$value" | sed 's:/*$::'
}

# Times one Windows program (with its arguments) under Wine as LABEL in $times; a start that fails
# is kept with its status (field 4).
wineTimed() {
    local label=$1; shift
    "$timeit" "$times" "$label" "$root/scripts/wine-run.sh" "$@" </dev/null >/dev/null || true
}

# Prints the distinct statuses of LABEL's runs.
statuses() { awk -v label="$1" '$1 == label {print $4}' "$times" | sort -u | tr '\n' ' '; }
