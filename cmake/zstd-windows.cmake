# libzstd for the Windows build, compiled from Debian's zstd source package
# (Debian ships no mingw-w64 build of it). Defines the static library target
# launcher_zstd; consumers include <zstd.h>.
#
# The source comes from cmake/zstd-source.cmake, which also builds the
# packer's full library from it.

include(${CMAKE_CURRENT_LIST_DIR}/zstd-source.cmake)

# Compression too, not only what the launcher needs: tests make their own frames. Without threads,
# error texts or a second Huffman decoder, so the launcher image stays small; the packer links the
# full launcher_pack_zstd instead.
add_library(launcher_zstd STATIC ${LAUNCHER_ZSTD_LIBRARY_SOURCES})
target_include_directories(launcher_zstd SYSTEM PUBLIC "${LAUNCHER_ZSTD_SOURCE_DIR}/lib")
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
