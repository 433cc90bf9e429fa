#!/usr/bin/env bash
# Builds the release archives: Release builds of the windows (mingw-w64) and host (Linux)
# configurations, then CPack (cmake/release.cmake) packs both into one layout, as
# app-launcher-<version>-linux.tar.gz and app-launcher-<version>-windows.zip. Prints the archives'
# paths and the sizes of the shipped packers and stubs.
#
#   scripts/make-release.sh [OUTPUT_FOLDER]      default: build/release
#
# The builds are kept in build/release-windows and build/release-host, so a second run rebuilds
# only what changed. LAUNCHER_ZSTD_SOURCE_DIR names a zstd source tree to use instead of fetching.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=${1:-build/release}
case $out in /*) ;; *) out=$repo/$out ;; esac
windows=$repo/build/release-windows
host=$repo/build/release-host
zstd=${LAUNCHER_ZSTD_SOURCE_DIR:-$windows/_deps/zstd-src}

# Quiet unless a step fails; then its log is shown.
run() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "make-release: failed: $*" >&2; exit 1; }
}

# Stripping stamps a Windows image with the time unless told a fixed one: the .zip and the .tar.gz
# are packed apart and must hold the same bytes. The time of the last commit, as reproducible
# builds do.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_DEMO=OFF
        -DLAUNCHER_ZSTD_SOURCE_DIR="$zstd")
mkdir -p "$windows" "$host"
echo "== release: Windows build (mingw-w64) in $windows"
run "$windows/release-configure.log" cmake -S . -B "$windows" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-w64.cmake"
run "$windows/release-build.log" cmake --build "$windows"
echo "== release: Linux build in $host"
run "$host/release-configure.log" cmake -S . -B "$host" "${common[@]}" -DLAUNCHER_RELEASE_WINDOWS_BUILD="$windows"
run "$host/release-build.log" cmake --build "$host"

echo "== release: archives in $out"
rm -rf "$out"
mkdir -p "$out"
run "$out/cpack.log" cpack --config "$host/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$host/CPackConfig.cmake")
linux=$out/app-launcher-$version-linux.tar.gz
zip=$out/app-launcher-$version-windows.zip
[ -f "$linux" ] && [ -f "$zip" ] || { echo "make-release: CPack made no $linux and $zip" >&2; exit 1; }

# The sizes as shipped: read from the archive, not from the build folders.
listing=$(tar -tvzf "$linux")
echo "archives:"
printf '  %s (%s bytes)\n' "$linux" "$(stat -c %s "$linux")" "$zip" "$(stat -c %s "$zip")"
echo "shipped packers and stubs (bytes):"
for name in bin/launcher-pack bin/launcher-pack.exe share/app-launcher/stubs/launcher-stub-linux \
    share/app-launcher/stubs/launcher-stub-windows-gui.exe share/app-launcher/stubs/launcher-stub-windows-console.exe; do
    size=$(awk -v name="$name" '$6 ~ "/" name "$" { print $3 }' <<<"$listing")
    printf '  %-58s %s\n' "$name" "${size:-MISSING}"
done
