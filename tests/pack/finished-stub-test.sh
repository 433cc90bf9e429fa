#!/bin/bash
# Finishes the test stub with the packer's image writer and checks the result with outside tools:
# it runs and prints exactly its new region (large and small), passes the image checks, lists its
# resources, carries the given icon, signs and verifies, one changed region byte fails
# verification, the same inputs give the same bytes, and a signed stub or another program is refused.
#
#   finished-stub-test.sh TOOL STUB RUNNER...
#
# TOOL is finish_stub_tool.exe, STUB the test stub; RUNNER (the Wine wrapper) runs both.
set -uo pipefail
if [ "$#" -lt 3 ]; then
    echo "usage: finished-stub-test.sh TOOL STUB RUNNER..." >&2
    exit 2
fi
tool=$1 stub=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
for command in osslsigncode openssl python3 wrestool; do
    command -v "$command" >/dev/null || { echo "finished-stub-test: $command is missing (scripts/setup.sh installs it)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# A path as the Windows programs see it.
windows() { printf 'Z:%s' "${1//\//\\}"; }
run_tool() {  # OUTPUT REGION [ICON]: finishes the stub, the writer's message on failure
    local icon=()
    [ "$#" -ge 3 ] && icon=("$(windows "$3")")
    "${runner[@]}" "$tool" "$(windows "$stub_copy")" "$(windows "$1")" "$(windows "$2")" \
        "Test Company" "Stub Test" 1.2.3.4 "${icon[@]}" 2>&1
}
runner=("$@")
stub_copy=$tmp/stub.exe
cp "$stub" "$stub_copy"

python3 - "$tmp" <<'PYTHON'
import random, struct, sys
folder = sys.argv[1]
generator = random.Random(20261218)
open(f"{folder}/large.region", "wb").write(bytes(generator.getrandbits(8) for _ in range(5 * 1024 * 1024 + 7)))
open(f"{folder}/small.region", "wb").write(b"small region\r\n\0\xff")
# A one-image icon: a 16x16 32-bit bitmap with its AND mask.
pixels = bytes(generator.getrandbits(8) for _ in range(16 * 16 * 4)) + bytes(16 * 4)
image = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels
icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 22) + image
open(f"{folder}/test.ico", "wb").write(icon)
open(f"{folder}/test.ico.image", "wb").write(image)
PYTHON

for size in small large; do
    output=$(run_tool "$tmp/$size.exe" "$tmp/$size.region" "$tmp/test.ico") || fail "finishing with the $size region failed: $output"
    [ -f "$tmp/$size.exe" ] || continue
    "${runner[@]}" "$tmp/$size.exe" >"$tmp/$size.printed" 2>"$tmp/$size.err"
    status=$?
    [ "$status" -eq 0 ] || fail "the stub with the $size region exited with $status: $(cat "$tmp/$size.err")"
    cmp -s "$tmp/$size.printed" "$tmp/$size.region" ||
        fail "the stub with the $size region printed $(stat -c %s "$tmp/$size.printed") bytes, not its region of $(stat -c %s "$tmp/$size.region")"
    bash "$here/../image/check-image.sh" "$tmp/$size.exe" "Test Company" "Stub Test" 1.2.3.4 3 || fail "the image checks fail for the $size region"
    wrestool -x --raw -t3 -n1 "$tmp/$size.exe" >"$tmp/$size.icon" 2>/dev/null
    cmp -s "$tmp/$size.icon" "$tmp/test.ico.image" || fail "icon 1 of the $size image is not the icon file's image"
    [ "$(wrestool -l "$tmp/$size.exe" | grep -c -- '--type=3 ')" -eq 1 ] || fail "the stub's own icons are still in the $size image"
done

# The same inputs give the same bytes.
run_tool "$tmp/again.exe" "$tmp/large.region" "$tmp/test.ico" >/dev/null
cmp -s "$tmp/again.exe" "$tmp/large.exe" || fail "finishing the same stub twice gave different bytes"

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Stub Finishing Test" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >"$tmp/openssl.log" 2>&1 ||
    { cat "$tmp/openssl.log"; echo "FAIL: openssl could not make a certificate"; exit 1; }
if osslsigncode sign -certs "$tmp/cert.pem" -key "$tmp/key.pem" -h sha256 -n "Stub finishing test" \
        -in "$tmp/large.exe" -out "$tmp/signed.exe" >"$tmp/sign.log" 2>&1; then
    osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/signed.exe" >"$tmp/verify.log" 2>&1 ||
        { cat "$tmp/verify.log"; fail "the signed finished image does not verify"; }
    "${runner[@]}" "$tmp/signed.exe" >"$tmp/signed.printed" 2>/dev/null
    cmp -s "$tmp/signed.printed" "$tmp/large.region" || fail "the signed image does not print its region"
    # One byte in the middle of the region, changed in the signed file.
    python3 - "$tmp/signed.exe" "$tmp/large.region" "$tmp/changed.exe" <<'PYTHON' || fail "the region was not found in the signed image"
import sys
image = open(sys.argv[1], "rb").read()
region = open(sys.argv[2], "rb").read()
at = image.find(region)
if at < 0:
    sys.exit(1)
changed = bytearray(image)
changed[at + len(region) // 2] ^= 0x01
open(sys.argv[3], "wb").write(changed)
PYTHON
    if [ -f "$tmp/changed.exe" ]; then
        if osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/changed.exe" >"$tmp/changed.log" 2>&1; then
            fail "the image with a changed region byte still verifies"
        elif ! grep -qi "mismatch" "$tmp/changed.log"; then
            cat "$tmp/changed.log"
            fail "verification of the changed image failed, but not on its digest"
        fi
    fi
    # A signed image is not a stub to finish: the writer says so and writes nothing.
    stub_copy=$tmp/signed.exe
    output=$(run_tool "$tmp/from-signed.exe" "$tmp/small.region")
    [[ $output == *"the stub is signed; pack an unsigned stub and sign the finished launcher"* ]] ||
        fail "a signed stub was not refused as signed: $output"
    [ ! -e "$tmp/from-signed.exe" ] || fail "refusing a signed stub left an output file"
else
    cat "$tmp/sign.log"
    fail "osslsigncode could not sign the finished image"
fi

# Any other program is not a stub: the writer says so and writes nothing.
stub_copy=$tmp/other.exe
cp "$tool" "$stub_copy"
output=$(run_tool "$tmp/from-other.exe" "$tmp/small.region")
[[ $output == *"other.exe: is not a launcher stub (it has no .zqvpay section)"* ]] || fail "another program was not refused as no stub: $output"
[ ! -e "$tmp/from-other.exe" ] || fail "refusing another program left an output file"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "finished-stub-test: both regions printed exactly, image checks passed, signed and verified, a changed byte fails"
