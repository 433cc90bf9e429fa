#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test. Exits non-zero when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# A Wine server left running would keep whoever started us waiting; stop it on every way out.
trap 'scripts/wine-stop.sh >/dev/null 2>&1 || true' EXIT
export WINEDEBUG=-all
# Creating a fresh Wine prefix takes several seconds; do it once, before test discovery needs it.
scripts/wine-run.sh --prepare

for preset in host host-asan windows; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# Another project's build through the installed package, for both systems; reuses the builds above.
echo "== consumer: examples/consumer through find_package and add_subdirectory"
scripts/test-consumer.sh

# The release archives and the README's no-compiler commands run from them.
echo "== release: the archives and the README's commands"
scripts/test-release.sh
