#!/bin/bash
# Warm starts against their floors, in one run (root, a machine set up by scripts/setup.sh):
#
#   bench/floors.sh            (bench/run.sh calls it last; BENCH_SKIP_FLOORS=1 leaves it out there)
#
# Builds under bench/work/ (gitignored): the payload folder (bench/make-payload.sh), the packer and
# Release Linux launchers in work/build-floors: around the payload, and around the one-file program
# bench/tools/exit0.c twice (default, and built with LAUNCHER_EXEC_CHILD=ON). Then measures, all
# interleaved, with one tool, bench/tools/timeit: two timers, CLOCK_MONOTONIC wall time from fork
# to the end of wait4, and the processor time (user + system) wait4 reports, which a loaded
# machine disturbs less; with the peak RSS and minor faults wait4 reports:
#   - warm-launcher: the launcher, every file of the payload in place;
#   - warm-readpass: bench/tools/readpass on the same number of threads as the launcher (the
#     processors it may use, at most the launcher's cap) over the unpacked files: pread into a
#     reused 128 KiB buffer per thread and libdeflate's CRC-32, the floor of the check;
#   - warm-zstd: `zstd -d` of the block's frame to /dev/null;
#   - the one-file program exit0: direct (one-direct); through the default launcher
#     (one-launcher); through bench/tools/vforkexecwait (one-vfork), the least a waiting launcher
#     does; through the EXEC_CHILD launcher (one-exec-launcher); through bench/tools/execonly
#     (one-exec), the least a launcher that becomes its program does. Both floors are static, as
#     the launcher image is.
# Prints a summary (also bench/work/floors.md; raw figures appended to bench/work/floors.txt).
#
# Settings (environment): BENCH_FLOOR_REPS (21) rounds of the payload figures; each round also
# times the one-file program BENCH_FLOOR_SMALL (10) times each way. BENCH_THREADS_SWEEP=1 also
# times the launcher and readpass at 1, 2, 3, 4, 6 and 8 processors (taskset), on the payload and
# on a payload of one large file.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work
reps=${BENCH_FLOOR_REPS:-21}
smallReps=${BENCH_FLOOR_SMALL:-10}

# shellcheck source=bench/lib.sh
. "$bench/lib.sh"
beginBench floors.txt

say "tools and payload"
cc -O2 -pthread -o "$work/readpass" "$bench/tools/readpass.c" -ldeflate
cc -O2 -static -o "$work/vforkexecwait" "$bench/tools/vforkexecwait.c"
cc -O2 -static -o "$work/execonly" "$bench/tools/execonly.c"
main=$("$bench/make-payload.sh" "$work/app-linux" linux)
rm -rf "$work/app-small" && mkdir -p "$work/app-small"
cc -O2 -s -o "$work/app-small/exit0" "$bench/tools/exit0.c"

say "packer and Release launchers (work/build-floors)"
build=$work/build-floors
quietly "$work/floors-configure.log" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_DEMO=OFF -DLAUNCHER_BLOCK="$work/small.block"
quietly "$work/floors-build.log" cmake --build "$build" --target launcher-pack
packer=$build/launcher-pack
"$packer" --quiet --level 19 --threads "$(nproc)" --window-log 27 --main "$main" "$work/app-linux" \
    -o "$work/floors.block"
"$packer" --quiet --level 19 --main exit0 "$work/app-small" -o "$work/small.block"
buildLauncher() {
    local block=$1 exec=$2 copy=$3
    quietly "$work/floors-configure.log" cmake "$build" -DLAUNCHER_BLOCK="$block" -DLAUNCHER_EXEC_CHILD="$exec"
    quietly "$work/floors-build.log" cmake --build "$build" --target launcher_image
    cp "$build/launcher" "$copy"
}
buildLauncher "$work/floors.block" OFF "$work/floors-launcher"
buildLauncher "$work/small.block" OFF "$work/floors-small"
buildLauncher "$work/small.block" ON "$work/floors-small-exec"

unpacked=Marovine/Runtime/AppLauncher/1.8.0
cache=$work/floors-cache
smallCache=$work/floors-cache-small
rm -rf "$cache" "$smallCache" && mkdir -p "$cache" "$smallCache"
XDG_CACHE_HOME=$cache "$work/floors-launcher"
XDG_CACHE_HOME=$smallCache "$work/floors-small"
files=$cache/$unpacked
exit0=$smallCache/$unpacked/exit0
# The launcher's threads: the processors it may use, at most its cap, at most one per file.
cap=$(awk '/constexpr uint32_t warmStartThreadsMax/ {gsub(/;/, "", $NF); print $NF}' "$root/src/payload/warm_start.h")
threads=$(nproc); ((threads > cap)) && threads=$cap
fileCount=$(find "$files" -type f | wc -l)
((threads > fileCount)) && threads=$fileCount
# The frame: what the packer wrote after "ZQV", before the trailer (3 zero bytes, a 64-bit length).
blockSize=$(stat -c %s "$work/floors.block")
tail -c +4 "$work/floors.block" | head -c $((blockSize - 3 - 11)) >"$work/floors.frame.zst"

warmLauncher() { XDG_CACHE_HOME=$cache "$timeit" "$times" warm-launcher "$work/floors-launcher"; }
warmReadpass() { "$timeit" "$times" warm-readpass "$work/readpass" "$threads" "$files" >/dev/null; }
warmZstd() { "$timeit" "$times" warm-zstd sh -c 'exec zstd -q -d -c --no-check "$1" >/dev/null' zstd "$work/floors.frame.zst"; }
small() {
    export XDG_CACHE_HOME=$smallCache
    "$timeit" "$times" one-direct "$exit0"
    "$timeit" "$times" one-launcher "$work/floors-small"
    "$timeit" "$times" one-vfork "$work/vforkexecwait" "$exit0"
    "$timeit" "$times" one-exec-launcher "$work/floors-small-exec"
    "$timeit" "$times" one-exec "$work/execonly" "$exit0"
}

say "$reps rounds, interleaved ($threads threads for the launcher and the reference pass)"
for ((i = 1; i <= reps; ++i)); do
    if ((i % 2)); then warmLauncher; warmReadpass; warmZstd; else warmZstd; warmReadpass; warmLauncher; fi
    for ((j = 1; j <= smallReps; ++j)); do small; done
done

if [ -n "${BENCH_THREADS_SWEEP:-}" ]; then
    say "thread sweep: the payload and one large file, 1-8 processors"
    rm -rf "$work/app-large" && mkdir -p "$work/app-large"
    cp "$work/app-small/exit0" "$work/app-large/exit0"
    head -c 70000000 /dev/urandom >"$work/app-large/large.bin"
    "$packer" --quiet --level 1 --main exit0 "$work/app-large" -o "$work/large.block"
    buildLauncher "$work/large.block" OFF "$work/floors-large"
    largeCache=$work/floors-cache-large
    rm -rf "$largeCache" && mkdir -p "$largeCache"
    XDG_CACHE_HOME=$largeCache "$work/floors-large"
    for ((i = 1; i <= reps; ++i)); do
        for n in 1 2 3 4 6 8; do
            XDG_CACHE_HOME=$cache "$timeit" "$times" "sweep-launcher-$n" taskset -c 0-$((n - 1)) "$work/floors-launcher"
            "$timeit" "$times" "sweep-readpass-$n" taskset -c 0-$((n - 1)) "$work/readpass" "$n" "$files" >/dev/null
            XDG_CACHE_HOME=$largeCache "$timeit" "$times" "sweep-large-$n" taskset -c 0-$((n - 1)) "$work/floors-large"
        done
    done
fi

# Medians of the raw figures: field 2 seconds, 3 peak RSS in KiB, 5 minor faults.
median() {
    awk -v label="$1" -v field="${2:-2}" '$1 == label {print $field}' "$times" | sort -g |
        awk '{v[NR] = $1} END {if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2];
                               else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
count() { awk -v label="$1" '$1 == label' "$times" | wc -l; }
maximum() { awk -v label="$1" -v field="$2" '$1 == label && $field > m {m = $field} END {print m + 0}' "$times"; }
ms() { awk -v s="$1" 'BEGIN {printf "%.2f ms", s * 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
within() { awk -v v="$1" -v limit="$2" 'BEGIN {print (v <= limit ? "met" : "MISSED")}'; }

# One table per timer: field 2 wall seconds, field 6 processor seconds.
table() {
    local field=$1 name=$2
    local warmL warmR warmZ direct viaL viaV viaE viaX addL addV addE addX overV overX n m
    warmL=$(median warm-launcher "$field"); warmR=$(median warm-readpass "$field"); warmZ=$(median warm-zstd "$field")
    direct=$(median one-direct "$field"); viaL=$(median one-launcher "$field"); viaV=$(median one-vfork "$field")
    viaE=$(median one-exec-launcher "$field"); viaX=$(median one-exec "$field")
    addL=$(awk -v a="$viaL" -v d="$direct" 'BEGIN {print a - d}')
    addV=$(awk -v a="$viaV" -v d="$direct" 'BEGIN {print a - d}')
    addE=$(awk -v a="$viaE" -v d="$direct" 'BEGIN {print a - d}')
    addX=$(awk -v a="$viaX" -v d="$direct" 'BEGIN {print a - d}')
    overV=$(awk -v a="$addL" -v b="$addV" 'BEGIN {print a - b}')
    overX=$(awk -v a="$addE" -v b="$addX" 'BEGIN {print a - b}')
    n=$(count warm-launcher); m=$(count one-direct)
    echo "Timer: $name (bench/tools/timeit); medians."
    echo
    echo "| Measure | Figure | Against | Ratio or difference | Target | Result |"
    echo "|---|---|---|---|---|---|"
    echo "| Warm start against the reference pass (median of $n) | $(ms "$warmL") | $(ms "$warmR") | $(ratio "$warmL" "$warmR") | ≤ 1.5 | $(within "$(ratio "$warmL" "$warmR")" 1.5) |"
    echo "| Warm start against \`zstd -d\` of the frame (median of $n) | $(ms "$warmL") | $(ms "$warmZ") | $(ratio "$warmL" "$warmZ") | report | - |"
    echo "| Default launcher: ms added to exit0's direct start (median of $m) | $(ms "$addL") | vfork+exec+wait adds $(ms "$addV") | $(ms "$overV") more | ≤ 0.8 ms more | $(within "$overV" 0.0008) |"
    echo "| EXEC_CHILD launcher: ms added to exit0's direct start (median of $m) | $(ms "$addE") | exec alone adds $(ms "$addX") | $(ms "$overX") more | ≤ 0.4 ms more | $(within "$overX" 0.0004) |"
    echo
    echo "- exit0 direct $(ms "$direct"); through the launcher $(ms "$viaL"), vforkexecwait $(ms "$viaV"),"
    echo "  the EXEC_CHILD launcher $(ms "$viaE"), execonly $(ms "$viaX")."
    if [ -n "${BENCH_THREADS_SWEEP:-}" ]; then
        echo "- Thread sweep (taskset to N processors): N: launcher / reference pass on the payload / launcher on one 70 MB file"
        for k in 1 2 3 4 6 8; do
            echo "  - $k: $(ms "$(median "sweep-launcher-$k" "$field")") / $(ms "$(median "sweep-readpass-$k" "$field")") / $(ms "$(median "sweep-large-$k" "$field")")"
        done
    fi
    echo
}
{
    echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg). Threads of launcher and reference pass: $threads."
    echo
    table 2 "wall time, CLOCK_MONOTONIC from fork to the end of wait4"
    table 6 "processor time, user + system of the process and the children it waited for, from wait4"
    echo "- Peak RSS of a warm start, max over runs: $(maximum warm-launcher 3) KiB (reference pass $(maximum warm-readpass 3) KiB)."
    echo "- Minor faults (median, the process and the children it waited for): exit0 $(median one-direct 5),"
    echo "  launcher $(median one-launcher 5), vforkexecwait $(median one-vfork 5), EXEC_CHILD launcher"
    echo "  $(median one-exec-launcher 5), execonly $(median one-exec 5); warm start on the payload"
    echo "  $(median warm-launcher 5), reference pass $(median warm-readpass 5)."
} | tee "$work/floors.md"
