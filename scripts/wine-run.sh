#!/bin/sh
# Runs a Windows program under Wine; CMAKE_CROSSCOMPILING_EMULATOR of the
# Windows build, so ctest and gtest_discover_tests come through here.
#
# Plain `wine` costs seconds per program: each first client of a server
# starts Wine's helper processes, which inherit the caller's output pipe, and
# ctest waits until they have gone. So the first run here starts a lingering
# server and warms it with a throwaway program whose streams are /dev/null;
# later runs find the helpers already up and cost a fraction of a second.
# scripts/wine-stop.sh ends the server when a test run is over.
#
#   wine-run.sh PROGRAM.exe [ARGUMENT...]
#   wine-run.sh --prepare     only create the prefix and start the server
#
# Creating a prefix takes several seconds, longer than gtest_discover_tests
# waits by default: a test command calls --prepare before the build.
#
# LAUNCHER_WINEPREFIX       the prefix to use; a dedicated one by default, so
#                           tests that edit the Wine registry never touch the
#                           user's own prefix
# LAUNCHER_WINESERVER_LINGER seconds the server stays up after the last Windows
#                           program ends, so a forgotten wine-stop.sh costs
#                           nothing for long (default 300)
#
# Wine runs without address space randomisation (setarch -R, where the system
# allows it; the programs a Windows program starts inherit it). With it, about
# one Wine start in 2,000 finds its fixed shared-data page taken ("failed to
# map the shared user data") and ends at once with status 1: a test failing
# for nothing, or a death test's child that never ran.
set -eu

WINEPREFIX=${LAUNCHER_WINEPREFIX:-${HOME:-/tmp}/.cache/launcher-wineprefix}
# Without a display Wine prints driver noise on stderr, and Debian's wrapper
# a wine32 hint; tests compare stderr exactly.
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
fixedLayout=
if setarch -R true 2>/dev/null; then fixedLayout="setarch -R"; fi

if [ "$#" -eq 0 ]; then
    echo "usage: wine-run.sh PROGRAM.exe [ARGUMENT...] | wine-run.sh --prepare" >&2
    exit 2
fi

mkdir -p "$WINEPREFIX"

# Parallel tests (ctest -j) would otherwise all try to create the prefix or
# start a server at once. Nothing Wine starts may inherit the lock's
# descriptor, or a lingering server would hold the lock for good.
exec 9>"$WINEPREFIX/.launcher-run.lock"
if ! flock -w 600 9; then
    echo "wine-run.sh: timed out waiting for another run to set up $WINEPREFIX" >&2
    exit 1
fi

# Exit status 0: this call started the server (any other: one is running).
if wineserver "-p${LAUNCHER_WINESERVER_LINGER:-300}" </dev/null >/dev/null 2>&1 9>&-; then
    # Creates or updates the prefix when needed. The DLL overrides keep Wine
    # from offering to install Mono and Gecko (a dialog when a display is
    # set); no test needs .NET or an HTML engine.
    if ! WINEDLLOVERRIDES="mscoree,mshtml=" $fixedLayout wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 9>&-; then
        echo "wine-run.sh: Wine failed to start in $WINEPREFIX" >&2
        exit 1
    fi
fi

exec 9>&-
if [ "$1" = "--prepare" ]; then
    exit 0
fi
exec $fixedLayout wine "$@"
