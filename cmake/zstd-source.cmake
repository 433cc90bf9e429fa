# The pinned zstd source (Debian's zstd source package, scripts/fetch-debian-source.sh) and the full
# library built from it for the packer, launcher_pack_zstd: compression with worker threads,
# decompression, error texts. Every packer, on Linux and on Windows, links this one version, so
# the same folder gives the same block on both systems: another zstd version may compress the
# same input to other bytes.
#
# The source is fetched once into the build folder at configure time. To build from a zstd tree
# at hand instead (no apt, e.g. on Windows itself), set LAUNCHER_ZSTD_SOURCE_DIR to it.
include_guard(GLOBAL)

set(LAUNCHER_ZSTD_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/zstd-src" CACHE PATH
    "zstd source tree for the packer and the Windows launcher; fetched from Debian's zstd source package when absent")

include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)
# trixie's 1.5.7 rather than bookworm's 1.5.4: bookworm's security update has no downloadable
# source on the mirror, and 1.5.7 is the newer upstream.
launcher_fetch_debian_source("${LAUNCHER_ZSTD_SOURCE_DIR}" lib/zstd.h zstd 1.5.7
    trixie libzstd 1.5.7+dfsg-1 LAUNCHER_ZSTD_SOURCE_DIR)
set(_launcher_zstd_src "${LAUNCHER_ZSTD_SOURCE_DIR}")

# The pinned version fixes the file set, so a glob is safe here.
file(GLOB LAUNCHER_ZSTD_LIBRARY_SOURCES
    "${_launcher_zstd_src}/lib/common/*.c"
    "${_launcher_zstd_src}/lib/compress/*.c"
    "${_launcher_zstd_src}/lib/decompress/*.c")
if(NOT LAUNCHER_ZSTD_LIBRARY_SOURCES)
    message(FATAL_ERROR "No zstd library sources under ${_launcher_zstd_src}/lib")
endif()

if(NOT TARGET launcher_pack_zstd)
    find_package(Threads REQUIRED)
    add_library(launcher_pack_zstd STATIC ${LAUNCHER_ZSTD_LIBRARY_SOURCES})
    target_include_directories(launcher_pack_zstd SYSTEM PUBLIC "${_launcher_zstd_src}/lib")
    # Worker threads: the packer compresses on every core. The assembly decoder is written for the
    # System V calling convention only; the packer's listing does not need its speed.
    target_compile_definitions(launcher_pack_zstd PRIVATE ZSTD_MULTITHREAD=1 ZSTD_DISABLE_ASM=1 ZSTD_LEGACY_SUPPORT=0)
    target_compile_options(launcher_pack_zstd PRIVATE -O2 -w)
    target_link_libraries(launcher_pack_zstd PUBLIC Threads::Threads)
    set_target_properties(launcher_pack_zstd PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
endif()

unset(_launcher_zstd_src)
