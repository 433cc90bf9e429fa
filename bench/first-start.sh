#!/bin/bash
# The first start (nothing unpacked yet) against its two floors, on the benchmark payload and on a
# real tree nobody here chose (root, a machine set up by scripts/setup.sh):
#
#   bench/first-start.sh
#
# Builds under bench/work/first/ (gitignored): the benchmark payload (bench/make-payload.sh) and the
# real tree (bench/make-real-tree.sh: an npm project's node_modules), each packed at level 19 with
# window log 27, a Release Linux launcher around each block, and bench/tools/decodefloor. Then, in
# one run, interleaved, each timed by bench/tools/timeit (wall time, CLOCK_MONOTONIC from fork to
# the end of wait4; processor time from wait4):
#   - cold: the launcher into an empty cache folder;
#   - write floor: `cp -a` of the unpacked tree into an empty folder on the same file system;
#   - decode floor: bench/tools/decodefloor, every frame decoded on all threads into memory;
#   - warm: the launcher again over its complete cache (for comparison with bench/floors.sh).
# Every run starts after `sync`, so no run pays for the previous one's write-back, and the cold start
# and the copy take turns at going first in each round. Target: the
# cold start at most 1.25 x the larger floor. Prints a summary (also bench/work/first/summary.md;
# raw figures in bench/work/first/times.txt).
#
# Settings (environment): BENCH_REPS (9) rounds; BENCH_FRAME_SIZE (the packer's default)
# --frame-size for the benchmark payload, BENCH_REAL_FRAME_SIZE (the packer's default) for the
# real tree; BENCH_LEVEL (19) the compression level (BENCH_LARGE_LEVEL, 1, for the large files);
# BENCH_PAYLOADS ("app real") which to measure, of: app, real, libs (bench/make-library-tree.sh),
# small10k and small100k (bench/make-small-tree.sh: 10,000 files in 100 folders, 100,000 in 1,000;
# target 0.75 x `cp -a`), large (bench/make-large-files.sh: four files of 256 MiB);
# BENCH_REUSE_BLOCKS=1 keeps the blocks of an earlier run (same packer, same settings) and only
# builds the launchers around them; BENCH_BASELINE (empty) a folder holding app.launcher and
# real.launcher of an earlier build around the same blocks, whose cold starts are measured too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work/first
reps=${BENCH_REPS:-9}
level=${BENCH_LEVEL:-19}
payloads=${BENCH_PAYLOADS:-app real}

# shellcheck source=bench/lib.sh
. "$bench/lib.sh"
beginBench times.txt

say "tools, payloads and packer"
cc -O2 -pthread -o "$work/decodefloor" "$bench/tools/decodefloor.c" -lzstd
declare -A mainOf frameOption
for payload in $payloads; do
    case $payload in
        app) mainOf[app]=$("$bench/make-payload.sh" "$work/app" linux); frameOption[app]=${BENCH_FRAME_SIZE:-} ;;
        real) mainOf[real]=$("$bench/make-real-tree.sh" "$work/real" linux); frameOption[real]=${BENCH_REAL_FRAME_SIZE:-} ;;
        libs) mainOf[libs]=$("$bench/make-library-tree.sh" "$work/libs" linux); frameOption[libs]= ;;
        small10k) mainOf[small10k]=$("$bench/make-small-tree.sh" "$work/small10k" 10000 100 linux); frameOption[small10k]= ;;
        small100k) mainOf[small100k]=$("$bench/make-small-tree.sh" "$work/small100k" 100000 1000 linux); frameOption[small100k]= ;;
        large) mainOf[large]=$("$bench/make-large-files.sh" "$work/large" linux); frameOption[large]= ;;
        *) echo "first-start.sh: unknown payload '$payload'" >&2; exit 2 ;;
    esac
done
quietly "$work/configure.log" cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_DEMO=OFF -DLAUNCHER_BLOCK="$work/empty.block"
quietly "$work/build.log" cmake --build "$work/build" --target launcher-pack
packer=$work/build/launcher-pack

unpacked=Marovine/Runtime/AppLauncher/1.8.0
for payload in $payloads; do
    # Incompressible data gains nothing from level 19 but takes minutes to pack there.
    payloadLevel=$level; [ "$payload" = large ] && payloadLevel=${BENCH_LARGE_LEVEL:-1}
    options=(--quiet --threads "$(nproc)" --level "$payloadLevel" --window-log 27)
    [ -n "${frameOption[$payload]}" ] && options+=(--frame-size "${frameOption[$payload]}")
    say "packing $payload (${options[*]})"
    if [ "${BENCH_REUSE_BLOCKS:-0}" != 1 ] || [ ! -f "$work/$payload.block" ]; then
        "$packer" "${options[@]}" --main "${mainOf[$payload]}" "$work/$payload" -o "$work/$payload.block"
        # The same stream in one frame, the measure of what the cuts cost.
        "$packer" "${options[@]}" --frame-size 0 --main "${mainOf[$payload]}" "$work/$payload" \
            -o "$work/$payload.one.block"
    fi
    quietly "$work/configure.log" cmake "$work/build" -DLAUNCHER_BLOCK="$work/$payload.block"
    quietly "$work/build.log" cmake --build "$work/build" --target launcher_image
    cp "$work/build/launcher" "$work/$payload.launcher"
    "$packer" --toc "$work/$payload.block" -o "$work/$payload.toc"
    "$packer" --list-toc "$work/$payload.toc" | awk 'f {print} /^$/ {f = 1}' >"$work/$payload.frames"
    # The unpacked tree, the write floor's source and the warm start's cache.
    rm -rf "$work/warm-$payload"; mkdir -p "$work/warm-$payload"
    XDG_CACHE_HOME=$work/warm-$payload "$work/$payload.launcher"
    diff -r "$work/$payload" "$work/warm-$payload/$unpacked"
done

cold() {
    rm -rf "$work/cold"; mkdir -p "$work/cold"; sync
    XDG_CACHE_HOME=$work/cold "$timeit" "$times" "$1-cold" "$work/$1.launcher"
}
writeFloor() {
    rm -rf "$work/copy"; sync
    "$timeit" "$times" "$1-write" cp -a "$work/warm-$1/$unpacked" "$work/copy"
}
decodeFloor() {
    sync
    "$timeit" "$times" "$1-decode" "$work/decodefloor" "$work/$1.block" "$work/$1.frames"
}
warm() { XDG_CACHE_HOME=$work/warm-$1 "$timeit" "$times" "$1-warm" "$work/$1.launcher"; }
baseline() {
    [ -n "${BENCH_BASELINE:-}" ] || return 0
    rm -rf "$work/cold"; mkdir -p "$work/cold"; sync
    XDG_CACHE_HOME=$work/cold "$timeit" "$times" "$1-baseline" "$BENCH_BASELINE/$1.launcher"
}

loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
say "starts: $reps rounds, interleaved (load average $loadBefore)"
for ((i = 1; i <= reps; ++i)); do
    for payload in $payloads; do
        # The first start after a large tree's folders are removed takes memory the system has just
        # freed, which this kind of virtual machine makes slow to take again: the cold start and the
        # copy take turns at going first.
        if ((i % 2)); then
            cold "$payload"
            baseline "$payload"
            writeFloor "$payload"
        else
            writeFloor "$payload"
            cold "$payload"
            baseline "$payload"
        fi
        decodeFloor "$payload"
        warm "$payload"
    done
done
loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$work/cold" "$work/copy"

{
    echo "Timer: bench/tools/timeit (wall time, CLOCK_MONOTONIC from fork to the end of wait4; processor"
    echo "time, user + system from wait4); medians of $reps; load average $loadBefore before, $loadAfter after;"
    echo "$(nproc) processors."
    echo
    echo "| Payload | Files / folders | Frames | Block / one frame | Cold start | Write floor (\`cp -a\`) | Decode floor | Ratio to the larger (small files: to the copy) | Target | Result | Cold start, processor time | Warm start |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
    for payload in $payloads; do
        c=$(median "$payload-cold" 2); w=$(median "$payload-write" 2); d=$(median "$payload-decode" 2)
        floor=$(awk -v a="$w" -v b="$d" 'BEGIN {print (a > b ? a : b)}')
        # Many small files are measured against the copy alone: several writers beat it there.
        limit=1.25
        case $payload in small*) floor=$w; limit=0.75 ;; esac
        r=$(ratio "$c" "$floor")
        blockRatio=$(ratio "$(stat -c %s "$work/$payload.block")" "$(stat -c %s "$work/$payload.one.block")")
        files=$(find "$work/$payload" -type f | wc -l); folders=$(find "$work/$payload" -type d | wc -l)
        frames=$(($(wc -l <"$work/$payload.frames") - 1)); [ "$frames" -gt 0 ] || frames=1
        case $payload in
            app) what="benchmark payload" ;;
            real) what="real tree (npm node_modules)" ;;
            libs) what="the system's shared libraries" ;;
            small10k | small100k) what="small text files" ;;
            large) what="four files of 256 MiB, incompressible, level ${BENCH_LARGE_LEVEL:-1}" ;;
        esac
        [ -n "${frameOption[$payload]}" ] && what="$what, --frame-size ${frameOption[$payload]}"
        echo "| $what | $files / $folders | $frames | $blockRatio ($(verdict "$blockRatio" 1.05) ≤ 1.05) | $(ms "$c") | $(ms "$w") | $(ms "$d") | $r | ≤ $limit | $(verdict "$r" "$limit") | $(ms "$(median "$payload-cold" 6)") | $(ms "$(median "$payload-warm" 2)") |"
    done
    if [ -n "${BENCH_BASELINE:-}" ]; then
        echo
        echo "| Payload | Cold start | Baseline's cold start ($BENCH_BASELINE) | Ratio | Same in processor time |"
        echo "|---|---|---|---|---|"
        for payload in $payloads; do
            c=$(median "$payload-cold" 2); b=$(median "$payload-baseline" 2)
            cc=$(median "$payload-cold" 6); bc=$(median "$payload-baseline" 6)
            echo "| $payload | $(ms "$c") | $(ms "$b") | $(ratio "$c" "$b") | $(ms "$cc") against $(ms "$bc"): $(ratio "$cc" "$bc") |"
        done
    fi
} | tee "$work/summary.md"
