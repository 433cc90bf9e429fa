#!/bin/sh
# Links inside an old version, for the Windows launcher under Wine. Wine shows a Unix symbolic
# link as the file or folder it points to and cannot open it as itself, so the links are made on
# the Linux side: to a file and to a folder outside the versions, inside the old version. The new
# version's first start takes the old version away as far as it can: what the links point to stays
# as it was, and the links themselves are never followed (they stay, with the folders that hold
# them, where the system cannot remove a link as itself).
# Usage: old_version_link_wine.sh WINE_RUN OLD_EXE NEW_EXE WORK_DIR
set -u
wine_run=$1 old=$2 new=$3 work=$4
fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

mkdir -p "$work"
scratch=$(mktemp -d "$work/old-version-links.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP
"$wine_run" --prepare >/dev/null 2>&1 || fail "Wine did not start"

# Wine takes TEMP from its registry, not from the Linux environment: set it on the Windows side.
run() {
  TEST_CHILD_REPORT=$(winpath "$scratch/report.txt") \
    "$wine_run" cmd.exe /c "set TMP=$(winpath "$scratch")&& set TEMP=$(winpath "$scratch")&& $(winpath "$1")"
}

run "$old" >/dev/null 2>&1 || fail "the old version did not start"
version="$scratch/versions-home/1.0.0.0"
[ -d "$version/data" ] || fail "the old version was not unpacked at $version"
mkdir -p "$scratch/outside/folder"
printf 'precious' >"$scratch/outside/file.txt"
printf 'precious too' >"$scratch/outside/folder/inside.txt"
ln -s "$scratch/outside/file.txt" "$version/data/file-link.txt"
ln -s "$scratch/outside/folder" "$version/data/folder-link"
ln -s "$scratch/outside/file.txt" "$version/top-link.txt"

run "$new" >/dev/null 2>&1 || fail "the new version did not start"
[ -d "$scratch/versions-home/2.0.0.0" ] || fail "the new version was not unpacked"
[ "$(cat "$scratch/outside/file.txt" 2>/dev/null)" = precious ] || fail "the file a link pointed to was removed"
[ "$(cat "$scratch/outside/folder/inside.txt" 2>/dev/null)" = "precious too" ] ||
  fail "the folder a link pointed to was emptied"
[ ! -e "$version" ] || fail "the old version kept its name: $(ls -la "$scratch/versions-home" "$version" 2>&1 | tr '\n' ' ')"
[ -z "$(find "$scratch/versions-home" -name readme.txt ! -path '*2.0.0.0*')" ] ||
  fail "the old version's own files were left"
echo "links inside an old version under Wine: what they point to stayed, the version's own files went"
