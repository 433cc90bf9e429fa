# libzstd for the Windows build, compiled from Debian's zstd source package
# (Debian ships no mingw-w64 build of it). Defines the static library target
# launcher_zstd; consumers include <zstd.h>.
#
# The source is fetched once into the build folder at configure time. To
# build from a zstd tree at hand instead (no apt, e.g. on Windows itself), set
# LAUNCHER_ZSTD_SOURCE_DIR to it.

set(LAUNCHER_ZSTD_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/zstd-src" CACHE PATH
    "zstd source tree for the Windows build; fetched from Debian's zstd source package when absent")

set(_launcher_zstd_src "${LAUNCHER_ZSTD_SOURCE_DIR}")
if(NOT EXISTS "${_launcher_zstd_src}/lib/zstd.h")
    if(EXISTS "${_launcher_zstd_src}")
        message(FATAL_ERROR
            "${_launcher_zstd_src} exists but has no lib/zstd.h. Remove it to fetch "
            "the zstd source again, or point LAUNCHER_ZSTD_SOURCE_DIR at a zstd source tree.")
    endif()
    message(STATUS "Fetching Debian's zstd source package into ${_launcher_zstd_src}")
    get_filename_component(_launcher_zstd_parent "${_launcher_zstd_src}" DIRECTORY)
    file(MAKE_DIRECTORY "${_launcher_zstd_parent}")
    execute_process(
        # trixie's 1.5.7 rather than bookworm's 1.5.4: bookworm's security update has no
        # downloadable source on the mirror, and 1.5.7 is the newer upstream.
        COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-debian-source.sh"
                trixie libzstd=1.5.7+dfsg-1 "${_launcher_zstd_src}" lib/zstd.h
        RESULT_VARIABLE _launcher_zstd_fetch_result)
    if(NOT _launcher_zstd_fetch_result EQUAL 0 OR NOT EXISTS "${_launcher_zstd_src}/lib/zstd.h")
        message(FATAL_ERROR
            "Could not fetch the zstd source for the Windows build (scripts/fetch-debian-source.sh "
            "failed: ${_launcher_zstd_fetch_result}; its messages are above). It needs apt, dpkg-dev "
            "and the Debian mirror named in /etc/apt/sources.list.d/debian.sources. Alternatively set "
            "LAUNCHER_ZSTD_SOURCE_DIR to an unpacked zstd 1.5.x source tree.")
    endif()
endif()

# Compression too, not only what the launcher needs: tests make their own
# frames. The pinned version fixes the file set, so a glob is safe here.
file(GLOB _launcher_zstd_sources
    "${_launcher_zstd_src}/lib/common/*.c"
    "${_launcher_zstd_src}/lib/compress/*.c"
    "${_launcher_zstd_src}/lib/decompress/*.c")
if(NOT _launcher_zstd_sources)
    message(FATAL_ERROR "No zstd library sources under ${_launcher_zstd_src}/lib")
endif()

add_library(launcher_zstd STATIC ${_launcher_zstd_sources})
target_include_directories(launcher_zstd SYSTEM PUBLIC "${_launcher_zstd_src}/lib")
# The assembly decoder is written for the System V calling convention, not the
# Windows one. Legacy formats are never written by our packer. ZSTD_MULTITHREAD
# is left undefined on purpose: any value at all turns threading on.
target_compile_definitions(launcher_zstd PRIVATE ZSTD_DISABLE_ASM=1 ZSTD_LEGACY_SUPPORT=0
    # One copy of each decoding routine, one Huffman decoder and no error texts (the launcher
    # never prints zstd's messages): the image must stay small.
    DYNAMIC_BMI2=0 HUF_FORCE_DECOMPRESS_X1 ZSTD_STRIP_ERROR_STRINGS)
# Optimized in every configuration, as the host build's Debian libzstd is;
# its warnings are upstream's business, not ours.
target_compile_options(launcher_zstd PRIVATE -O2 -w -ffunction-sections)
set_target_properties(launcher_zstd PROPERTIES C_VISIBILITY_PRESET hidden)

unset(_launcher_zstd_src)
unset(_launcher_zstd_parent)
unset(_launcher_zstd_sources)
unset(_launcher_zstd_fetch_result)
