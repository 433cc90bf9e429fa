#!/bin/sh
# Builds the fuzz targets with clang and runs them side by side for the given number of seconds
# (default 600), one process each, then prints what each run reached and any input that failed.
# The working corpora and the failing inputs stay under build/fuzz; fuzz/corpus holds only seeds.
set -eu
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$root/build/fuzz"

cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$out" -j 2 >/dev/null

mkdir -p "$out/artifacts"
for target in reader records stub region; do
  mkdir -p "$out/corpus-$target"
  cp -n "$here/corpus/$target"/* "$out/corpus-$target"/ 2>/dev/null || true
  "$out/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "$out/corpus-$target" >"$out/fuzz_$target.log" 2>&1 &
  eval "pid_$target=\$!"
done
status=0
wait "$pid_reader" || status=1
wait "$pid_records" || status=1
wait "$pid_stub" || status=1
wait "$pid_region" || status=1

for target in reader records stub region; do
  echo "== fuzz_$target"
  grep -E '^#[0-9]+' "$out/fuzz_$target.log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$out/fuzz_$target.log" || true
  grep -E 'ERROR|INVARIANT|Test unit written' "$out/fuzz_$target.log" || true
done
ls "$out/artifacts" 2>/dev/null | sed 's/^/artifact: /'
exit $status
