#!/bin/bash
# Signs a launcher image with a throwaway certificate, verifies the signature, runs the signed
# image, and shows that one changed byte of its payload region (in the block, or in the settings
# before it) breaks the signature.
#
#   sign-test.sh IMAGE BLOCK [RUNNER...]
#
# BLOCK is the block file the image was built around, to find the block inside the image. RUNNER
# (the Wine wrapper) runs the image. Prints "FAIL:" lines and exits 1 on any failure.
set -uo pipefail
if [ "$#" -lt 2 ]; then
    echo "usage: sign-test.sh IMAGE BLOCK [RUNNER...]" >&2
    exit 2
fi
image=$1 block=$2
shift 2
for tool in osslsigncode openssl python3; do
    command -v "$tool" >/dev/null || { echo "sign-test: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A self-signed code-signing certificate that lives for this test only.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Launcher Signing Test" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >"$tmp/openssl.log" 2>&1 ||
    { cat "$tmp/openssl.log"; echo "FAIL: openssl could not make a certificate"; exit 1; }
osslsigncode sign -certs "$tmp/cert.pem" -key "$tmp/key.pem" -h sha256 -n "Launcher signing test" \
    -in "$image" -out "$tmp/signed.exe" >"$tmp/sign.log" 2>&1 ||
    { cat "$tmp/sign.log"; echo "FAIL: osslsigncode could not sign $image"; exit 1; }

if ! osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/signed.exe" >"$tmp/verify.log" 2>&1; then
    cat "$tmp/verify.log"
    fail "the signed image does not verify"
fi

# The signed image still finds and unpacks its block, and the child's status comes back.
if [ "$#" -gt 0 ]; then
    output=$(TEST_CHILD_EXIT=37 "$@" "$tmp/signed.exe" signed-run-marker 2>&1)
    status=$?
    [ "$status" -eq 37 ] || fail "the signed image exited with $status, expected 37; it printed: $output"
    grep -q signed-run-marker <<<"$output" || fail "the signed image's child did not report its argument: $output"
fi

# One byte in the middle of the block, and one of the settings (the region's flags), each changed
# in the signed file.
python3 - "$tmp/signed.exe" "$block" "$tmp/changed-block.exe" "$tmp/changed-settings.exe" <<'PYTHON' ||
import sys
image = open(sys.argv[1], "rb").read()
block = open(sys.argv[2], "rb").read()
at = image.find(block)
region = image.find(b"ZQVREGON")
if at < 0 or image.find(block, at + 1) >= 0 or region < 0 or region > at:
    sys.exit(1)
for where, name in ((at + len(block) // 2, sys.argv[3]), (region + 12, sys.argv[4])):
    changed = bytearray(image)
    changed[where] ^= 0x01
    open(name, "wb").write(changed)
PYTHON
    fail "the block or its region was not found in the signed image"
for what in block settings; do
    [ -f "$tmp/changed-$what.exe" ] || continue
    if osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/changed-$what.exe" >"$tmp/changed.log" 2>&1; then
        cat "$tmp/changed.log"
        fail "the image with a changed $what byte still verifies"
    elif ! grep -qi "mismatch" "$tmp/changed.log"; then
        cat "$tmp/changed.log"
        fail "verification of the image with a changed $what byte failed, but not on its digest"
    fi
done

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "sign-test: signed, verified, ran, and a changed block or settings byte fails verification"
