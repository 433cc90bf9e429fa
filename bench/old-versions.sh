#!/bin/bash
# The first start of a new version that has an older one to remove, against the same first start
# with nothing to remove; and the warm start of a launcher whose spec ends with its version (which
# holds its version's mark) against one whose spec does not:
#
#   bench/old-versions.sh
#
# Builds under bench/work/ (gitignored): the payload folder (bench/make-payload.sh, its main
# program replaced by bench/tools/stampstart.c, which records when it starts), the packer, and four
# Linux launchers around one block: versions 1 and 2 with the spec <home>/{VERSION}, version 2
# with --clean-old-versions off, and one with the fixed spec <home>/fixed. Timer: bench/tools/
# startdelay, CLOCK_MONOTONIC from just before the fork to the program's first reading (time until
# the child starts), and to the end of the wait (whole run, the removal's wait included). All
# interleaved, each first start after a sync:
#   - first-alone: version 2 into an empty home;
#   - first-with-old: version 2 into a home holding version 1 (unpacked just before, untimed),
#     which it removes while its child runs;
#   - first-old-kept: the same with removal off;
#   - warm-versioned / warm-fixed: a warm start of version 2 / of the fixed-spec launcher.
# Prints a summary (also bench/work/old-versions.md; raw figures in bench/work/old-versions.txt).
#
# Settings (environment): BENCH_VERSION_REPS (11) rounds; BENCH_WARM_REPS (20) warm starts of each
# kind per round.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work
reps=${BENCH_VERSION_REPS:-11}
warmReps=${BENCH_WARM_REPS:-20}
mkdir -p "$work"
times=$work/old-versions.txt
: >"$times"

# shellcheck source=bench/lib.sh
. "$bench/lib.sh"

say "tools and payload"
cc -O2 -o "$work/startdelay" "$bench/tools/startdelay.c"
main=$("$bench/make-payload.sh" "$work/app-versions" linux)
cc -O2 -s -o "$work/app-versions/$main" "$bench/tools/stampstart.c"

say "packer and launchers (work/build-versions)"
build=$work/build-versions
quietly "$work/versions-configure.log" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_DEMO=OFF
quietly "$work/versions-build.log" cmake --build "$build" -j 4 --target launcher-pack launcher_stub_linux
packer=$build/launcher-pack
"$packer" --quiet --level 19 --threads "$(nproc)" --window-log 27 --main "$main" "$work/app-versions" \
    -o "$work/versions.block"
home=$work/versions-home
finish() {
    local output=$1; shift
    "$packer" --quiet --block "$work/versions.block" --stub "$build/launcher-stub-linux" -o "$output" \
        --company Bench --product Versions "$@"
}
finish "$work/versions-1" --version 1.0.0.0 --target-spec "$home/{VERSION}"
finish "$work/versions-2" --version 2.0.0.0 --target-spec "$home/{VERSION}"
finish "$work/versions-2-keep" --version 2.0.0.0 --target-spec "$home/{VERSION}" --clean-old-versions off
finish "$work/versions-fixed" --version 2.0.0.0 --target-spec "$home/fixed"

export BENCH_STAMP=$work/versions-stamp
delay=$work/startdelay
first() {
    local label=$1 launcher=$2 old=$3
    rm -rf "$home"; mkdir -p "$home"
    [ "$old" = yes ] && "$work/versions-1"
    sync
    "$delay" "$times" "$label" "$BENCH_STAMP" "$launcher"
}
warm() {
    rm -rf "$home"; mkdir -p "$home"
    "$work/versions-2"; "$work/versions-fixed"
    for ((j = 1; j <= warmReps; ++j)); do
        "$delay" "$times" warm-versioned "$BENCH_STAMP" "$work/versions-2"
        "$delay" "$times" warm-fixed "$BENCH_STAMP" "$work/versions-fixed"
    done
}

say "$reps rounds, interleaved"
for ((i = 1; i <= reps; ++i)); do
    if ((i % 2)); then
        first first-alone "$work/versions-2" no; first first-with-old "$work/versions-2" yes
        first first-old-kept "$work/versions-2-keep" yes
    else
        first first-old-kept "$work/versions-2-keep" yes; first first-with-old "$work/versions-2" yes
        first first-alone "$work/versions-2" no
    fi
    # The removal must have happened: only version 2 is left.
    first first-with-old "$work/versions-2" yes
    [ "$(ls "$home")" = 2.0.0.0 ] || { echo "old-versions.sh: version 1 was not removed" >&2; exit 1; }
    warm
done
rm -rf "$home" "$BENCH_STAMP"

n() { awk -v label="$1" '$1 == label' "$times" | wc -l; }
{
    echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
    echo "Timer: bench/tools/startdelay, CLOCK_MONOTONIC from just before the fork to the program's first"
    echo "reading (until the child starts) and to the end of the wait (whole run); medians."
    echo
    echo "| Measure | Figure | Against | Ratio |"
    echo "|---|---|---|---|"
    a=$(median first-alone 2); w=$(median first-with-old 2); k=$(median first-old-kept 2)
    echo "| First start, until the child starts: an old version to remove (median of $(n first-with-old)) | $(ms "$w") | nothing to remove $(ms "$a") | $(ratio "$w" "$a") |"
    echo "| First start, until the child starts: an old version kept (removal off) | $(ms "$k") | nothing to remove $(ms "$a") | $(ratio "$k" "$a") |"
    a=$(median first-alone 3); w=$(median first-with-old 3); k=$(median first-old-kept 3)
    echo "| First start, whole run: an old version to remove | $(ms "$w") | nothing to remove $(ms "$a") | $(ratio "$w" "$a") |"
    echo "| First start, whole run: an old version kept (removal off) | $(ms "$k") | nothing to remove $(ms "$a") | $(ratio "$k" "$a") |"
    v=$(median warm-versioned 2); f=$(median warm-fixed 2)
    echo "| Warm start until the child starts: spec ends with the version (median of $(n warm-versioned)) | $(ms "$v") | fixed spec $(ms "$f") | $(ratio "$v" "$f") |"
    v=$(median warm-versioned 3); f=$(median warm-fixed 3)
    echo "| Warm start, whole run: spec ends with the version | $(ms "$v") | fixed spec $(ms "$f") | $(ratio "$v" "$f") |"
} | tee "$work/old-versions.md"
