#!/usr/bin/env bash
# Tests the release as a user gets it: makes the archives (scripts/make-release.sh), unpacks the
# Linux one into a scratch folder, checks that its packers and stubs are stripped and
# self-contained, then runs the README's "Ship your app" commands with a PATH that holds no
# compiler and no cmake, and runs the launchers they make (the Windows ones under Wine). The
# Windows packer, run under Wine from the unpacked .zip, must make the same bytes.
#
#   scripts/test-release.sh        exits non-zero on the first failure
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
export LAUNCHER_WINEPREFIX=${LAUNCHER_WINEPREFIX:-$repo/.wineprefix} WINEDEBUG=-all

# The Windows launcher unpacks into the Wine prefix's local application data: removed before, so
# the check below sees this run's files, and after.
wine_cache() { echo "$LAUNCHER_WINEPREFIX"/drive_c/users/*/AppData/Local/Me; }
rm -rf "$(wine_cache)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$(wine_cache)"' EXIT
fail() {
    echo "test-release: FAIL: $*" >&2
    exit 1
}

echo "== release: make the archives"
scripts/make-release.sh "$scratch/archives" | sed 's/^/  /'
tarball=$(echo "$scratch"/archives/app-launcher-*-linux.tar.gz)
zip=$(echo "$scratch"/archives/app-launcher-*-windows.zip)
tar -xzf "$tarball" -C "$scratch"
release=$(echo "$scratch"/app-launcher-*-linux)
mkdir "$scratch/zip"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$scratch/zip"
windowsRelease=$(echo "$scratch"/zip/app-launcher-*-windows)
# The .zip holds the same files as the .tar.gz (zipfile keeps no permissions: compare names and bytes).
diff -r "$release" "$windowsRelease" >/dev/null || fail "the .zip and the .tar.gz hold different files"
chmod +x "$windowsRelease/bin/launcher-pack.exe"

echo "== release: the archives carry the README (and the licence, where the project has one)"
cmp -s README.md "$release/share/doc/app-launcher/README.md" || fail "the archives do not carry README.md"
for licence in LICENSE LICENSE.txt LICENSE.md COPYING; do
    [ -f "$licence" ] || continue
    cmp -s "$licence" "$release/share/doc/app-launcher/$licence" || fail "the archives do not carry $licence"
done

echo "== release: the shipped packers and stubs are stripped and self-contained"
stubs=$release/share/app-launcher/stubs
for elf in "$release/bin/launcher-pack" "$stubs/launcher-stub-linux"; do
    [ -x "$elf" ] || fail "$elf is missing or not executable"
    readelf -S "$elf" | grep -q '\.symtab' && fail "$elf is not stripped"
    readelf -l "$elf" | grep -q 'INTERP' && fail "$elf asks for a loader"
    readelf -d "$elf" | grep -q 'NEEDED' && fail "$elf needs shared libraries"
done
for pe in "$release/bin/launcher-pack.exe" "$stubs/launcher-stub-windows-gui.exe" "$stubs/launcher-stub-windows-console.exe"; do
    [ -f "$pe" ] || fail "$pe is missing"
    x86_64-w64-mingw32-objdump -t "$pe" | grep -q '^\[' && fail "$pe is not stripped"
    for dll in $(x86_64-w64-mingw32-objdump -p "$pe" | sed -n 's/^\tDLL Name: //p'); do
        case ${dll,,} in
            kernel32.dll | ntdll.dll | msvcrt.dll | user32.dll | shell32.dll | advapi32.dll | gdi32.dll | comctl32.dll | ole32.dll) ;;
            *) fail "$pe imports $dll, not a system DLL" ;;
        esac
    done
done

echo "== release: the README's commands with no compiler on PATH"
# The user's applications, built before (they are the user's, made with whatever they use).
mkdir -p "$scratch/work/MyApp/data" "$scratch/work/myapp-linux/data"
cat >"$scratch/myapp.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  printf("MyApp says hello to %s\n", argc > 1 ? argv[1] : "nobody");
  return argc > 2 ? atoi(argv[2]) : 0;
}
C
x86_64-w64-mingw32-gcc -O2 -static -o "$scratch/work/MyApp/MyApp.exe" "$scratch/myapp.c"
cc -O2 -o "$scratch/work/myapp-linux/myapp" "$scratch/myapp.c"
echo "Hello" >"$scratch/work/MyApp/data/greeting.txt"
echo "Hello" >"$scratch/work/myapp-linux/data/greeting.txt"
cp examples/consumer/icons/greeter.ico "$scratch/work/app.ico"

# Only the tools the commands and this script use; none of them compiles.
mkdir "$scratch/tools"
for tool in bash sh env cat cmp ls mkdir rm grep sed tr; do
    ln -s "$(command -v "$tool")" "$scratch/tools/$tool"
done
clean_path=$release/bin:$scratch/tools
for compiler in cc c++ gcc g++ x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++ x86_64-w64-mingw32-gcc-posix cmake; do
    PATH=$clean_path command -v "$compiler" >/dev/null && fail "$compiler is on the test's PATH"
done

# The README's lines, run as written there (the README must still hold each one).
linux_command='launcher-pack myapp-linux/ --main myapp --stub linux -o myapp-onefile --product "My App" --company "Me" --version 1.2.3.4 --target-spec "{CACHE_DIR}/Me/MyApp/{VERSION}"'
windows_command='launcher-pack MyApp/ --main MyApp.exe --stub windows-gui -o MyApp-onefile.exe --product "My App" --company "Me" --version 1.2.3.4 --icon app.ico --target-spec "{CACHE_DIR}\Me\MyApp\{VERSION}"'
for command in "$linux_command" "$windows_command"; do
    grep -qF -- "$command" README.md || fail "README.md no longer shows: $command"
    (cd "$scratch/work" && PATH=$clean_path bash -c "$command") || fail "the README's command failed: $command"
done

echo "== release: the launchers run"
export XDG_CACHE_HOME=$scratch/cache
output=$("$scratch/work/myapp-onefile" World 7) && status=0 || status=$?
[ "$status" -eq 7 ] || fail "the Linux launcher exited with $status, not 7"
[ "$output" = "MyApp says hello to World" ] || fail "the Linux launcher printed: $output"
[ -f "$XDG_CACHE_HOME/Me/MyApp/1.2.3.4/data/greeting.txt" ] || fail "the Linux launcher did not unpack into its target spec"

output=$(scripts/wine-run.sh "$scratch/work/MyApp-onefile.exe" Wine 5 | tr -d '\r') && status=0 || status=$?
[ "$status" -eq 5 ] || fail "the Windows launcher exited with $status, not 5"
[ "$output" = "MyApp says hello to Wine" ] || fail "the Windows launcher printed: $output"
[ -f "$(wine_cache)/MyApp/1.2.3.4/data/greeting.txt" ] || fail "the Windows launcher did not unpack into its target spec"
bash tests/image/check-image.sh "$scratch/work/MyApp-onefile.exe" "Me" "My App" 1.2.3.4 2 "$scratch/work/app.ico" ||
    fail "MyApp-onefile.exe does not carry its settings"

echo "== release: the Windows packer from the .zip makes the same launcher"
# The README's Windows command, with Wine in front and another output name.
windows_exe_command='launcher-pack.exe MyApp\ --main MyApp.exe --stub windows-gui -o MyApp-onefile.exe --product "My App" --company "Me" --version 1.2.3.4 --icon app.ico --target-spec "{CACHE_DIR}\Me\MyApp\{VERSION}"'
grep -qF -- "$windows_exe_command" README.md || fail "README.md no longer shows: $windows_exe_command"
(cd "$scratch/work" && "$repo/scripts/wine-run.sh" "$windowsRelease/bin/launcher-pack.exe" 'MyApp\' --main MyApp.exe \
    --stub windows-gui -o MyApp-windows.exe --product "My App" --company "Me" --version 1.2.3.4 --icon app.ico \
    --target-spec '{CACHE_DIR}\Me\MyApp\{VERSION}') || fail "launcher-pack.exe failed under Wine"
cmp "$scratch/work/MyApp-onefile.exe" "$scratch/work/MyApp-windows.exe" ||
    fail "the Windows and the Linux packer made different launchers"
echo "test-release: all passed"
