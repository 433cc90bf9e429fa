#!/bin/bash
# Fetches and unpacks one of Debian's source packages into DESTDIR, for the
# Windows build of a library Debian has no mingw-w64 build of (libzstd,
# libdeflate).
#
#   fetch-debian-source.sh SUITE PACKAGE=VERSION DESTDIR MARKER
#
# MARKER is a file (relative to the tree) that a complete tree holds, e.g.
# lib/zstd.h. PACKAGE may name a binary package; apt finds its source.
#
# apt downloads and checks the package against the archive's signed index, so
# what is built is exactly what Debian ships, Debian's patches included. apt
# runs with a private sources folder, list folder and cache beside DESTDIR:
# the machine's apt configuration and package lists stay as they are.
set -euo pipefail

readonly KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

fail() {
    echo "fetch-debian-source.sh: $*" >&2
    exit 1
}

[ "$#" -eq 4 ] || fail "usage: fetch-debian-source.sh SUITE PACKAGE=VERSION DESTDIR MARKER"
suite=$1
package=$2
dest=$3
marker=$4
[ -e "$dest" ] && fail "$dest already exists; remove it to fetch again"

# The same mirror the machine already uses, whatever it is.
mirror=""
if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    mirror=$(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$mirror" ] && [ -r /etc/apt/sources.list ]; then
    # An older-style installation: the first plain "deb URI suite" line.
    mirror=$(awk '$1 == "deb" && $2 !~ /^\[/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || fail "found no Debian mirror in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
[ -r "$KEYRING" ] || fail "$KEYRING is missing (package debian-archive-keyring)"

work=$dest.fetch
rm -rf "$work"
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
cat >"$work/sources/source.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: $suite
Components: main
Signed-By: $KEYRING
SOURCES

apt_private=(
    -o Dir::Etc::sourcelist=/dev/null
    -o "Dir::Etc::sourceparts=$work/sources"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
    -o Acquire::Languages=none
    # The private folders belong to whoever runs the build; apt's own
    # download user could not write them.
    -o APT::Sandbox::User=root
)

apt-get "${apt_private[@]}" -q update >"$work/update.log" 2>&1 ||
    { cat "$work/update.log" >&2; fail "apt-get update of the $suite source index from $mirror failed"; }

(cd "$work/download" &&
    apt-get "${apt_private[@]}" -q source --download-only "$package") >"$work/source.log" 2>&1 ||
    { cat "$work/source.log" >&2; fail "downloading source package $package failed"; }

dsc=$(find "$work/download" -maxdepth 1 -name '*.dsc' | head -n 1)
[ -n "$dsc" ] || fail "apt-get source left no .dsc in $work/download"

# dpkg-source checks the files against the sizes and hashes in the .dsc,
# which apt has checked against the signed index. Unpack beside DESTDIR and
# move the tree into place last, so an interrupted run never leaves a half
# tree that the next configure would take as complete.
dpkg-source -x "$dsc" "$work/tree" >"$work/extract.log" 2>&1 ||
    { cat "$work/extract.log" >&2; fail "dpkg-source -x $dsc failed"; }
[ -f "$work/tree/$marker" ] || fail "the unpacked source has no $marker"
mv "$work/tree" "$dest"
rm -rf "$work"
