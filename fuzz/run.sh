#!/bin/sh
# Builds the fuzz targets with clang and runs them side by side for the given number of seconds
# (default 600), one process each, then prints what each run reached and any input that failed.
# Further arguments name the targets to run (default: all of them). The working corpora and the
# failing inputs stay under build/fuzz; fuzz/corpus holds only seeds.
set -eu
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-reader records stub region table parallel defaults}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$root/build/fuzz"

cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$out" -j 2 >/dev/null

# The longest input each target is given. libFuzzer's own default is the longest seed, which kept
# the stubs under 33 KB: an image's sections and resource tree, and a block's frames, reach their
# limits only in larger inputs.
maxLength() {
  case $1 in
    stub) echo 1048576 ;;
    table|parallel|defaults) echo 262144 ;;
    *) echo 0 ;;
  esac
}

mkdir -p "$out/artifacts"
pids=""
for target in $targets; do
  mkdir -p "$out/corpus-$target"
  cp -n "$here/corpus/$target"/* "$out/corpus-$target"/ 2>/dev/null || true
  limits="-rss_limit_mb=2048"
  # The packer reads a main program within a budget (64 MiB, or 4 times the file): one allocation
  # or a process far above it is a crafted file that got past the budget.
  if [ "$target" = defaults ]; then limits="-rss_limit_mb=2048 -malloc_limit_mb=256"; fi
  # shellcheck disable=SC2086
  "$out/fuzz_$target" -max_total_time="$seconds" $limits -timeout=20 -print_final_stats=1 \
    -max_len="$(maxLength "$target")" -artifact_prefix="$out/artifacts/$target-" "$out/corpus-$target" \
    >"$out/fuzz_$target.log" 2>&1 &
  pids="$pids $!"
done
status=0
for pid in $pids; do
  wait "$pid" || status=1
done

for target in $targets; do
  echo "== fuzz_$target"
  grep -E '^#[0-9]+' "$out/fuzz_$target.log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$out/fuzz_$target.log" || true
  grep -E 'ERROR|INVARIANT|Test unit written' "$out/fuzz_$target.log" || true
done
ls "$out/artifacts" 2>/dev/null | sed 's/^/artifact: /'
exit $status
