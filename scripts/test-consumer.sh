#!/usr/bin/env bash
# Builds examples/consumer, a CMake project of its own, against this project the two ways another
# project takes it, and runs its launchers:
#   - find_package(AppLauncher) from a prefix made by `cmake --install` of build/host and
#     build/windows (moved after installing, so nothing in it may point back), for Linux and for
#     Windows (run under Wine); the Windows images must carry their own version texts and icons;
#   - add_subdirectory of this repository, for Linux (including rebuilds after changes) and Windows;
#   - launcher settings that must be refused, each in a project of its own.
# Needs build/host and build/windows built (scripts/test-all.sh does that first).
#
#   scripts/test-consumer.sh      exits non-zero on the first failure
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$repo/build/consumer
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "test-consumer: FAIL: $*" >&2
    exit 1
}

# expect_run STATUS PATTERN... -- COMMAND...: runs COMMAND, checks its status and that its
# output holds every PATTERN (fixed strings).
expect_run() {
    local status=$1 patterns=() output actual
    shift
    while [ "$1" != "--" ]; do
        patterns+=("$1")
        shift
    done
    shift
    set +e
    output=$("$@" 2>&1 | tr -d '\r')
    actual=${PIPESTATUS[0]}
    set -e
    [ "$actual" -eq "$status" ] || fail "$* exited with $actual, expected $status; it printed: $output"
    for pattern in "${patterns[@]}"; do
        grep -qF -- "$pattern" <<<"$output" || fail "$* printed no '$pattern'; it printed: $output"
    done
}

echo "== consumer: install the package and move it"
cmake --install build/host --prefix "$work/installed" >"$work/install.log"
cmake --install build/windows --prefix "$work/installed" >>"$work/install.log"
mv "$work/installed" "$work/package"
package=$work/package

echo "== consumer: Linux, through find_package"
cmake -S examples/consumer -B "$work/linux" -G Ninja -DCMAKE_PREFIX_PATH="$package" >"$work/linux.log"
cmake --build "$work/linux" >>"$work/linux.log"
export XDG_CACHE_HOME=$work/cache
expect_run 7 "Hello, World!" "running from $XDG_CACHE_HOME/Example Works/Greeter/2.3.1.0" \
    -- "$work/linux/Greeter" World --exit 7
expect_run 0 "Hello, Moon!" "running from $XDG_CACHE_HOME/Example Works/Greeter Loud/2.3.1.7" \
    -- "$work/linux/GreeterLoud" Moon
[ -f "$XDG_CACHE_HOME/Example Works/Greeter Loud/2.3.1.7/loud.txt" ] || fail "GreeterLoud did not unpack loud.txt"
[ ! -e "$XDG_CACHE_HOME/Example Works/Greeter/2.3.1.0/loud.txt" ] || fail "Greeter unpacked the other launcher's file"

echo "== consumer: Windows, through find_package"
# The same CMAKE_PREFIX_PATH as the Linux build: the toolchain file searches that prefix beside the
# mingw-w64 sysroot.
cmake -S examples/consumer -B "$work/windows" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$package/share/AppLauncher/cmake/toolchain-mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$package" >"$work/windows.log"
cmake --build "$work/windows" >>"$work/windows.log"
expect_run 7 "Hello, World!" 'running from C:\users\' '\AppData\Local\Example Works\Greeter\2.3.1.0' \
    -- scripts/wine-run.sh "$work/windows/Greeter.exe" World --exit 7
# The second launcher finds libgreet.dll only as a runtime DLL of its program.
expect_run 0 "Hello, Moon!" '\Example Works\Greeter Loud\2.3.1.7' \
    -- scripts/wine-run.sh "$work/windows/GreeterLoud.exe" Moon

# Each image carries its own settings, and its icon images are exactly those of its own .ico file.
bash tests/image/check-image.sh "$work/windows/Greeter.exe" "Example Works" "Greeter" 2.3.1.0 2 \
    examples/consumer/icons/greeter.ico || fail "Greeter.exe does not carry its own settings"
bash tests/image/check-image.sh "$work/windows/GreeterLoud.exe" "Example Works" "Greeter Loud" 2.3.1.7 2 \
    examples/consumer/icons/greeter-loud.ico || fail "GreeterLoud.exe does not carry its own settings"

echo "== consumer: Linux, through add_subdirectory, rebuilt after changes"
# A copy, so the changes below stay out of the repository; one more launcher packs a folder that
# only a build step makes.
cp -r examples/consumer "$work/source"
cat >>"$work/source/CMakeLists.txt" <<'CMAKE'
set(made ${CMAKE_CURRENT_BINARY_DIR}/made-app)
add_custom_command(OUTPUT ${made}.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${made}/data
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/app/data/greeting.txt ${made}/data/
  COMMAND ${CMAKE_COMMAND} -E touch ${made}.stamp
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/data/greeting.txt)
launcher_add_packed_executable(NAME made_launcher APP_DIR ${made} DEPENDS ${made}.stamp
  TARGETS greeter greet PRODUCT "Greeter Made" TARGET_SPEC "{CACHE_DIR}/made")
CMAKE
# The zstd source the windows preset fetched serves the packer built here too.
cmake -S "$work/source" -B "$work/subdir" -G Ninja -DAPPLAUNCHER_SOURCE_DIR="$repo" \
    -DLAUNCHER_ZSTD_SOURCE_DIR="$repo/build/windows/_deps/zstd-src" >"$work/subdir.log"
cmake --build "$work/subdir" >>"$work/subdir.log"
expect_run 0 "Hello, Made!" "running from $XDG_CACHE_HOME/made" -- "$work/subdir/made_launcher" Made
expect_run 0 "Hello, Sub!" "Greeter Loud" -- "$work/subdir/GreeterLoud" Sub

block=$work/subdir/greeter_launcher.block
before=$(stat -c %Y.%y "$block")
sleep 1
cmake --build "$work/subdir" >>"$work/subdir.log"
[ "$(stat -c %Y.%y "$block")" = "$before" ] || fail "a build with nothing changed packed the block again"

# A changed data file, a changed program and a removed file all reach the launchers.
printf 'Howdy\n' >"$work/source/app/data/greeting.txt"
sed -i 's/running from/started in/' "$work/source/src/greeter.cpp"
rm "$work/source/app/data/README.txt"
cmake --build "$work/subdir" >>"$work/subdir.log"
expect_run 0 "Howdy, Again!" "started in $XDG_CACHE_HOME/Example Works/Greeter/" -- "$work/subdir/Greeter" Again
expect_run 0 "Howdy, Made!" -- "$work/subdir/made_launcher" Made
if "$work/subdir/launcher-pack" --list "$block" | grep -q README; then
    fail "a removed file is still packed"
fi

echo "== consumer: Windows, through add_subdirectory"
# The zstd source the windows preset fetched serves here too.
cmake -S examples/consumer -B "$work/subdir-windows" -G Ninja -DAPPLAUNCHER_SOURCE_DIR="$repo" \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-w64.cmake" \
    -DLAUNCHER_ZSTD_SOURCE_DIR="$repo/build/windows/_deps/zstd-src" >"$work/subdir-windows.log"
cmake --build "$work/subdir-windows" >>"$work/subdir-windows.log"
expect_run 3 "Hello, Tree!" '\Example Works\Greeter Loud\2.3.1.7' \
    -- scripts/wine-run.sh "$work/subdir-windows/GreeterLoud.exe" Tree --exit 3

echo "== consumer: settings refused when configuring, or when building"
# Each case is one launcher call in a fresh project; the configuration (or the build, for what
# only the build can see) must stop with the message given.
refusals=(
    'configure|is not four dot-separated|TARGETS prog VERSION 1.2.3'
    'configure|is larger than 65535|TARGETS prog VERSION 1.2.3.70000'
    "configure|unknown placeholder '{NOPE}'|TARGETS prog TARGET_SPEC {CACHE_DIR}/{NOPE}"
    "configure|is not a target defined|TARGETS no_such_target MAIN prog"
    "configure|MAIN is required|APP_DIR \${CMAKE_CURRENT_SOURCE_DIR}"
    "configure|is not a file in|APP_DIR \${CMAKE_CURRENT_SOURCE_DIR} MAIN missing.exe"
    "configure|is not a folder|APP_DIR \${CMAKE_CURRENT_SOURCE_DIR}/missing MAIN prog"
    "configure|does not exist|TARGETS prog ICON missing.ico"
    "configure|SUBSYSTEM is 'gui'|TARGETS prog SUBSYSTEM gui"
    "configure|unknown arguments PRODCT;Typo|PRODCT Typo TARGETS prog"
    "build|would be packed twice|TARGETS prog FILES one/same.txt two/SAME.txt"
)
for refusal in "${refusals[@]}"; do
    IFS='|' read -r stage message call <<<"$refusal"
    project=$work/refused
    rm -rf "$project" && mkdir -p "$project/one" "$project/two"
    touch "$project/one/same.txt" "$project/two/SAME.txt"
    printf 'int main() { return 0; }\n' >"$project/prog.cpp"
    cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Refused LANGUAGES C CXX)
find_package(AppLauncher CONFIG REQUIRED)
add_executable(prog prog.cpp)
launcher_add_packed_executable(NAME refused $call)
CMAKE
    set +e
    output=$(cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_PREFIX_PATH="$package" 2>&1)
    status=$?
    if [ "$stage" = build ] && [ "$status" -eq 0 ]; then
        output=$(cmake --build "$project/build" 2>&1)
        status=$?
    fi
    set -e
    [ "$status" -ne 0 ] || fail "'$call' was not refused when it came to the $stage"
    # CMake wraps its messages: compare with the lines joined.
    output=$(tr -s ' \n' '  ' <<<"$output")
    grep -qF -- "$message" <<<"$output" || fail "'$call' was refused without '$message': $output"
done

echo "test-consumer: all passed"
