#!/bin/sh
# Assembles a tree of many small files: FILES text files of 60 to 250 bytes spread evenly over
# FOLDERS folders, the same bytes on every run, plus a tiny main program that exits 0 at once as the
# first entry.
#
#   bench/make-small-tree.sh OUTDIR FILES FOLDERS [linux|windows]
#
# OUTDIR is emptied first. Prints the main program's name relative to OUTDIR on standard output.
set -eu

if [ "$#" -lt 3 ] || [ "$#" -gt 4 ]; then
    echo "usage: bench/make-small-tree.sh OUTDIR FILES FOLDERS [linux|windows]" >&2
    exit 2
fi
out=$1
files=$2
folders=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
python3 - "$out" "$files" "$folders" <<'PY'
import os, random, sys
out, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20270104)
words = ["alpha", "beta", "gamma", "delta", "launch", "cache", "frame", "record", "folder", "module",
         "export", "const", "return", "function", "value", "index", "string", "number", "object", "null"]
for f in range(folders):
    os.makedirs(os.path.join(out, "d%04d" % f))
for i in range(files):
    length = rng.randint(60, 250)
    text = ""
    while len(text) < length:
        text += rng.choice(words) + (" " if rng.random() < 0.8 else "\n")
    with open(os.path.join(out, "d%04d" % (i % folders), "f%06d.txt" % i), "w") as handle:
        handle.write(text[:length])
PY
"$here/make-main.sh" "$out" "${4:-linux}"
