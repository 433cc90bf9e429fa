#!/usr/bin/env bash
# Starts eight launchers at once on an empty cache, several rounds, and tallies what happens:
# exit statuses, messages, and whether the cache is complete afterwards. Launchers coordinate
# nothing between them; this shows what that means. Not part of the test suite (its outcome is a
# race), run by hand:
#   tests/faults/eight_at_once.sh build/host/faults_launcher build/host/tests/faults/faults_launcher_app [rounds]
#   tests/faults/eight_at_once.sh --wine build/windows/faults_launcher.exe build/windows/tests/faults/faults_launcher_app [rounds]
set -u
wine=0
if [ "${1:-}" = "--wine" ]; then wine=1; shift; fi
launcher=$(realpath "$1") stage=$(realpath "$2") rounds=${3:-10}
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=-all
declare -A tally
for round in $(seq 1 "$rounds"); do
  temp=$(mktemp -d /tmp/eight.XXXXXX)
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
