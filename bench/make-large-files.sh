#!/bin/sh
# Assembles a tree of a few large incompressible files: COUNT files of MIB mebibytes each (default
# four of 256), the same bytes on every run (AES-CTR of zeros under a fixed key), plus a tiny main
# program that exits 0 at once as the first entry.
#
#   bench/make-large-files.sh OUTDIR [linux|windows] [COUNT] [MIB]
#
# OUTDIR is emptied first. Prints the main program's name relative to OUTDIR on standard output.
set -eu

if [ "$#" -lt 1 ] || [ "$#" -gt 4 ]; then
    echo "usage: bench/make-large-files.sh OUTDIR [linux|windows] [COUNT] [MIB]" >&2
    exit 2
fi
out=$1
count=${3:-4}
mib=${4:-256}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/data"
for i in $(seq 1 "$count"); do
    key=$(printf '%032x' "$i")
    head -c $((mib << 20)) /dev/zero |
        openssl enc -aes-128-ctr -nosalt -K "$key" -iv 00000000000000000000000000000000 >"$out/data/part$i.bin"
done
"$here/make-main.sh" "$out" "${2:-linux}"
