#!/bin/sh
# Assembles a tree of shared libraries nobody here chose: the system's own libraries of 300 KiB to
# 2 MiB in /usr/lib/x86_64-linux-gnu, taken in name order until about 50 MB, under lib/, plus a tiny
# main program that exits 0 at once as the first entry. Which libraries depends on the machine's
# packages; the summary names how many files it got.
#
#   bench/make-library-tree.sh OUTDIR [linux|windows]
#
# OUTDIR is emptied first. Prints the main program's name relative to OUTDIR on standard output.
set -eu

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    echo "usage: bench/make-library-tree.sh OUTDIR [linux|windows]" >&2
    exit 2
fi
out=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/lib"
total=0
for library in $(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +300k -size -2049k | LC_ALL=C sort); do
    [ "$total" -lt 50000000 ] || break
    cp "$library" "$out/lib/"
    total=$((total + $(stat -c %s "$library")))
done
"$here/make-main.sh" "$out" "${2:-linux}"
