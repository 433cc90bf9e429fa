# libdeflate's CRC-32 compiled from Debian's libdeflate source package, the same version as the
# host's libdeflate-dev: launcher_deflate_add_library(<name>) makes a static library of it (with
# the caller's compile options), for the Windows build (Debian ships no mingw-w64 build of
# libdeflate) and for the Linux stubs built against another C library. Consumers include
# <libdeflate.h>. Only its CRC-32 is built: the launcher and the packer use nothing else of it.
#
# The source is fetched once into the build folder at configure time. To build from a libdeflate
# tree at hand instead (no apt, e.g. on Windows itself), set LAUNCHER_DEFLATE_SOURCE_DIR to it.
include_guard(GLOBAL)

set(LAUNCHER_DEFLATE_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/libdeflate-src" CACHE PATH
    "libdeflate source tree for the Windows build and the Linux stubs; fetched from Debian's source package when absent")

include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)
launcher_fetch_debian_source("${LAUNCHER_DEFLATE_SOURCE_DIR}" lib/crc32.c libdeflate 1.14
    bookworm libdeflate 1.14-1 LAUNCHER_DEFLATE_SOURCE_DIR)

function(launcher_deflate_add_library name)
    add_library(${name} STATIC
        "${LAUNCHER_DEFLATE_SOURCE_DIR}/lib/crc32.c"
        "${LAUNCHER_DEFLATE_SOURCE_DIR}/lib/utils.c"
        "${LAUNCHER_DEFLATE_SOURCE_DIR}/lib/x86/cpu_features.c")
    target_include_directories(${name} SYSTEM PUBLIC "${LAUNCHER_DEFLATE_SOURCE_DIR}")
    # Optimized in every configuration, as the host build's Debian libdeflate is; its warnings are
    # upstream's business, not ours.
    target_compile_options(${name} PRIVATE -O2 -w -ffunction-sections)
    set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden)
endfunction()

