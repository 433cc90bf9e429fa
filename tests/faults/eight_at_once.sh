#!/usr/bin/env bash
# Starts eight launchers at once on an empty cache, several rounds, and tallies what happens:
# exit statuses, messages, whether the cache is complete afterwards, and the time all rounds took.
# Launchers take turns through the target folder's lock, so every one should report a started child
# and no message. Not part of the test suite (tests/concurrency checks the same with a child that
# reads every file), run by hand:
#   tests/faults/eight_at_once.sh build/host/faults_launcher build/host/tests/faults/faults_launcher_app [rounds]
#   tests/faults/eight_at_once.sh --wine build/windows/faults_launcher.exe build/windows/tests/faults/faults_launcher_app [rounds]
set -u
wine=0
if [ "${1:-}" = "--wine" ]; then wine=1; shift; fi
launcher=$(realpath "$1") stage=$(realpath "$2") rounds=${3:-10}
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=-all
declare -A tally
begin=$(date +%s.%N)
for round in $(seq 1 "$rounds"); do
  # Wine shows no sticky bit, so to the Windows launcher /tmp is a folder everyone may change:
  # its rounds run beside the launcher instead.
  if [ $wine = 1 ]; then temp=$(mktemp -d "$(dirname "$launcher")/eight.XXXXXX"); else temp=$(mktemp -d /tmp/eight.XXXXXX); fi
  for i in 1 2 3 4 5 6 7 8; do
    if [ $wine = 1 ]; then
      wtemp="Z:$(printf '%s' "$temp" | tr / '\\')" wl="Z:$(printf '%s' "$launcher" | tr / '\\')"
      "$here/scripts/wine-run.sh" cmd.exe /c "set TMP=$wtemp&& set TEMP=$wtemp&& set TEST_CHILD_REPORT=$wtemp\\report-$i.txt&& $wl" \
        >"$temp/out-$i" 2>"$temp/err-$i" &
    else
      TMPDIR=$temp TEST_CHILD_REPORT=$temp/report-$i.txt "$launcher" >"$temp/out-$i" 2>"$temp/err-$i" &
    fi
  done
  wait
  for i in 1 2 3 4 5 6 7 8; do
    started=no; [ -s "$temp/report-$i.txt" ] && started=yes
    message=$(cat "$temp/out-$i" "$temp/err-$i" | tr -d '\r' | sed -e 's/([^)]*)$//' -e "s/'[^']*'/'PATH'/" | head -1)
    key="child started: $started; ${message:-no message}"
    tally[$key]=$(( ${tally[$key]:-0} + 1 ))
  done
  complete=yes
  for f in $(cd "$stage" && find . -type f); do cmp -s "$stage/$f" "$temp/faults-cache/$f" || complete=no; done
  tally["cache complete after the round: $complete"]=$(( ${tally["cache complete after the round: $complete"]:-0} + 1 ))
  rm -rf "$temp"
done
[ $wine = 1 ] && "$here/scripts/wine-stop.sh" >/dev/null 2>&1
for key in "${!tally[@]}"; do printf '%5d  %s\n' "${tally[$key]}" "$key"; done | sort -rn
awk -v b="$begin" -v e="$(date +%s.%N)" 'BEGIN { printf "all rounds: %.2f s\n", e - b }'
