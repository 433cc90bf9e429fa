# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake ...

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_prefix x86_64-w64-mingw32)

# The -posix variants: the -win32 ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_prefix}-windres)

# Libraries and headers come from the mingw-w64 sysroot only, never from the
# host, while build tools are the host's own.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefixes named in CMAKE_PREFIX_PATH (on the command line, in the cache or the environment)
# hold Windows packages and libraries, as the sysroot does: CMake searches a path that already
# lies under a root as it is, so listing them as roots lets find_package find a package there, as
# in a native build, while every other search stays inside the sysroot.
set(_mingw_prefixes ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
    string(REPLACE ":" ";" _mingw_environment_prefixes "$ENV{CMAKE_PREFIX_PATH}")
    list(APPEND _mingw_prefixes ${_mingw_environment_prefixes})
endif()
foreach(_mingw_root IN LISTS _mingw_prefixes)
    if(_mingw_root)
        get_filename_component(_mingw_root "${_mingw_root}" ABSOLUTE)
        list(APPEND CMAKE_FIND_ROOT_PATH "${_mingw_root}")
    endif()
endforeach()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
unset(_mingw_prefixes)
unset(_mingw_environment_prefixes)
unset(_mingw_root)

# Links libstdc++, libgcc and winpthread into every image, so that a built
# .exe runs on its own, copied anywhere, without mingw DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine through this script. A value given on the
# command line or already in the cache wins: setting it unconditionally would
# silently override the user's choice.
if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
    get_filename_component(_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_wine_run}"
        CACHE FILEPATH "Runs the Windows test programs on this machine")
    unset(_wine_run)
endif()
