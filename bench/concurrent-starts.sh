#!/bin/bash
# Many launchers started at once on an empty cache, against the same number started one after
# another on an empty cache: launchers that wait for the folder's lock and then find every file in
# place write nothing, so the starts together should cost no more than one after another (ratio
# at or below 1; a busy machine adds noise). Launchers that all rewrote every file would show a
# ratio well above it.
#
#   bench/concurrent-starts.sh [--wine] [LAUNCHER] [COUNT] [ROUNDS]
#
# LAUNCHER is a launcher whose target folder lies below {TEMP}; the default is the faults test
# launcher of the host build (build/host/faults_launcher: a test child and 7.5 MB of noise), or of
# the Windows build with --wine (build/windows/faults_launcher.exe, run under Wine through
# scripts/wine-run.sh). COUNT launchers per round (16, or 8 under Wine), ROUNDS rounds (4, or 3
# under Wine); each round gets fresh empty temporary folders, removed afterwards.
#
# Timer: wall-clock seconds from `date +%s.%N` around each batch (the time from the first start to
# the last launcher's end), summed over the rounds; the ratio is together / one after another.
# Each launcher's exit status must be 0, else the script stops: a failed start is no figure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
wine=0
if [ "${1:-}" = "--wine" ]; then wine=1; shift; fi
if [ $wine = 1 ]; then
  launcher=${1:-$root/build/windows/faults_launcher.exe}
  count=${2:-8}
  rounds=${3:-3}
  export WINEDEBUG=-all
  "$root/scripts/wine-run.sh" --prepare >/dev/null 2>&1
else
  launcher=${1:-$root/build/host/faults_launcher}
  count=${2:-16}
  rounds=${3:-4}
fi
[ -f "$launcher" ] || { echo "concurrent-starts: no launcher at $launcher (build it first)" >&2; exit 1; }
launcher=$(realpath "$launcher")

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# Starts the launcher once with its temporary folder at $1; its output goes to $1/out-$2.
startOne() {
  if [ $wine = 1 ]; then
    local wtemp
    wtemp=$(winpath "$1")
    "$root/scripts/wine-run.sh" cmd.exe /c "set TMP=$wtemp&& set TEMP=$wtemp&& $(winpath "$launcher")" \
      >"$1/out-$2" 2>&1
  else
    TMPDIR=$1 "$launcher" >"$1/out-$2" 2>&1
  fi
}

now() { date +%s.%N; }
elapsed() { awk -v b="$1" -v e="$2" 'BEGIN { printf "%.3f", e - b }'; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

work=$(mktemp -d "${TMPDIR:-/tmp}/concurrent-starts.XXXXXX")
trap 'rm -rf "$work"; [ $wine = 1 ] && "$root/scripts/wine-stop.sh" >/dev/null 2>&1; true' EXIT

together=0
oneByOne=0
for round in $(seq 1 "$rounds"); do
  mkdir "$work/together" "$work/one-by-one"
  begin=$(now)
  pids=()
  for i in $(seq 1 "$count"); do
    startOne "$work/together" "$i" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || { echo "concurrent-starts: a launcher started together failed:" >&2; cat "$work"/together/out-* >&2; exit 1; }
  done
  end=$(now)
  roundTogether=$(elapsed "$begin" "$end")

  begin=$(now)
  for i in $(seq 1 "$count"); do
    startOne "$work/one-by-one" "$i" || { echo "concurrent-starts: a launcher failed:" >&2; cat "$work/one-by-one/out-$i" >&2; exit 1; }
  done
  end=$(now)
  roundOneByOne=$(elapsed "$begin" "$end")
  rm -rf "$work/together" "$work/one-by-one"

  echo "round $round: $count launchers together $roundTogether s, one after another $roundOneByOne s (wall clock)"
  together=$(add "$together" "$roundTogether")
  oneByOne=$(add "$oneByOne" "$roundOneByOne")
done
awk -v t="$together" -v s="$oneByOne" -v n="$count" -v r="$rounds" 'BEGIN {
  printf "%d rounds of %d launchers: together %.2f s, one after another %.2f s, ratio %.2f (wall clock, date +%%s.%%N)\n",
         r, n, t, s, t / s }'
