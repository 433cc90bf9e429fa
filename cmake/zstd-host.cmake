# libzstd for the host build: Debian's libzstd-dev, as the target launcher_zstd
# (the Windows build defines the same target in zstd-windows.cmake).

find_path(LAUNCHER_ZSTD_INCLUDE_DIR zstd.h DOC "Directory holding zstd.h")
find_library(LAUNCHER_ZSTD_LIBRARY NAMES zstd DOC "The libzstd to link")
if(NOT LAUNCHER_ZSTD_INCLUDE_DIR OR NOT LAUNCHER_ZSTD_LIBRARY)
    message(FATAL_ERROR
        "libzstd was not found (zstd.h: ${LAUNCHER_ZSTD_INCLUDE_DIR}, library: ${LAUNCHER_ZSTD_LIBRARY}). "
        "Install libzstd-dev (scripts/setup.sh does), or set LAUNCHER_ZSTD_INCLUDE_DIR and LAUNCHER_ZSTD_LIBRARY.")
endif()

add_library(launcher_zstd UNKNOWN IMPORTED)
set_target_properties(launcher_zstd PROPERTIES
    IMPORTED_LOCATION "${LAUNCHER_ZSTD_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LAUNCHER_ZSTD_INCLUDE_DIR}")
