#!/bin/sh
# A full disk for the Windows launcher under Wine: a file size limit on the Linux side (SIGXFSZ
# ignored, so a write past it fails), then a start without the limit must repair every file.
# Usage: disk_full_wine.sh WINE_RUN LAUNCHER_EXE STAGE_DIR CHILD_NAME WORK_DIR
# The scratch folder lies in WORK_DIR, not in /tmp: Wine does not show the sticky bit, so to the
# launcher /tmp is a folder everyone may change, and it refuses to unpack below it.
set -u
wine_run=$1 launcher=$2 stage=$3 child=$4 work=$5
mkdir -p "$work"
temp=$(mktemp -d "$work/faults-wine-full.XXXXXX")
trap 'rm -rf "$temp"' EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
wtemp=$(winpath "$temp")
wlauncher=$(winpath "$launcher")
cache="$temp/faults-cache"
fail() { echo "FAIL: $*"; exit 1; }

# Wine takes TEMP from its registry, not from the Linux environment: set it on the Windows side.
run() { "$wine_run" cmd.exe /c "set TMP=$wtemp&& set TEMP=$wtemp&& $wlauncher"; }

# Start the Wine server first, so the limit applies to the launcher alone.
"$wine_run" --prepare >/dev/null 2>&1
out=$( (trap '' XFSZ; ulimit -f 2000; run) 2>"$temp.err")
status=$?
err=$(cat "$temp.err"); rm -f "$temp.err"
[ "$status" -eq 2 ] || fail "status $status, expected 2 (stdout: $out, stderr: $err)"
case "$err" in
  "Error, couldn't unpack file to target path. ([Error "*) ;;
  *) fail "stderr: $err" ;;
esac
cmp -s "$stage/$child" "$cache/$child" || fail "the program before the failing record was not written whole"
left=$(find "$cache" -name '~unpack.*')
[ -z "$left" ] || fail "the cut file was left behind: $left"

run >/dev/null 2>&1 || fail "the next start failed: $?"
for f in "$child" data/readme.txt noise-a.bin noise-b.bin noise-c.bin; do
  cmp -s "$stage/$f" "$cache/$f" || fail "$f was not repaired"
done
echo "disk full under Wine: reported, and repaired by the next start"
