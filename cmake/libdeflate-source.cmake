# libdeflate for the Windows build, compiled from Debian's libdeflate source package (Debian
# ships no mingw-w64 build of it), the same version as the host's libdeflate-dev. Defines the
# static library target launcher_deflate; consumers include <libdeflate.h>. Only its CRC-32 is
# built: the launcher and the packer use nothing else of it.
#
# The source is fetched once into the build folder at configure time. To build from a libdeflate
# tree at hand instead (no apt, e.g. on Windows itself), set LAUNCHER_DEFLATE_SOURCE_DIR to it.

set(LAUNCHER_DEFLATE_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/libdeflate-src" CACHE PATH
    "libdeflate source tree for the Windows build; fetched from Debian's source package when absent")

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
            "Could not fetch the libdeflate source for the Windows build (scripts/fetch-debian-source.sh "
            "failed: ${_launcher_deflate_fetch_result}; its messages are above). It needs apt, dpkg-dev "
            "and the Debian mirror named in /etc/apt/sources.list.d/debian.sources. Alternatively set "
            "LAUNCHER_DEFLATE_SOURCE_DIR to an unpacked libdeflate 1.14 source tree.")
    endif()
endif()

add_library(launcher_deflate STATIC
    "${_launcher_deflate_src}/lib/crc32.c"
    "${_launcher_deflate_src}/lib/utils.c"
    "${_launcher_deflate_src}/lib/x86/cpu_features.c")
target_include_directories(launcher_deflate SYSTEM PUBLIC "${_launcher_deflate_src}")
# Optimized in every configuration, as the host build's Debian libdeflate is; its warnings are
# upstream's business, not ours.
target_compile_options(launcher_deflate PRIVATE -O2 -w -ffunction-sections)
set_target_properties(launcher_deflate PROPERTIES C_VISIBILITY_PRESET hidden)

unset(_launcher_deflate_src)
unset(_launcher_deflate_parent)
unset(_launcher_deflate_fetch_result)
