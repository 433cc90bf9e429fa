#!/bin/sh
# Folders another account owns, for the Windows launcher under Wine. Wine shows a folder of
# another Unix user as owned by another SID (Anonymous Logon), so such an owner is made here on
# the Linux side: the target folder, filled beforehand with the application's very files, and a
# folder above a target that is still missing. Each start must end with status 2 and the message
# naming that folder, run nothing and change nothing; so must a start that finds another account's
# file where a folder of the way should be.
# Usage: foreign_owner_wine.sh WINE_RUN LAUNCHER_EXE STAGE_DIR WORK_DIR
set -u
wine_run=$1 launcher=$2 stage=$3 work=$4
fail() { echo "FAIL: $*"; exit 1; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: only root can give a folder to another user here"; exit 77; }
other=65534

mkdir -p "$work"
scratch=$(mktemp -d "$work/foreign-owner.XXXXXX")
report="$scratch/report.txt"
trap 'rm -rf "$scratch" "$scratch.err"' EXIT
trap 'exit 1' INT TERM HUP
"$wine_run" --prepare >/dev/null 2>&1 || fail "Wine did not start"

# Wine takes TEMP from its registry, not from the Linux environment: set it on the Windows side.
run() {
  TEST_CHILD_REPORT=$(winpath "$report") \
    "$wine_run" cmd.exe /c "set TMP=$(winpath "$1")&& set TEMP=$(winpath "$1")&& $(winpath "$launcher")"
}

# case TEMP_BELOW_SCRATCH THEIRS_BELOW_SCRATCH FILLED [REASON]
check() {
  temp="$scratch/$1" theirs="$scratch/$2" filled=$3 reason=${4:-owned by another user}
  [ -e "$temp" ] || mkdir -p "$temp"
  [ "$filled" = yes ] && cp -R "$stage" "$temp/safe-cache"
  chown -R "$other:$other" "$theirs"
  before=$(cd "$scratch" && find . | LC_ALL=C sort)
  run "$temp" >/dev/null 2>"$scratch.err"
  status=$?
  err=$(tr -d '\r' <"$scratch.err"); rm -f "$scratch.err"
  expected="Error, the target folder '$(winpath "$temp/safe-cache")' is not safe to use ('$(winpath "$theirs")' is $reason)."
  [ "$status" -eq 2 ] || fail "$1 $reason: status $status, expected 2 ($err)"
  [ "$err" = "$expected" ] || fail "$1 $reason: stderr '$err', expected '$expected'"
  [ ! -e "$report" ] || fail "$1 $reason: the program ran"
  [ "$(cd "$scratch" && find . | LC_ALL=C sort)" = "$before" ] || fail "$1 $reason: the launcher changed files"
}

check target target/safe-cache yes
check above/theirs above/theirs no
check deeper/theirs/mine deeper/theirs yes

# Another account's file where a folder of the way should be: refused as no folder.
mkdir -p "$scratch/shared" && echo theirs >"$scratch/shared/Me"
check shared/Me shared/Me no "not a folder"
echo "folders (and a file) of another owner under Wine: each refused by name, nothing run or changed"
