#!/bin/bash
# A Linux launcher of several gigabytes: does it start, first and warm, and what does it cost?
#
#   bench/linux-large.sh
#
# Packs a '#!' script that ends with status 0, with BENCH_LARGE_GIB (8) GiB of incompressible data
# in files of 1 GiB beside it, at --level 1 into a Linux launcher that unpacks below bench/work.
# Then measures its first start (an empty cache) and BENCH_REPS (5) warm starts, and checks that
# every file came out whole (cmp against the packed folder).
#
# Timer: bench/tools/timeit (wall time from fork to the end of wait4; peak RSS from wait4).
#
# Settings (environment): BENCH_LARGE_GIB, BENCH_REPS, BENCH_HOST_BUILD (build/host) the build
# whose launcher-pack and launcher-stub-linux are used. Needs about 3 x BENCH_LARGE_GIB GiB of disk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
work=$bench/work/linux-large
reps=${BENCH_REPS:-5}
gib=${BENCH_LARGE_GIB:-8}
hostBuild=${BENCH_HOST_BUILD:-$root/build/host}
. "$bench/lib.sh"

packer=$hostBuild/launcher-pack
stub=$hostBuild/launcher-stub-linux
for needed in "$packer" "$stub"; do
    [ -e "$needed" ] || { echo "linux-large.sh: $needed is missing: build the host preset first" >&2; exit 1; }
done

beginBench times.txt
app=$work/app-${gib}g
if [ ! -d "$app" ]; then
    say "making $gib GiB of incompressible data"
    mkdir -p "$app.part"
    printf '#!/bin/sh\nexit 0\n' >"$app.part/main"
    chmod +x "$app.part/main"
    for i in $(seq "$gib"); do head -c 1G /dev/urandom >"$app.part/data$i.bin"; done
    mv "$app.part" "$app"
fi
launcher=$work/large-${gib}g
cache=$work/cache
say "packing"
"$timeit" "$times" pack "$packer" "$app" --main main --stub "$stub" -o "$launcher" --level 1 --quiet \
    --product "Large" --company "Bench" --target-spec "$cache/large"

rm -rf "$cache"
sync
"$timeit" "$times" first "$launcher" || true
for _ in $(seq "$reps"); do "$timeit" "$times" warm "$launcher" || true; done
whole=yes
for file in "$app"/*; do cmp -s "$file" "$cache/large/$(basename "$file")" || whole="NO: $(basename "$file") differs"; done
rm -rf "$cache"

statuses() { awk -v label="$1" '$1 == label {print $4}' "$times" | sort -u | tr '\n' ' '; }
{
    echo "Timer: bench/tools/timeit (wall time, peak RSS from wait4); $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
    echo "| Launcher | File size | Packing | First start | Warm start (median of $reps) | Peak RSS first / warm | Statuses first / warm | Files whole |"
    echo "|---|---|---|---|---|---|---|---|"
    echo "| $gib GiB in $gib files | $(stat -c %s "$launcher") | $(ms "$(median pack 2)") | $(ms "$(median first 2)") |" \
         "$(ms "$(median warm 2)") | $(maximum first 3) / $(maximum warm 3) KiB | $(statuses first)/ $(statuses warm)| $whole |"
} | tee "$work/summary.md"
rm -f "$launcher"
