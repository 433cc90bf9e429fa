#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test. Exits non-zero when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# Windows launchers under Wine refuse a target folder below a folder that everyone may change, and
# Wine shows a sticky Unix folder such as /tmp as one (its DACL has no way to say "sticky"). The
# tests unpack beside their builds, so a tree that lies below such a folder is tested from a copy
# in the user's own cache folder instead (the copy is made anew each time).
belowSharedFolder() {
  local folder
  folder=$(pwd -P)
  while [ "$folder" != "/" ]; do
    folder=$(dirname "$folder")
    if [ -n "$(find "$folder" -maxdepth 0 -perm -0002 2>/dev/null)" ]; then return 0; fi
  done
  return 1
}
if [ -z "${LAUNCHER_TEST_COPY:-}" ] && belowSharedFolder; then
  copy=${HOME:-/root}/.cache/launcher-test-tree
  echo "== $(pwd -P) lies below a folder everyone may write in: testing a copy in $copy"
  rm -rf "$copy"
  mkdir -p "$copy"
  tar --exclude=./build --exclude=./bench/work -cf - . | tar -xf - -C "$copy"
  LAUNCHER_TEST_COPY=1 exec "$copy/scripts/test-all.sh"
fi

scripts/setup.sh
# A Wine server left running would keep whoever started us waiting; stop it on every way out.
trap 'scripts/wine-stop.sh >/dev/null 2>&1 || true' EXIT
export WINEDEBUG=-all
# Creating a fresh Wine prefix takes several seconds; do it once, before test discovery needs it.
scripts/wine-run.sh --prepare

# Every test removes what it makes in the temporary folders, also when it fails: the folders are
# listed now and after the run, and whatever is new fails the run by name. The Windows tests use
# the Wine prefix's temporary folder.
winePrefix=${LAUNCHER_WINEPREFIX:-${HOME:-/tmp}/.cache/launcher-wineprefix}
listTemporaryFolders() {
  # Wine keeps it in users/NAME/Temp or, in newer versions, users/NAME/AppData/Local/Temp.
  { echo "${TMPDIR:-/tmp}"; find "$winePrefix/drive_c/users" -mindepth 2 -maxdepth 4 -type d -name Temp 2>/dev/null; } |
    while IFS= read -r folder; do find "$folder" -mindepth 1 -maxdepth 1 2>/dev/null; done |
    # Every Wine server (one per prefix: the tests with a prefix of their own start more) makes a
    # wine-XXXXXX folder for its socket and leaves it when it ends; Wine's, not a test's.
    # An X server (the progress window test's Xvfb) makes /tmp/.X11-unix for its socket and leaves
    # it, as every X server on a desktop does; like the other /tmp/.*-unix folders it is the system's.
    grep -v -E '/wine-[A-Za-z0-9]{6}$' | grep -v -E '^/tmp/\.(X11|ICE|XIM|font|Test)-unix$' | LC_ALL=C sort
}
temporaryBefore=$(mktemp "${TMPDIR:-/tmp}/test-all-temporaries.XXXXXX")
trap 'rm -f "$temporaryBefore"; scripts/wine-stop.sh >/dev/null 2>&1 || true' EXIT
listTemporaryFolders >"$temporaryBefore"

for preset in host host-asan windows; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# The tests that unpack on several threads, under ThreadSanitizer: only their targets are built
# (the build preset names them) and only they run (the test preset's filter).
echo "== host-tsan: the parallel unpacking tests under ThreadSanitizer"
cmake --preset host-tsan
cmake --build --preset host-tsan
ctest --preset host-tsan

# Another project's build through the installed package, for both systems; reuses the builds above.
echo "== consumer: examples/consumer through find_package and add_subdirectory"
scripts/test-consumer.sh

# The release archives and the README's no-compiler commands run from them.
echo "== release: the archives and the README's commands"
scripts/test-release.sh

echo "== temporary folders: nothing left behind"
left=$(listTemporaryFolders | LC_ALL=C comm -13 "$temporaryBefore" -)
if [ -n "$left" ]; then
  echo "FAIL: the test run left these in the temporary folders:" >&2
  echo "$left" >&2
  exit 1
fi
