# zlib as the target launcher_zlib in both builds.
#   host:    the system's libz (zlib1g-dev); its static libz.a in launcher images
#   Windows: the static libz.a of libz-mingw-w64-dev, never its import library,
#            so the launcher needs no zlib1.dll beside it

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # find_library would prefer libz.dll.a over libz.a, so ask for the file.
    find_library(LAUNCHER_ZLIB_LIBRARY NAMES libz.a zlibstatic.lib
        DOC "The static zlib to link into Windows images")
    find_path(LAUNCHER_ZLIB_INCLUDE_DIR zlib.h DOC "Directory holding zlib.h")
    if(NOT LAUNCHER_ZLIB_LIBRARY OR NOT LAUNCHER_ZLIB_INCLUDE_DIR)
        message(FATAL_ERROR
            "The static mingw-w64 zlib was not found (zlib.h: ${LAUNCHER_ZLIB_INCLUDE_DIR}, "
            "library: ${LAUNCHER_ZLIB_LIBRARY}). Install libz-mingw-w64-dev (scripts/setup.sh does), "
            "or set LAUNCHER_ZLIB_INCLUDE_DIR and LAUNCHER_ZLIB_LIBRARY.")
    endif()
    add_library(launcher_zlib STATIC IMPORTED)
    set_target_properties(launcher_zlib PROPERTIES
        IMPORTED_LOCATION "${LAUNCHER_ZLIB_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${LAUNCHER_ZLIB_INCLUDE_DIR}")
else()
    find_package(ZLIB)
    if(NOT ZLIB_FOUND)
        message(FATAL_ERROR "zlib was not found. Install zlib1g-dev (scripts/setup.sh does).")
    endif()
    # A launcher image (LAUNCHER_SELF_CONTAINED set) links the static libz.a instead.
    find_library(LAUNCHER_ZLIB_STATIC_LIBRARY NAMES libz.a DOC "The static zlib for launcher images")
    if(NOT LAUNCHER_ZLIB_STATIC_LIBRARY)
        message(FATAL_ERROR "The static libz.a was not found. Install zlib1g-dev (scripts/setup.sh does), "
            "or set LAUNCHER_ZLIB_STATIC_LIBRARY.")
    endif()
    add_library(launcher_zlib INTERFACE)
    target_include_directories(launcher_zlib INTERFACE ${ZLIB_INCLUDE_DIRS})
    target_link_libraries(launcher_zlib INTERFACE
        "$<IF:$<BOOL:$<TARGET_PROPERTY:LAUNCHER_SELF_CONTAINED>>,${LAUNCHER_ZLIB_STATIC_LIBRARY},ZLIB::ZLIB>")
endif()
