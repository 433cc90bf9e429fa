#!/bin/bash
# A small Windows launcher's warm start under Wine, against its one-process floor.
#
#   bench/windows-small.sh
#
# Packs two payloads: a tiny program alone (payload_tiny_child.exe of the Windows build, no C
# runtime) and the benchmark's application folder (bench/make-payload.sh, 58 files, 70 MB). Each
# payload gets four launchers: the GUI stub (the shipped kind) and the console stub, each once
# unpacking below {CACHE_DIR} (as the default target does, so SHGetFolderPathW is called) and once
# below {TEMP}. With BENCH_OTHER_STUBS set to NAME=FOLDER pairs (each folder another build's
# launcher-stub-windows-gui.exe and launcher-stub-windows-console.exe), each launcher is also made
# around those ("NAME-"), so a change is measured before and after in one run.
#
# Then measures, interleaved, each payload's:
#   - launcher warm starts (every file in place);
#   - crcspawn: bench/tools/crcspawn.c, which reads and CRC-32s every file of the same unpacked
#     folder (libdeflate's CRC, on as many threads as the launcher's check uses) and starts the
#     same child, with kernel32 alone: the least a one-process launcher does. Built for each
#     subsystem, each launcher's floor being the one of its own: under Wine, a console child of a
#     GUI process (no console) gets a console host process of its own, as on Windows it gets a
#     console window, which costs a console parent's child nothing;
#   - crcspawn+shell32: the same, also calling SHGetFolderPathW once (shell32 loaded), the floor
#     of a launcher whose target is below {CACHE_DIR};
#   - bare: the unpacked child started directly.
#
# Timer: bench/tools/timeit (wall time from fork to the end of wait4), each start through
# scripts/wine-run.sh with a lingering Wine server (prefix LAUNCHER_WINEPREFIX, or
# work/wineprefix). Figures are medians; ratios come from the same run.
#
# Settings (environment): BENCH_REPS (9) warm starts of each; BENCH_HOST_BUILD (build/host) and
# BENCH_WINDOWS_BUILD (build/windows) the builds to use; BENCH_OTHER_STUBS other builds' stubs
# ("old=DIR other=DIR").
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work/windows-small
reps=${BENCH_REPS:-9}
hostBuild=${BENCH_HOST_BUILD:-$root/build/host}
windowsBuild=${BENCH_WINDOWS_BUILD:-$root/build/windows}
. "$bench/lib.sh"

packer=$hostBuild/launcher-pack
child=$windowsBuild/payload_tiny_child.exe
deflateLibrary=$windowsBuild/liblauncher_deflate.a
deflateHeader=$(find "$windowsBuild/_deps" -name libdeflate.h -print -quit 2>/dev/null || true)
for needed in "$packer" "$windowsBuild/launcher-stub-windows-gui.exe" "$child" "$deflateLibrary" "$deflateHeader"; do
    [ -e "$needed" ] || { echo "windows-small.sh: ${needed:-libdeflate.h} is missing: build the host and windows presets first" >&2; exit 1; }
done

beginBench times.txt
say "floor programs"
subsystems="gui console"
for subsystem in $subsystems; do
    for variant in crcspawn crcspawn-shell32; do
        extra=()
        if [ "$variant" = crcspawn-shell32 ]; then extra=(-DCALL_SHELL_FOLDER); fi
        if [ "$subsystem" = gui ]; then extra+=(-mwindows); else extra+=(-mconsole); fi
        x86_64-w64-mingw32-gcc -O2 -s -nostdlib -Wl,-e,start "${extra[@]}" -I"$(dirname "$deflateHeader")" \
            -o "$work/$variant-$subsystem.exe" "$bench/tools/crcspawn.c" "$deflateLibrary" -lkernel32 -lshell32 -lgcc
    done
done

say "payloads"
rm -rf "$work/app-tiny" && mkdir -p "$work/app-tiny"
cp "$child" "$work/app-tiny/app.exe"
benchMain=$("$bench/make-payload.sh" "$work/app-bench" windows)

beginWine
payloads="tiny bench"
kinds="cache temp"
stubs=""
for pair in ${BENCH_OTHER_STUBS:-}; do stubs="$stubs ${pair%%=*}"; done
stubs="$stubs new"

# folderOf PAYLOAD KIND: where that launcher unpacks, as a Linux path.
folderOf() {
    case "$2" in
        cache) echo "$winLocalAppData/bench-small/$1" ;;
        temp) echo "$winTemp/bench-small/$1" ;;
    esac
}
mainOf() { if [ "$1" = tiny ]; then echo app.exe; else echo "$benchMain"; fi; }
# stubOf NAME SUBSYSTEM: the stub of that build ("new": this one) and subsystem.
stubOf() {
    local folder=$windowsBuild pair
    for pair in ${BENCH_OTHER_STUBS:-}; do
        if [ "${pair%%=*}" = "$1" ]; then folder=${pair#*=}; fi
    done
    echo "$folder/launcher-stub-windows-$2.exe"
}
# Every launcher of a payload: stub build, subsystem and kind, joined by '-'.
launchersOf() {
    local which subsystem kind
    for which in $stubs; do for subsystem in $subsystems; do for kind in $kinds; do
        echo "$which-$subsystem-$kind"
    done; done; done
}

for payload in $payloads; do
    for kind in $kinds; do
        spec="{CACHE_DIR}\\bench-small\\$payload"
        if [ "$kind" = temp ]; then spec="{TEMP}\\bench-small\\$payload"; fi
        for which in $stubs; do
            for subsystem in $subsystems; do
                name=$which-$subsystem-$kind-$payload
                say "packing $name"
                "$packer" "$work/app-$payload" --main "$(mainOf "$payload")" --stub "$(stubOf "$which" "$subsystem")" \
                    -o "$work/$name.exe" --level 1 --quiet --product "Small $payload" --company Bench \
                    --version 1.0.0.0 --target-spec "$spec"
            done
        done
    done
done

# The launcher's check runs on as many threads as there are processors, at most 4 (files this
# small are never cut in pieces), and never more than there are files.
threads=$(nproc)
if [ "$threads" -gt 4 ]; then threads=4; fi

for kind in $kinds; do
    for payload in $payloads; do rm -rf "$(folderOf "$payload" "$kind")"; done
done
say "first starts"
for payload in $payloads; do
    for launcher in $(launchersOf); do wineTimed "first-$launcher-$payload" "$work/$launcher-$payload.exe"; done
    folder=$(folderOf "$payload" cache)
    cmp "$work/app-$payload/$(mainOf "$payload")" "$folder/$(mainOf "$payload")"
done

say "warm starts: $reps rounds"
for _ in $(seq "$reps"); do
    for payload in $payloads; do
        folder=$(folderOf "$payload" cache)
        winFolder=$(WINEPREFIX=$LAUNCHER_WINEPREFIX WINEDEBUG=-all winepath -w "$folder")
        main=$folder/$(mainOf "$payload")
        winMain=$winFolder\\$(mainOf "$payload")
        for launcher in $(launchersOf); do wineTimed "warm-$launcher-$payload" "$work/$launcher-$payload.exe"; done
        for subsystem in $subsystems; do
            for variant in crcspawn crcspawn-shell32; do
                wineTimed "$variant-$subsystem-$payload" "$work/$variant-$subsystem.exe" "$threads" "$winFolder" "$winMain"
            done
        done
        wineTimed "bare-$payload" "$main"
    done
done
for kind in $kinds; do
    for payload in $payloads; do rm -rf "$(folderOf "$payload" "$kind")"; done
done
rmdir "$winLocalAppData/bench-small" "$winTemp/bench-small" 2>/dev/null || true

{
    echo "Timer: bench/tools/timeit through scripts/wine-run.sh; medians of $reps warm starts; ratios from this run."
    echo "Each launcher against the floors of its own subsystem."
    echo
    echo "| Payload | Launcher | Warm start | Against crcspawn | Against crcspawn+shell32 | ≤ 1.15 x crcspawn | Statuses |"
    echo "|---|---|---|---|---|---|---|"
    for payload in $payloads; do
        for launcher in $(launchersOf); do
            subsystem=$(echo "$launcher" | cut -d- -f2)
            floor=$(median "crcspawn-$subsystem-$payload" 2)
            floorShell=$(median "crcspawn-shell32-$subsystem-$payload" 2)
            warm=$(median "warm-$launcher-$payload" 2)
            echo "| $payload | $launcher | $(ms "$warm") | $(ratio "$warm" "$floor") | $(ratio "$warm" "$floorShell") | $(verdict "$(ratio "$warm" "$floor")" 1.15) | $(statuses "first-$launcher-$payload")/ $(statuses "warm-$launcher-$payload")|"
        done
        for subsystem in $subsystems; do
            floor=$(median "crcspawn-$subsystem-$payload" 2)
            floorShell=$(median "crcspawn-shell32-$subsystem-$payload" 2)
            echo "| $payload | crcspawn ($subsystem) | $(ms "$floor") | 1.000 | $(ratio "$floor" "$floorShell") | | $(statuses "crcspawn-$subsystem-$payload")|"
            echo "| $payload | crcspawn+shell32 ($subsystem) | $(ms "$floorShell") | $(ratio "$floorShell" "$floor") | 1.000 | | $(statuses "crcspawn-shell32-$subsystem-$payload")|"
        done
        echo "| $payload | bare child | $(ms "$(median "bare-$payload" 2)") | | | | $(statuses "bare-$payload")|"
    done
} | tee "$work/summary.md"
