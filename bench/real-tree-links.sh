#!/bin/bash
# The symbolic links of a real npm tree after unpacking: bench/make-real-tree.sh assembles the tree,
# the host build's packer packs it around the Linux stub, the launcher unpacks it (its main program
# is the tree's tiny one, which exits 0), and every link of the original tree must be a link in the
# unpacked folder with the same text, leading to the same file relative to its folder
# (node_modules/.bin/tsc, prettier, ... resolve their modules from where they lead, so a copy
# fails where the link works). node is not needed; where it is installed, tsc and prettier are
# run from the unpacked folder too.
#
#   bench/real-tree-links.sh [BUILD_DIR]
#
# BUILD_DIR is the host build (default build/host). Works in a scratch folder it removes; exit
# status 0 when every link is right, 1 naming the first that is not.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/host}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/real-tree-links.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

tree=$scratch/tree
main=$("$root/bench/make-real-tree.sh" "$tree" linux)
"$build/launcher-pack" --quiet --main "$main" "$tree" --stub "$build/launcher-stub-linux" \
    -o "$scratch/launcher" --target-spec "$scratch/target"
"$scratch/launcher"

links=0
while IFS= read -r -d '' link; do
    name=${link#"$tree"/}
    unpacked=$scratch/target/$name
    if [ ! -L "$unpacked" ]; then
        echo "real-tree-links.sh: '$name' is no link in the unpacked folder" >&2
        exit 1
    fi
    if [ "$(readlink "$unpacked")" != "$(readlink "$link")" ]; then
        echo "real-tree-links.sh: '$name' holds '$(readlink "$unpacked")' where the tree has '$(readlink "$link")'" >&2
        exit 1
    fi
    leads=$(realpath "$link")
    unpackedLeads=$(realpath "$unpacked")
    if [ "${unpackedLeads#"$scratch/target"/}" != "${leads#"$tree"/}" ]; then
        echo "real-tree-links.sh: '$name' leads to '$unpackedLeads', not to the tree's '${leads#"$tree"/}'" >&2
        exit 1
    fi
    links=$((links + 1))
done < <(find "$tree" -type l -print0)

bins=$(find "$scratch/target/node_modules/.bin" -maxdepth 1 -type l | wc -l)
echo "real-tree-links.sh: $links links kept ($bins in node_modules/.bin), each leading where the tree's does"
"$build/launcher-pack" --list "$scratch/launcher" | grep -m 3 -- '-> ' || true
# Where node is installed, the tools run from the unpacked folder as they do from the tree.
if command -v node >/dev/null; then
    for tool in tsc prettier; do
        echo "real-tree-links.sh: $tool from the unpacked folder: $("$scratch/target/node_modules/.bin/$tool" --version)"
    done
fi
