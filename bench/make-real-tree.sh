#!/bin/sh
# Assembles a real application tree that nobody here wrote: an npm project's node_modules (seven
# widely used packages at fixed versions with their dependencies, about 9,500 files in 800 folders,
# 110 MB), plus a tiny main program that exits 0 at once as the first entry. The packages are
# fetched once with npm into a cache folder and copied from there on later runs.
#
#   bench/make-real-tree.sh OUTDIR [linux|windows]
#
# OUTDIR is emptied first. Prints the main program's name relative to OUTDIR on standard output.
# LAUNCHER_REAL_TREE_CACHE names the cache folder (default ~/.cache/launcher-bench-real-tree).
set -eu

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    echo "usage: bench/make-real-tree.sh OUTDIR [linux|windows]" >&2
    exit 2
fi
out=$1
system=${2:-linux}
cache=${LAUNCHER_REAL_TREE_CACHE:-${HOME:-/tmp}/.cache/launcher-bench-real-tree}
packages="typescript@5.4.5 eslint@8.57.0 webpack@5.91.0 prettier@3.2.5 lodash@4.17.21 rxjs@7.8.1 @babel/core@7.24.5"

case "$system" in
    linux|windows) ;;
    *) echo "make-real-tree.sh: system must be linux or windows, not '$system'" >&2; exit 2 ;;
esac

if [ ! -f "$cache/done" ]; then
    command -v npm >/dev/null || { echo "make-real-tree.sh: npm is needed (apt-get install npm)" >&2; exit 1; }
    rm -rf "$cache"
    mkdir -p "$cache"
    echo '{"name":"real-tree","version":"1.0.0","private":true}' >"$cache/package.json"
    # No install scripts: only the packages' files are wanted, never their code run.
    (cd "$cache" && npm install --no-audit --no-fund --ignore-scripts --loglevel=error $packages) >&2
    touch "$cache/done"
fi

rm -rf "$out"
mkdir -p "$out"
cp -a "$cache/node_modules" "$out/node_modules"
"$(dirname "$0")/make-main.sh" "$out" "$system"
