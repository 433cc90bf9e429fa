#!/bin/bash
# Checks a built Windows launcher image from Linux: PE header settings,
# imported DLLs, manifest, version resource and icon.
#
#   check-image.sh IMAGE COMPANY PRODUCT VERSION [SUBSYSTEM [ICON]]
#
# COMPANY, PRODUCT and VERSION are the values the image was built with; SUBSYSTEM is the expected
# subsystem number (2, the default: Windows GUI; 3: console); ICON an .ico file whose images must
# be exactly the image's icon images. Prints
# one "FAIL:" line per mismatch and exits 1 if there was any.
set -uo pipefail

if [ "$#" -lt 4 ] || [ "$#" -gt 6 ]; then
    echo "usage: check-image.sh IMAGE COMPANY PRODUCT VERSION [SUBSYSTEM [ICON]]" >&2
    exit 2
fi
image=$1 company=$2 product=$3 version=$4 subsystem=${5:-2} icon=${6:-}
case $subsystem in
    2) subsystem_name="2 (Windows GUI)" ;;
    3) subsystem_name="3 (Windows console)" ;;
    *) echo "check-image: expected subsystem \"$subsystem\" is neither 2 nor 3" >&2; exit 2 ;;
esac
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "check-image: expected version \"$version\" is not four dot-separated numbers" >&2
    exit 2
fi

objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
for tool in "$objdump" wrestool python3; do
    command -v "$tool" >/dev/null || { echo "check-image: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
[ -f "$image" ] || { echo "check-image: $image does not exist" >&2; exit 2; }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

headers=$("$objdump" -p "$image" 2>&1) || { echo "check-image: $objdump cannot read $image:"; echo "$headers"; exit 1; }

# Each header field's first value, e.g. "Subsystem  00000002 (Windows GUI)".
declare -A header
while read -r name value _; do
    [ -n "$name" ] && [ -z "${header[$name]+set}" ] && header[$name]=$value
done <<<"$headers"

expect_header() {
    local name=$1 expected=$2 what=$3 actual
    actual=${header[$name]:-}
    if [ -z "$actual" ]; then
        fail "$name: not found in the PE headers"
    elif ! [[ $actual =~ ^(0x)?[0-9a-fA-F]+$ ]]; then
        fail "$name is \"$actual\", not a hexadecimal number"
    elif [ $((16#${actual#0x})) -ne $((expected)) ]; then
        fail "$name is $actual, expected $what"
    fi
}

# objdump prints sizes and the subsystem in hexadecimal; the small version
# numbers read the same in either base.
expect_header Magic 0x20b "020b (PE32+, a 64-bit image)"
expect_header Subsystem "$subsystem" "$subsystem_name"
expect_header MajorSubsystemVersion 6 6
expect_header MinorSubsystemVersion 0 0
expect_header MajorOSystemVersion 6 6
expect_header MinorOSystemVersion 0 0
expect_header SizeOfStackReserve 0x968000 0x968000

# The image is copied alone: it may import only what every Windows has.
dlls=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$headers" | tr -d '\r')
if [ -z "$dlls" ]; then
    fail "no imported DLLs found (an image always imports KERNEL32.dll)"
fi
while IFS= read -r dll; do
    [ -n "$dll" ] || continue
    case "${dll,,}" in
        kernel32.dll | ntdll.dll | msvcrt.dll | shell32.dll | advapi32.dll | user32.dll | api-ms-win-*) ;;
        *) fail "imports $dll, which is not a system DLL (link it statically)" ;;
    esac
done <<<"$dlls"

resources=$(wrestool -l "$image" 2>&1) || { fail "wrestool cannot list the resources: $resources"; resources=""; }
if ! grep -q -- '--type=14 ' <<<"$resources"; then
    fail "no icon group resource (type 14)"
fi
if ! grep -q -- '--type=3 ' <<<"$resources"; then
    fail "no icon image resource (type 3)"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
wrestool -x --raw -t24 -n1 "$image" >"$tmp/manifest" 2>/dev/null
wrestool -x --raw -t16 "$image" >"$tmp/version" 2>/dev/null

# The resources are structured data; parsing them beats pattern matching.
python3 - "$tmp/manifest" "$tmp/version" "$company" "$product" "$version" <<'PYTHON'
import struct
import sys
import xml.etree.ElementTree as ET

manifest_path, version_path, company, product, version = sys.argv[1:]
failures = []


def fail(text):
    failures.append(text)


def local(tag):
    return tag.rsplit("}", 1)[-1]


def check_manifest(data):
    if not data:
        fail("no manifest resource (type 24, id 1)")
        return
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        fail(f"the manifest is not well-formed XML: {e}")
        return
    elements = list(root.iter())

    def named(name):
        return [e for e in elements if local(e.tag) == name]

    aware = [(e.text or "").strip().lower() for e in named("longPathAware")
             if e.tag == "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware"]
    if aware != ["true"]:
        fail(f"manifest: longPathAware in the 2016 WindowsSettings namespace is {aware or 'missing'}, expected true")

    levels = named("requestedExecutionLevel")
    if len(levels) != 1:
        fail(f"manifest: {len(levels)} requestedExecutionLevel elements, expected 1")
    else:
        level, ui = levels[0].get("level"), levels[0].get("uiAccess")
        if level != "asInvoker":
            fail(f"manifest: execution level {level!r}, expected 'asInvoker'")
        if ui != "false":
            fail(f"manifest: uiAccess {ui!r}, expected 'false'")

    wanted = {
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Windows Vista",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10",
    }
    found = {(e.get("Id") or "").lower() for e in named("supportedOS")}
    for guid, system in wanted.items():
        if guid not in found:
            fail(f"manifest: no supportedOS entry for {system} {guid}")

    controls = [e for e in named("assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls:
        fail("manifest: no dependency on Microsoft.Windows.Common-Controls")
    for e in controls:
        expected = {"type": "win32", "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df"}
        for attribute, value in expected.items():
            if (e.get(attribute) or "").lower() != value.lower():
                fail(f"manifest: Common-Controls {attribute} is {e.get(attribute)!r}, expected {value!r}")
        if e.get("processorArchitecture") not in ("amd64", "*"):
            fail(f"manifest: Common-Controls processorArchitecture is {e.get('processorArchitecture')!r}")


def parse_node(data, offset):
    """One VS_VERSIONINFO-style node: (key, value bytes, is_text, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    if length < 6 or offset + length > len(data):
        raise ValueError(f"node at {offset} has length {length}")
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child = parse_node(data, pos)
        children.append(child)
        pos = (child[4] + 3) & ~3
    return key, value, kind == 1, children, end


def check_version(data):
    if not data:
        fail("no version resource (type 16)")
        return
    try:
        key, fixed, _, children, _ = parse_node(data, 0)
    except (ValueError, struct.error, UnicodeDecodeError) as e:
        fail(f"version resource: cannot parse it: {e}")
        return
    if key != "VS_VERSION_INFO":
        fail(f"version resource: root key {key!r}, expected 'VS_VERSION_INFO'")

    numbers = [int(n) for n in version.split(".")]
    expected_ms = numbers[0] << 16 | numbers[1]
    expected_ls = numbers[2] << 16 | numbers[3]
    if len(fixed) < 52 or struct.unpack_from("<I", fixed, 0)[0] != 0xFEEF04BD:
        fail("version resource: no VS_FIXEDFILEINFO")
    else:
        (_, _, file_ms, file_ls, product_ms, product_ls, _, _, _, file_type, _, _, _) = \
            struct.unpack_from("<13I", fixed, 0)
        for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
            if (ms, ls) != (expected_ms, expected_ls):
                actual = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
                fail(f"version resource: fixed {what} version {actual}, expected {version}")
        if file_type != 1:
            fail(f"version resource: fixed file type {file_type}, expected 1 (VFT_APP)")

    strings = {}
    tables = []
    translations = []
    for child_key, _, _, grandchildren, _ in children:
        if child_key == "StringFileInfo":
            for table_key, _, _, entries, _ in grandchildren:
                tables.append(table_key)
                if table_key.upper() == "040904B0":
                    for name, value, is_text, _, _ in entries:
                        text = value.decode("utf-16-le") if is_text else value.decode("latin-1")
                        strings[name] = text.rstrip("\0")
        elif child_key == "VarFileInfo":
            for var_key, value, _, _, _ in grandchildren:
                if var_key == "Translation":
                    translations += [struct.unpack_from("<HH", value, i)
                                     for i in range(0, len(value) - 3, 4)]
    if "040904B0" not in [t.upper() for t in tables]:
        fail(f"version resource: string tables {tables}, expected 040904B0")
    if (0x409, 1200) not in translations:
        fail(f"version resource: Translation {translations}, expected [(1033, 1200)]")
    expected_strings = {
        "CompanyName": company,
        "ProductName": product,
        "FileDescription": product,
        "FileVersion": version,
        "ProductVersion": version,
    }
    for name, value in expected_strings.items():
        if name not in strings:
            fail(f"version resource: no {name} string")
        elif strings[name] != value:
            fail(f"version resource: {name} is {strings[name]!r}, expected {value!r}")


with open(manifest_path, "rb") as f:
    check_manifest(f.read())
with open(version_path, "rb") as f:
    check_version(f.read())
for text in failures:
    print(f"FAIL: {text}")
sys.exit(1 if failures else 0)
PYTHON
python_status=$?
if [ "$python_status" -ne 0 ]; then
    failures=$((failures + 1))
fi

# The icon images are exactly those of the given .ico file.
if [ -n "$icon" ]; then
    mkdir "$tmp/icons"
    for id in $(wrestool -l "$image" | sed -n 's/^--type=3 --name=\([0-9]*\) .*/\1/p'); do
        wrestool -x --raw -t3 -n"$id" "$image" >"$tmp/icons/$id"
    done
    python3 - "$icon" "$tmp/icons" <<'PYTHON' || fail "the icon images are not those of $icon"
import os, struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<H", data, 4)[0]
wanted = sorted(data[offset:offset + size] for size, offset in
                (struct.unpack_from("<II", data, 6 + 16 * i + 8) for i in range(count)))
found = sorted(open(os.path.join(sys.argv[2], name), "rb").read() for name in os.listdir(sys.argv[2]))
sys.exit(0 if wanted == found else 1)
PYTHON
fi

if [ "$failures" -ne 0 ]; then
    echo "check-image: $image does not have the expected image settings (failures above)"
    exit 1
fi
echo "check-image: $image: all checks passed"
