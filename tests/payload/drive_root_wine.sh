#!/bin/sh
# A target folder that is a drive's root, for the Windows launcher under Wine. The prefix gets a
# drive letter of its own, mapped to a scratch folder (never to /), {TEMP} names that drive's
# root, and the launcher's target spec is "{TEMP}": the program lies directly below the drive
# root, its parent folder being the drive alone. Both starts must unpack and run the program, the
# first writing every file and making nothing on the drive but the application's own folders,
# the second leaving everything alone. The mapping is made and removed here.
# Usage: drive_root_wine.sh WINE_RUN LAUNCHER_EXE STAGE_DIR CHILD_NAME WORK_DIR
set -u
wine_run=$1 launcher=$2 stage=$3 child=$4 work=$5
fail() { echo "FAIL: $*"; exit 1; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# The prefix that wine-run.sh uses.
prefix=${LAUNCHER_WINEPREFIX:-${HOME:-/tmp}/.cache/launcher-wineprefix}
"$wine_run" --prepare >/dev/null 2>&1 || fail "Wine did not start in $prefix"
[ -d "$prefix/dosdevices" ] || fail "no drive folder in $prefix"

mkdir -p "$work"
scratch=$(mktemp -d "$work/drive-root.XXXXXX")
report=$(mktemp "$work/drive-root-report.XXXXXX")
link=
cleanup() {
  # Only a mapping made here is removed, and only while it still points at this scratch folder.
  if [ -n "$link" ] && [ "$(readlink "$link")" = "$scratch" ]; then rm -f "$link"; fi
  rm -rf "$scratch" "$report"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A mapping that an interrupted run of this script left behind points at a scratch folder that is
# gone: it is removed, and no other.
for candidate in t u v w x y; do
  stale=$(readlink "$prefix/dosdevices/$candidate:" 2>/dev/null) || continue
  case "$stale" in
    "$work"/drive-root.*) [ -e "$stale" ] || rm -f "$prefix/dosdevices/$candidate:" ;;
  esac
done

# The first letter no one uses; ln -T never writes into a folder a taken name points to.
letter=
for candidate in t u v w x y; do
  if ln -sT "$scratch" "$prefix/dosdevices/$candidate:" 2>/dev/null; then
    link="$prefix/dosdevices/$candidate:"
    letter=$(printf '%s' "$candidate" | tr a-z A-Z)
    break
  fi
done
[ -n "$letter" ] || fail "no free drive letter among T to Y in $prefix"

# Wine takes TEMP from its registry, not from the Linux environment: set it on the Windows side.
run() {
  TEST_CHILD_REPORT=$(winpath "$report") TEST_CHILD_EXIT=42 \
    "$wine_run" cmd.exe /c "set TMP=$letter:\\&& set TEMP=$letter:\\&& $(winpath "$launcher")"
}

listing() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }
expected=$(listing "$stage")

out=$(run 2>&1)
status=$?
[ "$status" -eq 42 ] || fail "first start: status $status, expected the child's 42 ($out)"
[ -s "$report" ] || fail "first start: the child did not run"
[ "$(listing "$scratch")" = "$expected" ] || fail "first start left on the drive: $(listing "$scratch")"
for f in $(cd "$stage" && find . -type f); do
  cmp -s "$stage/$f" "$scratch/$f" || fail "first start: $f differs from the packed file"
done

# Aged files show any rewrite by the second start.
find "$scratch" -type f -exec touch -d '2001-01-01 00:00:00' {} +
: >"$report"
out=$(run 2>&1)
status=$?
[ "$status" -eq 42 ] || fail "second start: status $status, expected the child's 42 ($out)"
[ -s "$report" ] || fail "second start: the child did not run"
[ "$(listing "$scratch")" = "$expected" ] || fail "second start left on the drive: $(listing "$scratch")"
rewritten=$(find "$scratch" -type f -newermt '2001-01-02')
[ -z "$rewritten" ] || fail "second start rewrote unchanged files: $rewritten"
echo "drive root under Wine ($letter:): unpacked and run, and left alone the second time"
