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

set(_launcher_deflate_src "${LAUNCHER_DEFLATE_SOURCE_DIR}")
if(NOT EXISTS "${_launcher_deflate_src}/lib/crc32.c")
    if(EXISTS "${_launcher_deflate_src}")
        message(FATAL_ERROR
            "${_launcher_deflate_src} exists but has no lib/crc32.c. Remove it to fetch the libdeflate "
            "source again, or point LAUNCHER_DEFLATE_SOURCE_DIR at a libdeflate source tree.")
    endif()
    message(STATUS "Fetching Debian's libdeflate source package into ${_launcher_deflate_src}")
    get_filename_component(_launcher_deflate_parent "${_launcher_deflate_src}" DIRECTORY)
    file(MAKE_DIRECTORY "${_launcher_deflate_parent}")
    execute_process(
        COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-debian-source.sh"
                bookworm libdeflate=1.14-1 "${_launcher_deflate_src}" lib/crc32.c
        RESULT_VARIABLE _launcher_deflate_fetch_result)
    if(NOT _launcher_deflate_fetch_result EQUAL 0 OR NOT EXISTS "${_launcher_deflate_src}/lib/crc32.c")
        message(FATAL_ERROR
            "Could not fetch the libdeflate source (scripts/fetch-debian-source.sh "
            "failed: ${_launcher_deflate_fetch_result}; its messages are above). It needs apt, dpkg-dev "
            "and the Debian mirror named in /etc/apt/sources.list.d/debian.sources. Alternatively set "
            "LAUNCHER_DEFLATE_SOURCE_DIR to an unpacked libdeflate 1.14 source tree.")
    endif()
endif()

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

unset(_launcher_deflate_src)
unset(_launcher_deflate_parent)
unset(_launcher_deflate_fetch_result)
