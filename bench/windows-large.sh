#!/bin/bash
# Large Windows launchers under Wine: does a launcher of gigabytes start like a small one?
#
#   bench/windows-large.sh
#
# Packs a tiny Windows program (payload_tiny_child.exe of the Windows build) alone, and with 1 GiB
# (and 3 GiB) of incompressible data in four files beside it, into console launchers that unpack
# below the Wine prefix's %TEMP%. Then measures, interleaved, each launcher's warm start (every
# file in place) and its peak memory, and each large launcher's first start once. With
# BENCH_OLD_PACKER set to another build's launcher-pack (and BENCH_OLD_STUB to its console stub),
# the 1 GiB launcher is also made by that packer and measured beside the new one.
#
# Timer: bench/tools/timeit (wall time from fork to the end of wait4; peak RSS from wait4, the
# largest of the process and the descendants it waited for), each start through
# scripts/wine-run.sh with a lingering Wine server (prefix LAUNCHER_WINEPREFIX, or work/wineprefix).
#
# Settings (environment): BENCH_REPS (7) warm starts of each; BENCH_LARGE_GIB ("1 3") the sizes;
# BENCH_HOST_BUILD (build/host) and BENCH_WINDOWS_BUILD (build/windows) the builds to use.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work/windows-large
reps=${BENCH_REPS:-7}
sizes=${BENCH_LARGE_GIB:-1 3}
hostBuild=${BENCH_HOST_BUILD:-$root/build/host}
windowsBuild=${BENCH_WINDOWS_BUILD:-$root/build/windows}
. "$bench/lib.sh"

packer=$hostBuild/launcher-pack
stub=$windowsBuild/launcher-stub-windows-console.exe
child=$windowsBuild/payload_tiny_child.exe
for needed in "$packer" "$stub" "$child"; do
    [ -e "$needed" ] || { echo "windows-large.sh: $needed is missing: build the host and windows presets first" >&2; exit 1; }
done

beginBench times.txt
beginWine
winCache=$winTemp/bench-large

# makeApp NAME GIB: the tiny program alone (GIB 0) or with GIB GiB of random bytes in four files.
makeApp() {
    local folder=$work/app-$1
    if [ -d "$folder" ]; then return; fi
    mkdir -p "$folder.part"
    cp "$child" "$folder.part/app.exe"
    local quarter=$(($2 * 256))
    for i in 1 2 3 4; do
        if [ "$quarter" -gt 0 ]; then head -c "${quarter}M" /dev/urandom >"$folder.part/data$i.bin"; fi
    done
    mv "$folder.part" "$folder"
}

# pack NAME PACKER STUB APP: a console launcher unpacking into %TEMP%\bench-large\NAME.
pack() {
    say "packing $1"
    "$2" "$work/app-$4" --main app.exe --stub "$3" -o "$work/$1.exe" --level 1 --quiet \
        --product "Large $1" --company Bench --version 1.0.0.0 --target-spec "{TEMP}\\bench-large\\$1"
}

makeApp small 0
pack small "$packer" "$stub" small
launchers="small"
for gib in $sizes; do
    makeApp "${gib}g" "$gib"
    pack "${gib}g" "$packer" "$stub" "${gib}g"
    launchers="$launchers ${gib}g"
done
if [ -n "${BENCH_OLD_PACKER:-}" ]; then
    first=${sizes%% *}
    pack "old-${first}g" "$BENCH_OLD_PACKER" "${BENCH_OLD_STUB:-$stub}" "${first}g"
    launchers="$launchers old-${first}g"
fi

# A start that fails is kept with its status (field 4), shown in the summary.
run() { wineTimed "$1" "$2"; }

rm -rf "$winCache"
for name in $launchers; do
    run "first-$name" "$work/$name.exe"
done
for _ in $(seq "$reps"); do
    for name in $launchers; do run "warm-$name" "$work/$name.exe"; done
done
rm -rf "$winCache"

{
    echo "| Launcher | File size | First start | Warm start (median of $reps) | Warm peak RSS | Warm against small | Statuses |"
    echo "|---|---|---|---|---|---|---|"
    small=$(median warm-small 2)
    for name in $launchers; do
        size=$(stat -c %s "$work/$name.exe")
        echo "| $name | $size | $(ms "$(median "first-$name" 2)") | $(ms "$(median "warm-$name" 2)") | $(maximum "warm-$name" 3) KiB | $(ratio "$(median "warm-$name" 2)" "$small") | $(statuses "first-$name")/ $(statuses "warm-$name")|"
    done
} | tee "$work/summary.md"
