#!/bin/bash
# The packer's speed, memory and frame cuts (run on its own):
#
#   bench/pack.sh
#
# Builds a Release packer and the Linux stub under bench/work/pack/ (gitignored), then measures:
#   - packing the benchmark payload (bench/make-payload.sh) at level 19, window log 27, 8 threads,
#     against `tar | zstd -19 --long=27 -T8` of the same folder, interleaved: at most 0.5 x;
#   - packing the benchmark payload and the real tree (bench/make-real-tree.sh) with the packer's
#     defaults (level 19, every thread) against `tar | zstd -19 --long=27 -T0`: at most 0.5 x;
#   - the peak RSS of packing 100,000 small files in 1,000 folders (bench/make-small-tree.sh) with
#     the packer's defaults: below 512 MiB;
#   - the peak RSS of packing and finishing a 1 GiB incompressible payload into a Linux and a
#     Windows launcher (the packer's default level and threads), and of packing it at --level 1
#     on 2, 8 and every thread, and in one frame: below 512 MiB;
#   - the block in the default frames against one frame (--frame-size 0) on the benchmark payload
#     and on the real tree (bench/make-real-tree.sh): at most 1.05 x.
# Timer: bench/tools/timeit (wall time fork to wait, peak RSS from wait4). Prints a summary (also
# bench/work/pack/summary.md; raw figures in bench/work/pack/times.txt).
#
# Settings (environment): BENCH_REPS (3) repetitions of each pack; BENCH_THREADS (8);
# BENCH_BIG_MIB (1024) the incompressible payload's size, 0 to leave that part out; BENCH_DEFAULTS
# (1), 0 to leave out the packing with the defaults; BENCH_SMALL_FILES (100000) the small tree's
# files, 0 to leave it out; BENCH_SIZES
# (1), 0 to leave out the block sizes; BENCH_WINDOWS_STUB (the windows build's
# launcher-stub-windows-gui.exe, when built) the Windows stub to finish.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work/pack
reps=${BENCH_REPS:-3}
threads=${BENCH_THREADS:-8}
bigMiB=${BENCH_BIG_MIB:-1024}
windowsStub=${BENCH_WINDOWS_STUB:-$root/build/windows/launcher-stub-windows-gui.exe}

# shellcheck source=bench/lib.sh
. "$bench/lib.sh"
beginBench times.txt

say "tools, payloads and packer"
"$bench/make-payload.sh" "$work/app" linux >/dev/null
"$bench/make-real-tree.sh" "$work/real" linux >/dev/null
smallFiles=${BENCH_SMALL_FILES:-100000}
[ "$smallFiles" -gt 0 ] && "$bench/make-small-tree.sh" "$work/small" "$smallFiles" $((smallFiles / 100)) linux >/dev/null
if [ "$bigMiB" -gt 0 ]; then
    rm -rf "$work/big" && mkdir -p "$work/big"
    cc -O2 -s -o "$work/big/app" "$bench/tools/exit0.c"
    head -c $((bigMiB << 20)) /dev/urandom >"$work/big/data.bin"
fi
quietly "$work/configure.log" cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_DEMO=OFF
quietly "$work/build.log" cmake --build "$work/build" --target launcher-pack launcher_stub_linux
packer=$work/build/launcher-pack
linuxStub=$work/build/launcher-stub-linux

say "packing the benchmark payload: $reps repetitions, interleaved (load average $(cut -d' ' -f1-3 /proc/loadavg))"
loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
for ((i = 1; i <= reps; ++i)); do
    "$timeit" "$times" pack "$packer" --quiet --level 19 --window-log 27 --threads "$threads" --main app \
        "$work/app" -o "$work/app.block"
    "$timeit" "$times" tar-zstd sh -c "tar -C '$work' -cf - app | zstd -q -19 --long=27 -T$threads -o '$work/app.tar.zst' -f"
done
if [ "${BENCH_DEFAULTS:-1}" != 0 ]; then
    say "packing with the defaults against zstd -T0: $reps repetitions, interleaved"
    for ((i = 1; i <= reps; ++i)); do
        for tree in app real; do
            "$timeit" "$times" "default-$tree" "$packer" --quiet --main app "$work/$tree" -o "$work/$tree.default.block"
            "$timeit" "$times" "tar-zstd-T0-$tree" sh -c "tar -C '$work' -cf - $tree | zstd -q -19 --long=27 -T0 -o '$work/$tree.tar.zst' -f"
        done
    done
    rm -f "$work/app.default.block" "$work/real.default.block" "$work/app.tar.zst" "$work/real.tar.zst"
fi
loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)

if [ "$smallFiles" -gt 0 ]; then
    say "$smallFiles small files: packing with the defaults"
    "$timeit" "$times" small-files "$packer" --quiet --main app "$work/small" -o "$work/small.block"
    rm -f "$work/small.block"
fi

if [ "$bigMiB" -gt 0 ]; then
    say "$bigMiB MiB incompressible: packing and finishing at once, then finishing from a block"
    "$timeit" "$times" big-linux "$packer" --quiet --main app "$work/big" --stub "$linuxStub" -o "$work/big.launcher"
    # The fastest level makes frames quickest, so the most wait for their turn to be written.
    for t in 2 8 "$(nproc)"; do
        "$timeit" "$times" "big-level-1-threads-$t" "$packer" --quiet --level 1 --threads "$t" --main app "$work/big" \
            -o "$work/big.block"
    done
    # One frame: Zstandard's own workers, and the frame written as it comes.
    "$timeit" "$times" big-level-1-one-frame "$packer" --quiet --level 1 --frame-size 0 --main app "$work/big" \
        -o "$work/big.block"
    "$packer" --quiet --level 1 --main app "$work/big" -o "$work/big.block"
    "$timeit" "$times" big-block-linux "$packer" --quiet --block "$work/big.block" --stub "$linuxStub" \
        -o "$work/big.launcher"
    if [ -f "$windowsStub" ]; then
        # The payload's program is a Linux one: only the finishing's memory is measured here.
        "$timeit" "$times" big-block-windows "$packer" --quiet --block "$work/big.block" --stub "$windowsStub" \
            --unchecked-block -o "$work/big.exe"
    fi
    rm -f "$work/big.launcher" "$work/big.exe" "$work/big.block"
fi

say "block sizes: default frames against one frame"
for tree in app real; do
    [ "${BENCH_SIZES:-1}" = 0 ] && break
    "$packer" --quiet --level 19 --window-log 27 --threads "$threads" --main app "$work/$tree" -o "$work/$tree.frames.block"
    "$packer" --quiet --level 19 --window-log 27 --threads "$threads" --frame-size 0 --main app "$work/$tree" \
        -o "$work/$tree.one.block"
    "$packer" --toc "$work/$tree.frames.block" -o "$work/$tree.frames.toc"
done

packTime=$(median pack 2); tarTime=$(median tar-zstd 2)
packRatio=$(ratio "$packTime" "$tarTime")
rssLimit=524288
{
    echo "Timer: bench/tools/timeit (wall time fork to wait, peak RSS from wait4); medians of $reps; load average"
    echo "$loadBefore before, $loadAfter after; $(nproc) processors."
    echo
    echo "| Measure | Packer | Against | Ratio | Target | Result |"
    echo "|---|---|---|---|---|---|"
    echo "| Benchmark payload, level 19, window log 27, $threads threads, against \`tar \| zstd -19 --long=27 -T$threads\` | $(ms "$packTime") | $(ms "$tarTime") | $packRatio | ≤ 0.5 | $(verdict "$packRatio" 0.5) |"
    for tree in app real; do
        p=$(median "default-$tree" 2); z=$(median "tar-zstd-T0-$tree" 2)
        [ "$p" = n/a ] && continue
        r=$(ratio "$p" "$z")
        echo "| $tree, the packer's defaults (level 19, every thread), against \`tar \| zstd -19 --long=27 -T0\` (peak RSS $(maximum "default-$tree" 3) KiB) | $(ms "$p") | $(ms "$z") | $r | ≤ 0.5 | $(verdict "$r" 0.5) |"
    done
    rss=$(maximum small-files 3)
    if [ "$rss" != 0 ]; then
        r=$(ratio "$rss" "$rssLimit")
        echo "| Peak RSS, $smallFiles small files in $((smallFiles / 100)) folders, the packer's defaults ($(ms "$(median small-files 2)")) | $rss KiB | 512 MiB | $r | < 1.0 | $(verdict "$r" 0.999) |"
    fi
    for label in big-linux big-level-1-threads-2 big-level-1-threads-8 "big-level-1-threads-$(nproc)" \
        big-level-1-one-frame big-block-linux \
        big-block-windows; do
        rss=$(maximum "$label" 3)
        [ "$rss" = 0 ] && continue
        r=$(ratio "$rss" "$rssLimit")
        echo "| Peak RSS, $bigMiB MiB incompressible, $label ($(ms "$(median "$label" 2)")) | $rss KiB | 512 MiB | $r | < 1.0 | $(verdict "$r" 0.999) |"
    done
    for tree in app real; do
        [ -f "$work/$tree.one.block" ] || continue
        framed=$(stat -c %s "$work/$tree.frames.block"); one=$(stat -c %s "$work/$tree.one.block")
        count=$("$packer" --list-toc "$work/$tree.frames.toc" | awk 'f && NF {n++} /^frame\t/ {f = 1} END {print n + 0}')
        r=$(ratio "$framed" "$one")
        echo "| Block in default frames ($count) against one frame, $tree | $framed bytes | $one bytes | $r | ≤ 1.05 | $(verdict "$r" 1.05) |"
    done
} | tee "$work/summary.md"
