#!/bin/bash
# Compares two Windows launcher images built from the same settings in different subsystems:
# every PE header setting but the subsystem, the imported DLLs and every resource (manifest, icon,
# version) must be the same. The code and the attached data are not compared.
#
#   compare-images.sh IMAGE_A IMAGE_B
#
# Prints one "FAIL:" line per difference and exits 1 if there was any.
set -uo pipefail

if [ "$#" -ne 2 ]; then
    echo "usage: compare-images.sh IMAGE_A IMAGE_B" >&2
    exit 2
fi
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
for tool in "$objdump" wrestool; do
    command -v "$tool" >/dev/null || { echo "compare-images: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

declare -A first second
read_headers() {
    local image=$1 name value
    local -n into=$2
    [ -f "$image" ] || { echo "compare-images: $image does not exist" >&2; exit 2; }
    while read -r name value _; do
        [ -n "$name" ] && [ -z "${into[$name]+set}" ] && into[$name]=$value
    done < <("$objdump" -p "$image")
    into[DLLs]=$("$objdump" -p "$image" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r' | sort | tr '\n' ' ')
}
read_headers "$1" first
read_headers "$2" second

for name in Magic MajorLinkerVersion MajorOSystemVersion MinorOSystemVersion MajorImageVersion \
    MinorImageVersion MajorSubsystemVersion MinorSubsystemVersion SizeOfStackReserve SizeOfStackCommit \
    SizeOfHeapReserve SizeOfHeapCommit DllCharacteristics Characteristics DLLs; do
    if [ -z "${first[$name]:-}" ]; then
        fail "$name: not found in $1"
    elif [ "${first[$name]}" != "${second[$name]:-}" ]; then
        fail "$name differs: ${first[$name]} in $1, ${second[$name]:-nothing} in $2"
    fi
done

list_first=$(wrestool -l "$1" 2>&1 | sed 's/^.*--type/--type/; s/ \[.*$//' | sort)
list_second=$(wrestool -l "$2" 2>&1 | sed 's/^.*--type/--type/; s/ \[.*$//' | sort)
if [ -z "$list_first" ]; then
    fail "no resources in $1"
elif [ "$list_first" != "$list_second" ]; then
    fail "the resource lists differ: [$list_first] and [$list_second]"
else
    while read -r type name language _; do
        type=${type#--type=} name=${name#--name=} language=${language#--language=}
        if ! cmp -s <(wrestool -x --raw "--type=$type" "--name=$name" "$1") \
                    <(wrestool -x --raw "--type=$type" "--name=$name" "$2"); then
            fail "resource type $type name $name differs"
        fi
    done <<<"$list_first"
fi

if [ "$failures" -ne 0 ]; then
    echo "compare-images: $1 and $2 differ beyond their subsystem (failures above)"
    exit 1
fi
echo "compare-images: $1 and $2 differ in nothing compared"
