#!/bin/bash
# The launcher benchmark, in one command (run as root on a machine set up by scripts/setup.sh):
#
#   bench/run.sh
#
# Builds what it needs under bench/work/ (gitignored): the payload folders (bench/make-payload.sh),
# the packer and a Release Linux launcher (work/build-host), a Windows launcher around the same
# payload that unpacks below {TEMP} (work/build-windows), and a Windows launcher around an empty
# block (work/build-windows-empty, for its size). Then measures, interleaved with their limits,
# and prints a summary (also written to bench/work/summary.md; raw figures in bench/work/times.txt):
#   - Linux launcher cold start (empty cache) against `zstd -d` of the same frame into a file;
#   - Linux launcher warm start (every file in place) against `zstd -d` of the frame to /dev/null,
#     and against that followed by a CRC-32 pass over the unpacked files (bench/tools/crc32pass.c);
#     the same launcher built with LAUNCHER_FAST_WARM_START=OFF (every start reads the block) beside it;
#   - the cold start's peak RSS against the decoder's touched window plus 16 MiB, the warm start's
#     against 16 MiB;
#   - a one-file program (bench/tools/exit0.c) started through its launcher on a warm cache against
#     starting it directly;
#   - the packer against `zstd` at the same level, window log and thread count;
#   - the Windows launcher's size without payload, and its cold and warm start under Wine;
#   - bench/frames.sh: the first start of a block in frames, decoded on several threads, against
#     `zstd -d` of the same folder in one frame, for this payload and for one large file.
#   - last, bench/floors.sh: the warm start against its floor (a pread + CRC pass on the same
#     threads) and the one-file program against static vfork/exec programs (see its top).
#
# Settings (environment): BENCH_REPS (7) repetitions of each start; BENCH_PACK_REPS (3) of the
# packer; BENCH_THREADS (nproc) the packer's and zstd's threads; BENCH_SKIP_WINE=1 leaves out
# the Windows builds and Wine; BENCH_SKIP_PACK=1 leaves out the packer timing; BENCH_ONLY_SMALL=1
# builds the packer and the one-file program's launcher only and measures that program alone
# (5 x BENCH_REPS starts of each, interleaved; a minute instead of about ten). BENCH_SKIP_FLOORS=1
# leaves out bench/floors.sh; BENCH_ONLY_FLOORS=1 runs it alone. BENCH_SKIP_FRAMES=1
# leaves out bench/frames.sh (its own settings are documented at its top).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work
reps=${BENCH_REPS:-7}
packReps=${BENCH_PACK_REPS:-3}
threads=${BENCH_THREADS:-$(nproc)}
level=19
windowLog=27
if [ -n "${BENCH_ONLY_FLOORS:-}" ]; then exec "$bench/floors.sh"; fi

# shellcheck source=bench/lib.sh
. "$bench/lib.sh"
beginBench times.txt

export LAUNCHER_WINEPREFIX=$work/wineprefix
wineStarted=
stopWine() { if [ -n "$wineStarted" ]; then "$root/scripts/wine-stop.sh"; fi; }
trap stopWine EXIT

say "tools and payload folders"
cc -O2 -o "$work/crc32pass" "$bench/tools/crc32pass.c" -lz
linuxMain=$("$bench/make-payload.sh" "$work/app-linux" linux)
windowsMain=$("$bench/make-payload.sh" "$work/app-windows" windows)

say "host build: packer and Release Linux launcher"
quietly "$work/configure-host.log" cmake -S "$root" -B "$work/build-host" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BLOCK="$work/linux.block"
quietly "$work/build-host.log" cmake --build "$work/build-host" --target launcher-pack
packer=$work/build-host/launcher-pack
packOptions=(--quiet --level "$level" --threads "$threads" --window-log "$windowLog")

if [ -n "${BENCH_ONLY_SMALL:-}" ]; then
    say "the one-file program alone: $((5 * reps)) starts through its launcher and directly, interleaved"
    rm -rf "$work/app-small" "$work/cache-small" && mkdir -p "$work/app-small" "$work/cache-small"
    cc -O2 -s -o "$work/app-small/exit0" "$bench/tools/exit0.c"
    "$packer" "${packOptions[@]}" --main exit0 "$work/app-small" -o "$work/small.block"
    quietly "$work/configure-host.log" cmake "$work/build-host" -DLAUNCHER_BLOCK="$work/small.block" \
        -DLAUNCHER_FAST_WARM_START=ON
    quietly "$work/build-host.log" cmake --build "$work/build-host" --target launcher_image
    cp "$work/build-host/launcher" "$work/launcher-small"
    XDG_CACHE_HOME=$work/cache-small "$work/launcher-small"
    smallProgram=$(find "$work/cache-small" -type f -name exit0)
    for ((i = 1; i <= 5 * reps; ++i)); do
        "$timeit" "$times" small-direct "$smallProgram"
        XDG_CACHE_HOME=$work/cache-small "$timeit" "$times" small-launcher "$work/launcher-small"
    done
    smallMedian() {
        awk -v label="$1" '$1 == label {print $2}' "$times" | sort -g |
            awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
    }
    smallL=$(smallMedian small-launcher); smallD=$(smallMedian small-direct)
    awk -v l="$smallL" -v d="$smallD" -v n=$((5 * reps)) 'BEGIN {
        printf "| One-file program through its launcher, warm, against direct (median of %d) | %.1f ms | %.1f ms | %.3f | <= 1.50 | %s |\n",
            n, l * 1000, d * 1000, l / d, l / d <= 1.5 ? "met" : "MISSED"}' | tee "$work/summary.md"
    exit 0
fi

say "packing the blocks (level $level, window log $windowLog, $threads threads)"
"$packer" "${packOptions[@]}" --main "$linuxMain" "$work/app-linux" -o "$work/linux.block"
# Three launchers from one build folder, relinked in turn: around the payload with and without its
# table of contents, and around a one-file program.
buildLauncher() {
    local block=$1 warm=$2 copy=$3
    quietly "$work/configure-host.log" cmake "$work/build-host" -DLAUNCHER_BLOCK="$block" \
        -DLAUNCHER_FAST_WARM_START="$warm"
    quietly "$work/build-host.log" cmake --build "$work/build-host" --target launcher_image
    cp "$work/build-host/launcher" "$copy"
}
rm -rf "$work/app-small" && mkdir -p "$work/app-small"
cc -O2 -s -o "$work/app-small/exit0" "$bench/tools/exit0.c"
"$packer" "${packOptions[@]}" --main exit0 "$work/app-small" -o "$work/small.block"
buildLauncher "$work/linux.block" OFF "$work/launcher-off"
buildLauncher "$work/small.block" ON "$work/launcher-small"
buildLauncher "$work/linux.block" ON "$work/launcher"
launcher=$work/launcher
launcherOff=$work/launcher-off

# The frame: what the packer wrote after "ZQV", before the trailer (three zero bytes and a 64-bit
# length). The decompressed frame is the record stream, the packer's input in one piece.
blockSize=$(stat -c %s "$work/linux.block")
tail -c +4 "$work/linux.block" | head -c $((blockSize - 3 - 11)) >"$work/linux.frame.zst"
zstd -q -t "$work/linux.frame.zst"
zstd -q -d -f --no-check "$work/linux.frame.zst" -o "$work/linux.stream"
streamSize=$(stat -c %s "$work/linux.stream")
frameSize=$(stat -c %s "$work/linux.frame.zst")
windowText=$(zstd -lv "$work/linux.frame.zst" 2>/dev/null | awk -F: '/Window Size/ {gsub(/^ +/, "", $2); print $2}')

# Cold runs write into fresh folders; sync first, so no earlier run's writeback is still going.
coldCache=$work/cache-cold
warmCache=$work/cache-warm
unpacked=Marovine/Runtime/AppLauncher/1.8.0
limitOut=$work/limit-cold
rm -rf "$warmCache" && mkdir -p "$warmCache" "$limitOut"
XDG_CACHE_HOME=$warmCache "$launcher"
fileCount=$(find "$warmCache/$unpacked" -type f | wc -l)
cmp "$work/app-linux/$linuxMain" "$warmCache/$unpacked/$linuxMain"

coldLimit() {
    rm -f "$limitOut/stream"; sync
    "$timeit" "$times" cold-limit zstd -q -d --no-check --no-sparse "$work/linux.frame.zst" -o "$limitOut/stream"
}
coldLauncher() {
    rm -rf "$coldCache"; mkdir -p "$coldCache"; sync
    XDG_CACHE_HOME=$coldCache "$timeit" "$times" cold-launcher "$launcher"
}
warmLimit() {
    "$timeit" "$times" warm-limit sh -c 'zstd -q -d -c --no-check "$1" >/dev/null && "$2" "$3" >/dev/null' \
        limit "$work/linux.frame.zst" "$work/crc32pass" "$warmCache/$unpacked"
}
warmLauncher() {
    XDG_CACHE_HOME=$warmCache "$timeit" "$times" warm-launcher "$launcher"
}
warmZstd() {
    "$timeit" "$times" warm-zstd sh -c 'exec zstd -q -d -c --no-check "$1" >/dev/null' zstd "$work/linux.frame.zst"
}
warmOff() {
    XDG_CACHE_HOME=$warmCache "$timeit" "$times" warm-off "$launcherOff"
}
smallCache=$work/cache-small
rm -rf "$smallCache" && mkdir -p "$smallCache"
XDG_CACHE_HOME=$smallCache "$work/launcher-small"
smallLauncher() {
    XDG_CACHE_HOME=$smallCache "$timeit" "$times" small-launcher "$work/launcher-small"
}
smallDirect() {
    "$timeit" "$times" small-direct "$smallCache/$unpacked/exit0"
}

say "Linux starts: $reps repetitions, launcher and limit interleaved"
for ((i = 1; i <= reps; ++i)); do
    if ((i % 2)); then
        coldLimit; coldLauncher; warmLimit; warmLauncher; warmZstd; warmOff; smallDirect; smallLauncher
    else
        coldLauncher; coldLimit; warmLauncher; warmLimit; warmOff; warmZstd; smallLauncher; smallDirect
    fi
done
# The small program's starts are short and noisy: more of them.
for ((i = 1; i <= 4 * reps; ++i)); do smallDirect; smallLauncher; done
rm -rf "$coldCache" "$limitOut/stream"

if [ -z "${BENCH_SKIP_PACK:-}" ]; then
    say "packer against zstd: $packReps repetitions"
    for ((i = 1; i <= packReps; ++i)); do
        "$timeit" "$times" pack "$packer" "${packOptions[@]}" --main "$linuxMain" "$work/app-linux" \
            -o "$work/linux.block"
        "$timeit" "$times" pack-zstd sh -c 'exec zstd -q -"$1" --zstd=wlog="$2" -T"$3" -c <"$4" >"$5"' \
            zstd "$level" "$windowLog" "$threads" "$work/linux.stream" "$work/linux.stream.zst"
    done
fi

if [ -z "${BENCH_SKIP_WINE:-}" ]; then
    say "Windows builds: the payload launcher (cache below {TEMP}) and the empty launcher"
    "$packer" "${packOptions[@]}" --main "$windowsMain" "$work/app-windows" -o "$work/windows.block"
    # An empty block: the magic, a frame holding only the end record, the trailer.
    printf '\0\0' | zstd -q -19 --no-check -c >"$work/empty.frame.zst"
    emptySize=$(($(stat -c %s "$work/empty.frame.zst") + 3 + 11))
    { printf 'ZQV'; cat "$work/empty.frame.zst"; printf '\0\0\0'
      for ((b = 0; b < 8; ++b)); do printf "\\$(printf %03o $(((emptySize - 8) >> (8 * b) & 255)))"; done
    } >"$work/empty.block"
    toolchain=$root/cmake/toolchain-mingw-w64.cmake
    quietly "$work/configure-windows.log" cmake -S "$root" -B "$work/build-windows" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLAUNCHER_BUILD_TESTS=OFF \
        -DLAUNCHER_BLOCK="$work/windows.block" '-DLAUNCHER_TARGET_SPEC={TEMP}\bench-cache'
    quietly "$work/build-windows.log" cmake --build "$work/build-windows" --target launcher_image
    quietly "$work/configure-windows-empty.log" cmake -S "$root" -B "$work/build-windows-empty" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLAUNCHER_BUILD_TESTS=OFF \
        -DLAUNCHER_BLOCK="$work/empty.block" -DLAUNCHER_BLOCK_UNCHECKED=ON
    quietly "$work/build-windows-empty.log" cmake --build "$work/build-windows-empty" --target launcher_image
    emptyExe=$(stat -c %s "$work/build-windows-empty/launcher.exe")

    say "Wine starts: $reps repetitions (prefix $LAUNCHER_WINEPREFIX)"
    wineStarted=1
    "$root/scripts/wine-run.sh" --prepare
    winTemp=$("$root/scripts/wine-run.sh" cmd.exe /c echo %TEMP% </dev/null | tr -d '\r\n')
    winCache=$(WINEPREFIX=$LAUNCHER_WINEPREFIX WINEDEBUG=-all winepath -u "$winTemp\\bench-cache" | sed 's:/*$::')
    winLauncher=$work/build-windows/launcher.exe
    wineRun() { "$timeit" "$times" "$1" "$root/scripts/wine-run.sh" "$2" </dev/null; }
    for ((i = 1; i <= reps; ++i)); do
        rm -rf "$winCache"; sync
        wineRun wine-cold "$winLauncher"
        wineRun wine-warm "$winLauncher"
        wineRun wine-app-only "$work/app-windows/$windowsMain"
    done
    cmp "$work/app-windows/lib/msi.dll" "$winCache/lib/msi.dll"
fi


coldL=$(median cold-launcher 2); coldZ=$(median cold-limit 2)
warmL=$(median warm-launcher 2); warmZ=$(median warm-limit 2)
coldR=$(ratio "$coldL" "$coldZ"); warmR=$(ratio "$warmL" "$warmZ")
warmZ0=$(median warm-zstd 2); warmFastR=$(ratio "$warmL" "$warmZ0")
warmOffL=$(median warm-off 2); warmOffR=$(ratio "$warmOffL" "$warmZ")
smallL=$(median small-launcher 2); smallD=$(median small-direct 2); smallR=$(ratio "$smallL" "$smallD")
rssCold=$(maximum cold-launcher 3); rssWarm=$(maximum warm-launcher 3)
rssZstd=$(maximum cold-limit 3)
# The decoder touches its window only as far as output goes: the smaller of window and stream.
windowBytes=$((1 << windowLog))
touched=$((streamSize < windowBytes ? streamSize : windowBytes))
rssLimitKiB=$(((touched + 16 * 1048576) / 1024))
rssMax=$((rssCold > rssWarm ? rssCold : rssWarm))
packL=$(median pack 2); packZ=$(median pack-zstd 2); packR=$(ratio "$packL" "$packZ")
wineCold=$(median wine-cold 2); wineWarm=$(median wine-warm 2); wineApp=$(median wine-app-only 2)

{
    echo "| Measure | Launcher | Limit | Ratio | Target | Result |"
    echo "|---|---|---|---|---|---|"
    echo "| Linux cold start (median of $reps) | $(ms "$coldL") | $(ms "$coldZ") | $coldR | ≤ 1.10 | $(verdict "$coldR" 1.10) |"
    echo "| Linux warm start against \`zstd -d\` of the frame (median of $reps) | $(ms "$warmL") | $(ms "$warmZ0") | $warmFastR | ≤ 0.25 | $(verdict "$warmFastR" 0.25) |"
    echo "| Linux warm start against \`zstd -d\` + CRC pass (median of $reps) | $(ms "$warmL") | $(ms "$warmZ") | $warmR | ≤ 1.10 | $(verdict "$warmR" 1.10) |"
    echo "| Linux warm start, table off (every start reads the block) | $(ms "$warmOffL") | $(ms "$warmZ") | $warmOffR | ≤ 1.10 | $(verdict "$warmOffR" 1.10) |"
    echo "| One-file program through its launcher, warm, against direct (median of $((5 * reps))) | $(ms "$smallL") | $(ms "$smallD") | $smallR | ≤ 1.50 | $(verdict "$smallR" 1.5) |"
    echo "| Peak RSS of a cold start, max over runs | $rssCold KiB | $rssLimitKiB KiB | $(ratio "$rssCold" "$rssLimitKiB") | ≤ 1.00 | $(verdict "$(ratio "$rssCold" "$rssLimitKiB")" 1.0) |"
    echo "| Peak RSS of a warm start, max over runs | $rssWarm KiB | 16384 KiB | $(ratio "$rssWarm" 16384) | ≤ 1.00 | $(verdict "$(ratio "$rssWarm" 16384)" 1.0) |"
    echo "| Peak RSS of a warm start, table off | $(maximum warm-off 3) KiB | $rssLimitKiB KiB | $(ratio "$(maximum warm-off 3)" "$rssLimitKiB") | ≤ 1.00 | $(verdict "$(ratio "$(maximum warm-off 3)" "$rssLimitKiB")" 1.0) |"
    echo "| Packer, level $level, wlog $windowLog, -T$threads (median of $packReps) | $(ms "$packL") | $(ms "$packZ") | $packR | ≤ 1.10 | $(verdict "$packR" 1.10) |"
    if [ "$wineApp" != "n/a" ]; then
        echo "| Wine cold start against the bare main program's start (median of $reps) | $(ms "$wineCold") | $(ms "$wineApp") | $(ratio "$wineCold" "$wineApp") | report | - |"
        echo "| Wine warm start against the bare main program's start (median of $reps) | $(ms "$wineWarm") | $(ms "$wineApp") | $(ratio "$wineWarm" "$wineApp") | report | - |"
    fi
    if [ -n "${emptyExe:-}" ]; then
        echo "| Windows launcher, empty block | $emptyExe bytes | 204800 bytes | $(ratio "$emptyExe" 204800) | ≤ 1.00 | $(verdict "$(ratio "$emptyExe" 204800)" 1.0) |"
    fi
    echo
    echo "- Payload: $fileCount files, $(find "$work/app-linux" -type f -printf "%s\n" | awk "{s += \$1} END {print s}") bytes; stream $streamSize bytes;"
    echo "  block $blockSize bytes, frame $frameSize bytes; frame window $windowText."
    echo "- Touched window (min of window and stream) $touched bytes; RSS limit = that + 16 MiB."
    echo "- \`zstd -d\` of the frame into a file: peak RSS $rssZstd KiB; warm limit peak $(maximum warm-limit 3) KiB."
    echo "- Wine (median of $reps, wall time through scripts/wine-run.sh): cold $(ms "$wineCold"), warm $(ms "$wineWarm"),"
    echo "  the bare main program alone $(ms "$wineApp")."
} | tee "$work/summary.md"

if [ -z "${BENCH_SKIP_FRAMES:-}" ]; then
    say "blocks in frames (bench/frames.sh)"
    "$bench/frames.sh"
fi
if [ -z "${BENCH_SKIP_FLOORS:-}" ]; then "$bench/floors.sh"; fi
