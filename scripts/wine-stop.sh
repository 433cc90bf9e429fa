#!/bin/sh
# Ends the Wine server (and every Windows program still running in it) that
# scripts/wine-run.sh started, so nothing outlives a test run. Meant for an
# exit trap: succeeds when there is nothing to stop.
WINEPREFIX=${LAUNCHER_WINEPREFIX:-${HOME:-/tmp}/.cache/launcher-wineprefix}
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG

if [ -d "$WINEPREFIX" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    # -k only sends the signal; wait so the prefix is no longer in use.
    wineserver -w </dev/null >/dev/null 2>&1 || true
fi
exit 0
