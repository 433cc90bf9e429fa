#!/bin/sh
# Installs everything both builds and their tests need on Debian 12, as root.
# Safe to run before every build: when nothing is missing it only asks dpkg.
set -eu

packages="
g++-mingw-w64-x86-64-posix
mingw-w64-tools
libz-mingw-w64-dev
wine64
wine
libzstd-dev
libdeflate-dev
musl-tools
zstd
zlib1g-dev
googletest
icoutils
ninja-build
cmake
g++
binutils
dpkg-dev
clang
python3
osslsigncode
openssl
xvfb
openbox
xdotool
x11-utils
"

# One dpkg-query for the whole list keeps the nothing-to-do case quick. Only
# "install ok installed" means all of a package's files are there; unknown
# packages print nothing and so count as missing too.
# shellcheck disable=SC2086 # the list is split on purpose
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null |
    awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' || true)
missing=""
for p in $packages; do
    if ! printf '%s\n' "$installed" | grep -qx "$p"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh: missing packages:$missing" >&2
    echo "setup.sh: run this script as root to install them" >&2
    exit 1
fi

echo "setup.sh: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086 # the list is split on purpose
apt-get install -y --no-install-recommends $missing
