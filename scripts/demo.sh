#!/usr/bin/env bash
# Installs what is missing, builds the demo launcher for Linux and for Windows, and runs both:
# the Linux one natively, the Windows one under Wine. Each run shows the demo's output and the
# exit status the launcher handed back.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
trap 'scripts/wine-stop.sh >/dev/null 2>&1 || true' EXIT
export WINEDEBUG=-all

for preset in host windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target launcher_image
done

echo
echo "== Linux: build/host/launcher one 'two words' --exit 7"
status=0
build/host/launcher one 'two words' --exit 7 || status=$?
echo "== exit status: $status"

echo
echo "== Windows (under Wine): build/windows/launcher.exe one 'two words' --exit 7"
status=0
scripts/wine-run.sh build/windows/launcher.exe one 'two words' --exit 7 || status=$?
echo "== exit status: $status"
