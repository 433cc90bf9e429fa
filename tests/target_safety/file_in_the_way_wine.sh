#!/bin/sh
# Another account's file where a folder of the way should be, for the Windows launcher under Wine:
# made on the Linux side as a file of another Unix user, which Wine shows as owned by another SID.
# The start must end with status 2 and the message naming that file as no folder, run nothing and
# change nothing.
# Usage: file_in_the_way_wine.sh WINE_RUN LAUNCHER_EXE WORK_DIR
set -u
wine_run=$1 launcher=$2 work=$3
fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: only root can give a file to another user here"; exit 77; }
other=65534

mkdir -p "$work"
scratch=$(mktemp -d "$work/file-in-the-way.XXXXXX")
report="$scratch/report.txt"
trap 'rm -rf "$scratch" "$scratch.err"' EXIT
trap 'exit 1' INT TERM HUP
"$wine_run" --prepare >/dev/null 2>&1 || fail "Wine did not start"

temp="$scratch/shared/Me"
mkdir -p "$scratch/shared"
echo theirs >"$temp"
chown "$other:$other" "$temp"
before=$(cd "$scratch" && find . | LC_ALL=C sort)
TEST_CHILD_REPORT=$(winpath "$report") \
  "$wine_run" cmd.exe /c "set TMP=$(winpath "$temp")&& set TEMP=$(winpath "$temp")&& $(winpath "$launcher")" \
  >/dev/null 2>"$scratch.err"
status=$?
err=$(tr -d '\r' <"$scratch.err")
expected="Error, the target folder '$(winpath "$temp/safe-cache")' is not safe to use ('$(winpath "$temp")' is not a folder)."
[ "$status" -eq 2 ] || fail "status $status, expected 2 ($err)"
[ "$err" = "$expected" ] || fail "stderr '$err', expected '$expected'"
[ ! -e "$report" ] || fail "the program ran"
[ "$(cd "$scratch" && find . | LC_ALL=C sort)" = "$before" ] || fail "the launcher changed files"
[ "$(cat "$temp")" = theirs ] || fail "the file was changed"
echo "another account's file in the way under Wine: refused as no folder, nothing run or changed"
