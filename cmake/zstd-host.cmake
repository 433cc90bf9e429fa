# libzstd for the host build: Debian's libzstd-dev, as the target launcher_zstd (its static archive
# in launcher images; the Windows build defines the same target in zstd-windows.cmake).

find_path(LAUNCHER_ZSTD_INCLUDE_DIR zstd.h DOC "Directory holding zstd.h")
find_library(LAUNCHER_ZSTD_LIBRARY NAMES zstd DOC "The libzstd to link")
if(NOT LAUNCHER_ZSTD_INCLUDE_DIR OR NOT LAUNCHER_ZSTD_LIBRARY)
    message(FATAL_ERROR
        "libzstd was not found (zstd.h: ${LAUNCHER_ZSTD_INCLUDE_DIR}, library: ${LAUNCHER_ZSTD_LIBRARY}). "
        "Install libzstd-dev (scripts/setup.sh does), or set LAUNCHER_ZSTD_INCLUDE_DIR and LAUNCHER_ZSTD_LIBRARY.")
endif()

# A launcher image (LAUNCHER_SELF_CONTAINED set, see cmake/self-contained-host.cmake) links the
# static libzstd.a; every other program links the library found above.
find_library(LAUNCHER_ZSTD_STATIC_LIBRARY NAMES libzstd.a DOC "The static libzstd for launcher images")
if(NOT LAUNCHER_ZSTD_STATIC_LIBRARY)
    message(FATAL_ERROR "The static libzstd.a was not found. Install libzstd-dev (scripts/setup.sh does), "
        "or set LAUNCHER_ZSTD_STATIC_LIBRARY.")
endif()
add_library(launcher_zstd INTERFACE)
target_include_directories(launcher_zstd INTERFACE "${LAUNCHER_ZSTD_INCLUDE_DIR}")
target_link_libraries(launcher_zstd INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:LAUNCHER_SELF_CONTAINED>>,${LAUNCHER_ZSTD_STATIC_LIBRARY},${LAUNCHER_ZSTD_LIBRARY}>")
