# find_package(AppLauncher CONFIG): builds launchers in another project from an installed prefix.
#
# Gives launcher_add_packed_executable() and launcher_add_executable() for the system being built
# for (CMAKE_SYSTEM_NAME): the host, or Windows through the package's mingw-w64 toolchain file
# <prefix>/share/AppLauncher/cmake/toolchain-mingw-w64.cmake. Call find_package from the top
# directory of the project: it enables the ASM language (each image embeds its block through the
# assembler) and, on Windows, RC (the version resource and icon).
if(TARGET launcher_core)
  return()
endif()

get_filename_component(_launcher_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_launcher_libraries "${_launcher_prefix}/lib/AppLauncher/${CMAKE_SYSTEM_NAME}")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(_launcher_core_file "${_launcher_libraries}/liblauncher_core.a")
else()
  set(_launcher_core_file "${_launcher_libraries}/${CMAKE_STATIC_LIBRARY_PREFIX}launcher_core${CMAKE_STATIC_LIBRARY_SUFFIX}")
endif()
if(NOT EXISTS "${_launcher_core_file}")
  set(AppLauncher_FOUND FALSE)
  set(AppLauncher_NOT_FOUND_MESSAGE
    "The AppLauncher package in ${_launcher_prefix} holds no launcher library for ${CMAKE_SYSTEM_NAME}: "
    "install a build for that system into the same prefix (cmake --install <build> --prefix ${_launcher_prefix}).")
  return()
endif()
# Launchers are made by the installed packer from the installed stubs, as `launcher-pack --stub`
# makes them by hand, so both routes give the same launcher.
set(LAUNCHER_INSTALLED_PACKER "${_launcher_prefix}/bin/launcher-pack")
if(NOT EXISTS "${LAUNCHER_INSTALLED_PACKER}")
  set(AppLauncher_FOUND FALSE)
  set(AppLauncher_NOT_FOUND_MESSAGE "The AppLauncher package in ${_launcher_prefix} has no bin/launcher-pack.")
  return()
endif()
set(LAUNCHER_INSTALLED_STUB_DIR "${_launcher_prefix}/share/app-launcher/stubs")

enable_language(ASM)

# The same targets the source tree defines, from the installed files.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  add_library(launcher_zstd STATIC IMPORTED)
  set_target_properties(launcher_zstd PROPERTIES IMPORTED_LOCATION "${_launcher_libraries}/liblauncher_zstd.a")
  add_library(launcher_deflate STATIC IMPORTED)
  set_target_properties(launcher_deflate PROPERTIES IMPORTED_LOCATION "${_launcher_libraries}/liblauncher_deflate.a")
else()
  include("${CMAKE_CURRENT_LIST_DIR}/zstd-host.cmake")
  include("${CMAKE_CURRENT_LIST_DIR}/libdeflate-host.cmake")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/zlib.cmake")
add_library(launcher_core STATIC IMPORTED)
set_target_properties(launcher_core PROPERTIES
  IMPORTED_LOCATION "${_launcher_core_file}"
  INTERFACE_INCLUDE_DIRECTORIES "${_launcher_prefix}/share/AppLauncher/src")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set_target_properties(launcher_core PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "UNICODE;_UNICODE;WIN32_LEAN_AND_MEAN"
    INTERFACE_LINK_LIBRARIES "launcher_zstd;launcher_zlib;launcher_deflate;ntdll")
  set(LAUNCHER_ENTRY_SOURCE "${_launcher_prefix}/share/AppLauncher/src/launcher/entry_win32.cpp")
  set(_launcher_default_spec "{CACHE_DIR}\\Marovine\\Runtime\\AppLauncher\\1.8.0")
else()
  find_package(Threads REQUIRED)
  set_target_properties(launcher_core PROPERTIES
    INTERFACE_LINK_LIBRARIES "launcher_zstd;launcher_zlib;launcher_deflate;Threads::Threads")
  set(LAUNCHER_ENTRY_SOURCE "${_launcher_prefix}/share/AppLauncher/src/launcher/entry_posix.cpp")
  set(_launcher_default_spec "{CACHE_DIR}/Marovine/Runtime/AppLauncher/1.8.0")
endif()
# The defaults of the source tree's build, for launchers that set no TARGET_SPEC of their own.
set(LAUNCHER_TARGET_SPEC "${_launcher_default_spec}" CACHE STRING
  "Where the launcher unpacks its files: a path with placeholders such as {CACHE_DIR}, {TEMP}, {HOME}")

include("${CMAKE_CURRENT_LIST_DIR}/launcher-image.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/target-spec.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/launcher.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/pack.cmake")

unset(_launcher_prefix)
unset(_launcher_libraries)
unset(_launcher_core_file)
unset(_launcher_default_spec)
