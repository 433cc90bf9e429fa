#!/bin/bash
# The packer finishing the Windows stubs as a user runs it: both subsystems with the version texts
# and icon given on its command line pass the image checks, the same inputs give the same bytes,
# --list of a launcher is --list of its block, the execution level asked for is the manifest's,
# and every refused stub or setting gives one line naming the file or option and leaves no output.
#
#   finished-stub-test.sh PACKER GUI_STUB CONSOLE_STUB BLOCK ICON OTHER_EXE
#
# OTHER_EXE is an executable that is no stub. Prints "FAIL:" lines and exits 1 on any failure.
set -uo pipefail
if [ "$#" -ne 6 ]; then
    echo "usage: finished-stub-test.sh PACKER GUI_STUB CONSOLE_STUB BLOCK ICON OTHER_EXE" >&2
    exit 2
fi
packer=$1 gui=$2 console=$3 block=$4 icon=$5 other=$6
here=$(cd "$(dirname "$0")" && pwd)
for tool in osslsigncode openssl; do
    command -v "$tool" >/dev/null || { echo "finished-stub-test: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

settings=(--company "Finished Co" --product "Finished Product" --version 3.1.4.1 --icon "$icon"
          --target-spec '{CACHE_DIR}\{COMPANY}\{PRODUCT}\{VERSION}')
for pair in "$gui:2" "$console:3"; do
    stub=${pair%:*} subsystem=${pair##*:}
    out=$tmp/finished-$subsystem.exe
    if ! "$packer" --block "$block" --stub "$stub" -o "$out" "${settings[@]}" 2>"$tmp/err"; then
        fail "the packer refused $stub: $(cat "$tmp/err")"
        continue
    fi
    bash "$here/check-image.sh" "$out" "Finished Co" "Finished Product" 3.1.4.1 "$subsystem" "$icon" ||
        fail "the image finished from $stub does not pass the image checks"
    "$packer" --block "$block" --stub "$stub" -o "$tmp/again.exe" "${settings[@]}" &&
        cmp -s "$out" "$tmp/again.exe" || fail "the same inputs gave other bytes for $stub"
    listed=$("$packer" --list "$out") || fail "--list of the image finished from $stub failed"
    [ -n "$listed" ] && [ "$listed" = "$("$packer" --list "$block")" ] ||
        fail "--list of the image finished from $stub is not --list of its block"
done

# A stub signed first: signing comes after finishing.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Launcher Stub Test" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >"$tmp/openssl.log" 2>&1 ||
    { cat "$tmp/openssl.log"; fail "openssl could not make a certificate"; }
osslsigncode sign -certs "$tmp/cert.pem" -key "$tmp/key.pem" -h sha256 -in "$gui" -out "$tmp/signed-stub.exe" \
    >"$tmp/sign.log" 2>&1 || { cat "$tmp/sign.log"; fail "osslsigncode could not sign the stub"; }
printf 'not a program\n' >"$tmp/notes.txt"

# refuse NAMED MESSAGE ARGUMENTS...: the packer must fail with one line holding both texts.
refuse() {
    local named=$1 message=$2 err status
    shift 2
    rm -f "$tmp"/refused*
    err=$("$packer" --block "$block" -o "$tmp/refused.exe" "$@" 2>&1 >/dev/null)
    status=$?
    [ "$status" -ne 0 ] || fail "the packer accepted $*"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "not one line for $*: $err"
    grep -qF -- "$named" <<<"$err" || fail "the message for $* does not name $named: $err"
    grep -qF -- "$message" <<<"$err" || fail "the message for $* does not say '$message': $err"
    ! compgen -G "$tmp/refused*" >/dev/null || fail "$* left $(ls "$tmp"/refused*)"
}
refuse "$other" "" --stub "$other"
refuse "$tmp/notes.txt" "is not a launcher stub" --stub "$tmp/notes.txt"
refuse "$tmp/signed-stub.exe" "sign" --stub "$tmp/signed-stub.exe"
refuse "--icon" "$tmp/missing.ico" --stub "$gui" --icon "$tmp/missing.ico"
refuse "$tmp/notes.txt" "not a usable icon" --stub "$gui" --icon "$tmp/notes.txt"
refuse "--version '1.2.3'" "is not four" --stub "$gui" --version 1.2.3
refuse "--version '1.2.3.99999'" "is not four" --stub "$console" --version 1.2.3.99999
refuse "--target-spec" "unknown placeholder '{NOPE}'" --stub "$gui" --target-spec '{NOPE}\x'

# The execution level asked for lands in the real stub's manifest, which stays well-formed.
for level in requireAdministrator highestAvailable; do
    if ! "$packer" --block "$block" --stub "$gui" -o "$tmp/elevated.exe" "${settings[@]}" --execution-level "$level" \
        2>"$tmp/err"; then
        fail "the packer refused --execution-level $level: $(cat "$tmp/err")"
        continue
    fi
    wrestool -x --raw -t24 -n1 "$tmp/elevated.exe" >"$tmp/elevated.manifest" 2>/dev/null
    asked=$(python3 -c '
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
found = [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel"]
print(" ".join("%s/%s" % (e.get("level"), e.get("uiAccess")) for e in found))' "$tmp/elevated.manifest" 2>&1)
    [ "$asked" = "$level/false" ] || fail "--execution-level $level gave the manifest's levels '$asked'"
done

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "finished-stub-test: both stubs finished and checked, identical bytes, listed, every refusal one line and no output"
