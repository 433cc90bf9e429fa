#!/bin/bash
# The first start of a launcher whose block is cut into frames, which it decodes on several
# threads (run by bench/run.sh, or on its own):
#
#   bench/frames.sh
#
# Builds under bench/work/frames/ (gitignored) the benchmark payload (bench/make-payload.sh, packed at
# level 19) and a payload of one large file (bench/tools/mixfile.c, packed at BENCH_LARGE_LEVEL: level
# 19 would take many minutes for it), each with window log 27, as one frame (--frame-size 0, the block
# of before) and in frames (the packer's default), and a Release Linux launcher around each block. Then, in one run, interleaved:
#   - cold starts (empty cache) of the launcher in frames, of the launcher around one frame (read
#     in order, as before), and `zstd -d` of the one frame into a file, the limit: at most 0.25 x;
#   - the peak RSS of each (timeit, wait4's ru_maxrss);
#   - warm starts of both launchers, which must not differ;
#   - the sizes of both blocks: the one in frames at most 5 % larger.
# Prints a summary (also bench/work/frames/summary.md; raw figures in bench/work/frames/times.txt).
#
# Settings (environment): BENCH_REPS (7) repetitions of each start; BENCH_THREADS (nproc) the
# packer's threads; BENCH_LARGE_MIB (256) the size of the large file, BENCH_LARGE_LEVEL (3) its
# compression level; BENCH_FRAME_SIZE (the
# packer's default) --frame-size for the blocks in frames; BENCH_FRAME_SIZES (empty) a list of
# further --frame-size values whose block sizes are measured too (e.g. "8M 16M 24M").
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work/frames
reps=${BENCH_REPS:-7}
threads=${BENCH_THREADS:-$(nproc)}
largeMiB=${BENCH_LARGE_MIB:-256}
largeLevel=${BENCH_LARGE_LEVEL:-3}
level=19
windowLog=27

# shellcheck source=bench/lib.sh
. "$bench/lib.sh"
beginBench times.txt

say "tools, payloads and packer"
cc -O2 -o "$work/mixfile" "$bench/tools/mixfile.c"
main=$("$bench/make-payload.sh" "$work/app" linux)
rm -rf "$work/app-large" && mkdir -p "$work/app-large"
cc -O2 -s -o "$work/app-large/app" "$bench/tools/exit0.c"
"$work/mixfile" "$work/app-large/data.bin" "$largeMiB"
quietly "$work/configure.log" cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_DEMO=OFF -DLAUNCHER_BLOCK="$work/app.one.block"
quietly "$work/build.log" cmake --build "$work/build" --target launcher-pack
packer=$work/build/launcher-pack
packOptions=(--quiet --threads "$threads" --window-log "$windowLog")
framedOption=()
if [ -n "${BENCH_FRAME_SIZE:-}" ]; then framedOption=(--frame-size "$BENCH_FRAME_SIZE"); fi

say "packing: one frame and frames (levels $level and $largeLevel, window log $windowLog, $threads threads)"
for payload in app app-large; do
    payloadLevel=$level; [ "$payload" = app-large ] && payloadLevel=$largeLevel
    "$packer" "${packOptions[@]}" --level "$payloadLevel" --frame-size 0 --main app "$work/$payload" \
        -o "$work/$payload.one.block"
    "$packer" "${packOptions[@]}" --level "$payloadLevel" "${framedOption[@]}" --main app "$work/$payload" \
        -o "$work/$payload.frames.block"
    quietly "$work/configure.log" cmake "$work/build" -DLAUNCHER_BLOCK="$work/$payload.one.block"
    quietly "$work/build.log" cmake --build "$work/build" --target launcher_image
    cp "$work/build/launcher" "$work/$payload.one.launcher"
    quietly "$work/configure.log" cmake "$work/build" -DLAUNCHER_BLOCK="$work/$payload.frames.block"
    quietly "$work/build.log" cmake --build "$work/build" --target launcher_image
    cp "$work/build/launcher" "$work/$payload.frames.launcher"
    # The one frame alone, for zstd: the block less the magic and the 11-byte trailer.
    size=$(stat -c %s "$work/$payload.one.block")
    tail -c +4 "$work/$payload.one.block" | head -c $((size - 3 - 11)) >"$work/$payload.one.zst"
    "$packer" --toc "$work/$payload.frames.block" -o "$work/$payload.frames.toc"
    "$packer" --list-toc "$work/$payload.frames.toc" | awk 'f {print} /^$/ {f = 1}' >"$work/$payload.frames.list"
done
for size in ${BENCH_FRAME_SIZES:-}; do
    "$packer" "${packOptions[@]}" --level "$level" --frame-size "$size" --main app "$work/app" -o "$work/app.$size.block"
done

unpacked=Marovine/Runtime/AppLauncher/1.8.0
cold() {
    local label=$1 launcher=$2
    rm -rf "$work/cache-cold"; mkdir -p "$work/cache-cold"; sync
    XDG_CACHE_HOME=$work/cache-cold "$timeit" "$times" "$label" "$launcher"
}
coldZstd() {
    local label=$1 frame=$2
    rm -f "$work/limit.stream"; sync
    "$timeit" "$times" "$label" zstd -q -d --no-check --no-sparse "$frame" -o "$work/limit.stream"
}
warm() {
    XDG_CACHE_HOME=$work/cache-warm-$1 "$timeit" "$times" "$1-warm-$2" "$work/$1.$2.launcher"
}

for payload in app app-large; do
    for kind in one frames; do
        rm -rf "$work/cache-warm-$payload"; mkdir -p "$work/cache-warm-$payload"
        XDG_CACHE_HOME=$work/cache-warm-$payload "$work/$payload.$kind.launcher"
        diff -r "$work/$payload" "$work/cache-warm-$payload/$unpacked"
    done
done

say "starts: $reps repetitions, interleaved (load average $(cut -d' ' -f1-3 /proc/loadavg))"
loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
for ((i = 1; i <= reps; ++i)); do
    for payload in app app-large; do
        cold "$payload-cold-frames" "$work/$payload.frames.launcher"
        coldZstd "$payload-cold-zstd" "$work/$payload.one.zst"
        cold "$payload-cold-one" "$work/$payload.one.launcher"
        warm "$payload" frames
        warm "$payload" one
    done
done
loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$work/cache-cold" "$work/limit.stream"


{
    echo "Timer: bench/tools/timeit (wall time fork to wait, peak RSS from wait4); medians of $reps; load average"
    echo "$loadBefore before, $loadAfter after; $(nproc) processors."
    echo
    echo "| Measure | Launcher | Limit | Ratio | Target | Result |"
    echo "|---|---|---|---|---|---|"
    for payload in app app-large; do
        what="benchmark payload (level $level)"
        [ "$payload" = app-large ] && what="one file of $largeMiB MiB (level $largeLevel)"
        f=$(median "$payload-cold-frames" 2); z=$(median "$payload-cold-zstd" 2); o=$(median "$payload-cold-one" 2)
        echo "| Cold start in frames against \`zstd -d\` of the one frame, $what | $(ms "$f") | $(ms "$z") | $(ratio "$f" "$z") | ≤ 0.25 | $(verdict "$(ratio "$f" "$z")" 0.25) |"
        echo "| Cold start in one frame (read in order, as before) against \`zstd -d\`, $what | $(ms "$o") | $(ms "$z") | $(ratio "$o" "$z") | report | - |"
        rf=$(maximum "$payload-cold-frames" 3); ro=$(maximum "$payload-cold-one" 3); rz=$(maximum "$payload-cold-zstd" 3)
        echo "| Peak RSS of a cold start in frames against one frame, $what (max over runs) | $rf KiB | $ro KiB | $(ratio "$rf" "$ro") | ≤ 1.00 | $(verdict "$(ratio "$rf" "$ro")" 1.0) |"
        echo "| (\`zstd -d\` of the one frame: peak RSS $rz KiB) | | | | | |"
        wf=$(median "$payload-warm-frames" 2); wo=$(median "$payload-warm-one" 2)
        echo "| Warm start in frames against one frame, $what | $(ms "$wf") | $(ms "$wo") | $(ratio "$wf" "$wo") | ≤ 1.10 | $(verdict "$(ratio "$wf" "$wo")" 1.10) |"
        sf=$(stat -c %s "$work/$payload.frames.block"); so=$(stat -c %s "$work/$payload.one.block")
        echo "| Block in $(($(wc -l <"$work/$payload.frames.list") - 1)) frames against one frame, $what | $sf bytes | $so bytes | $(ratio "$sf" "$so") | ≤ 1.05 | $(verdict "$(ratio "$sf" "$so")" 1.05) |"
    done
    for size in ${BENCH_FRAME_SIZES:-}; do
        s=$(stat -c %s "$work/app.$size.block"); so=$(stat -c %s "$work/app.one.block")
        echo "| Block with --frame-size $size against one frame, benchmark payload | $s bytes | $so bytes | $(ratio "$s" "$so") | report | - |"
    done
    echo
    echo "Frames of the benchmark payload's block (--list-toc):"
    echo
    sed 's/^/    /' "$work/app.frames.list"
} | tee "$work/summary.md"
