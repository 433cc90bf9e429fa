# libdeflate for the host build: Debian's libdeflate-dev, as the target launcher_deflate (its
# static archive in launcher images; the Windows build defines the same target in
# libdeflate-windows.cmake). Only its CRC-32 is used.

find_path(LAUNCHER_DEFLATE_INCLUDE_DIR libdeflate.h DOC "Directory holding libdeflate.h")
find_library(LAUNCHER_DEFLATE_LIBRARY NAMES deflate DOC "The libdeflate to link")
find_library(LAUNCHER_DEFLATE_STATIC_LIBRARY NAMES libdeflate.a DOC "The static libdeflate for launcher images")
if(NOT LAUNCHER_DEFLATE_INCLUDE_DIR OR NOT LAUNCHER_DEFLATE_LIBRARY OR NOT LAUNCHER_DEFLATE_STATIC_LIBRARY)
    message(FATAL_ERROR
        "libdeflate was not found (libdeflate.h: ${LAUNCHER_DEFLATE_INCLUDE_DIR}, library: "
        "${LAUNCHER_DEFLATE_LIBRARY}, static: ${LAUNCHER_DEFLATE_STATIC_LIBRARY}). Install libdeflate-dev "
        "(scripts/setup.sh does), or set LAUNCHER_DEFLATE_INCLUDE_DIR, LAUNCHER_DEFLATE_LIBRARY and "
        "LAUNCHER_DEFLATE_STATIC_LIBRARY.")
endif()
if(NOT TARGET launcher_deflate)
    add_library(launcher_deflate INTERFACE)
    target_include_directories(launcher_deflate INTERFACE "${LAUNCHER_DEFLATE_INCLUDE_DIR}")
    target_link_libraries(launcher_deflate INTERFACE
        "$<IF:$<BOOL:$<TARGET_PROPERTY:LAUNCHER_SELF_CONTAINED>>,${LAUNCHER_DEFLATE_STATIC_LIBRARY},${LAUNCHER_DEFLATE_LIBRARY}>")
endif()
