#!/usr/bin/env bash
# The Windows packer (run under Wine) and the Linux packer give the same block and the same
# finished launcher, byte for byte, from the same folder and options, whatever thread count each
# uses; the Windows one takes names outside the ANSI code page, replaces an existing output,
# refuses an output that is one of its inputs, and leaves nothing behind when it fails.
#
#   same_bytes_across_systems.sh LINUX_PACKER WINDOWS_PACKER.exe WINDOWS_STUB.exe ICON EMULATOR...
set -euo pipefail
[ "$#" -ge 5 ] || { echo "usage: $0 LINUX_PACKER WINDOWS_PACKER WINDOWS_STUB ICON EMULATOR..." >&2; exit 2; }
linuxPacker=$1 windowsPacker=$2 stub=$3 icon=$4
shift 4
emulator=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Names from several scripts and planes; a compressible part and a random part large enough for
# several compression jobs at the small window below.
app=$scratch/"Ämne 日本"
mkdir -p "$app/data/sub 😀"
head -c 300000 /dev/urandom >"$app/Prögram.exe"
for i in $(seq 1 30000); do echo "line $i of the data file"; done >"$app/data/text.txt"
head -c 1500000 /dev/urandom >"$app/data/sub 😀/random żółw.bin"
: >"$app/data/empty"

# linux options | windows options: each row must give the same bytes on both sides. The small
# windows make jobs of about a megabyte, so the rows with several threads use them.
cases=(
    "--threads 1 --window-log 17|--threads 3 --window-log 17"
    "--threads 4 --level 3 --window-log 17|--threads 1 --level 3 --window-log 17"
    "--threads 2 --level 1 --checksum --window-log 18|--threads 5 --level 1 --checksum --window-log 18"
)
for row in "${cases[@]}"; do
    IFS='|' read -r linuxOptions windowsOptions <<<"$row"
    rm -f "$scratch"/*.block
    # shellcheck disable=SC2086 # the options are words
    "$linuxPacker" --quiet $linuxOptions --main Prögram.exe "$app" -o "$scratch/linux.block"
    # shellcheck disable=SC2086
    "${emulator[@]}" "$windowsPacker" --quiet $windowsOptions --main Prögram.exe "$app" -o "$scratch/wïndows.block" ||
        fail "the Windows packer failed with $windowsOptions"
    cmp "$scratch/linux.block" "$scratch/wïndows.block" ||
        fail "the blocks differ: Linux '$linuxOptions', Windows '$windowsOptions'"
done

# An existing output is replaced (Windows refuses a plain rename over a file).
"${emulator[@]}" "$windowsPacker" --quiet --level 3 --main Prögram.exe "$app" -o "$scratch/wïndows.block" ||
    fail "the Windows packer did not replace its earlier output"
"$linuxPacker" --quiet --level 3 --main Prögram.exe "$app" -o "$scratch/linux.block"
cmp "$scratch/linux.block" "$scratch/wïndows.block" || fail "the replaced block differs"

# Both list the same entries, with their names in UTF-8.
"$linuxPacker" --list "$scratch/linux.block" >"$scratch/linux.list"
"${emulator[@]}" "$windowsPacker" --list "$scratch/wïndows.block" | tr -d '\r' >"$scratch/windows.list"
cmp "$scratch/linux.list" "$scratch/windows.list" || fail "the listings differ"
grep -q '^data\\sub 😀\\random żółw.bin	1500000	' "$scratch/windows.list" ||
    fail "the listing lacks the random file under its own name: $(cat "$scratch/windows.list")"

# Finished launchers: the stub, an icon and version texts, given under names outside ANSI. A
# Windows launcher's main program must be a Windows program: any PE image does.
cp "$stub" "$app/Prögram.exe"
cp "$stub" "$scratch/stüb 日本.exe"
cp "$icon" "$scratch/ícone.ico"
finish=(--main Prögram.exe --level 3 --product "Prödukt 日本" --company "Çompany" --version 1.2.3.4
        --target-spec '{CACHE_DIR}\Çompany\{VERSION}' --tie-child off)
"$linuxPacker" --quiet --threads 2 "${finish[@]}" "$app" --stub "$scratch/stüb 日本.exe" --icon "$scratch/ícone.ico" \
    -o "$scratch/linux.exe"
"${emulator[@]}" "$windowsPacker" --quiet --threads 3 "${finish[@]}" "$app" --stub "$scratch/stüb 日本.exe" \
    --icon "$scratch/ícone.ico" -o "$scratch/wïndows.exe" || fail "the Windows packer did not finish the stub"
cmp "$scratch/linux.exe" "$scratch/wïndows.exe" || fail "the finished launchers differ"

# A refused input leaves neither the output nor a temporary file.
mkdir "$scratch/out"
set +e
message=$("${emulator[@]}" "$windowsPacker" --quiet --main missing.exe "$app" -o "$scratch/out/x.block" 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] || fail "a missing main program gave status $status"
grep -qF "the main program 'missing.exe' is not a file in" <<<"$message" || fail "unexpected message: $message"
[ -z "$(ls -A "$scratch/out")" ] || fail "a refused pack left $(ls -A "$scratch/out")"
# An output that is an input, by the file's identity (another case of its name names it too on
# Windows), or that lies in the application folder, is refused, and the input is left as it was.
cp "$scratch/stüb 日本.exe" "$scratch/stub-before.exe"
for output in "$scratch/STÜB 日本.EXE" "$scratch/./stüb 日本.exe" "$app/data/new.exe"; do
    set +e
    message=$("${emulator[@]}" "$windowsPacker" --quiet "${finish[@]}" "$app" --stub "$scratch/stüb 日本.exe" \
        -o "$output" 2>&1)
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "-o '$output' gave status $status: $message"
    grep -qE "is the same file as --stub|lies inside the application folder" <<<"$message" ||
        fail "unexpected message for -o '$output': $message"
    cmp -s "$scratch/stüb 日本.exe" "$scratch/stub-before.exe" || fail "-o '$output' changed the stub"
    [ ! -e "$app/data/new.exe" ] || fail "-o '$output' was written"
done
echo "same bytes on both systems"
