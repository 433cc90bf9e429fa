#!/bin/sh
# Writes the benchmark trees' tiny main program, which exits 0 at once, into OUTDIR and prints its
# name relative to OUTDIR.
#
#   bench/make-main.sh OUTDIR [linux|windows]
set -eu

out=$1
case "${2:-linux}" in
    linux) main=app; cc=${CC:-cc}; ccflags="-O2 -s" ;;
    windows) main=app.exe; cc=x86_64-w64-mingw32-gcc-posix; ccflags="-O2 -s -static" ;;
    *) echo "make-main.sh: system must be linux or windows, not '$2'" >&2; exit 2 ;;
esac
source=$(mktemp "${TMPDIR:-/tmp}/bench-main.XXXXXX.c")
trap 'rm -f "$source"' EXIT
echo 'int main(void) { return 0; }' >"$source"
$cc $ccflags -o "$out/$main" "$source"
echo "$main"
