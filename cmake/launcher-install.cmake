# What `cmake --install` puts in a prefix, so another project can build launchers through
# find_package(AppLauncher CONFIG):
#
#   bin/launcher-pack                       the packer, built for the build machine
#   share/app-launcher/stubs/               the stubs of <system>, which the packer finishes
#   lib/AppLauncher/<system>/*.a            the launcher library built for <system> (Linux, Windows)
#   share/AppLauncher/cmake/                AppLauncherConfig.cmake and the CMake functions
#   share/AppLauncher/src/                  headers, entry points and templates of each image
#   share/AppLauncher/scripts/wine-run.sh   the test runner the mingw-w64 toolchain file names
#
# Installing a host build and a Windows build into the same prefix gives a package that builds
# launchers for both. Every path in it is relative to the prefix, so the prefix may be moved.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(_launcher_package share/AppLauncher)
set(_launcher_library_dir lib/AppLauncher/${CMAKE_SYSTEM_NAME})

install(TARGETS launcher_core ARCHIVE DESTINATION ${_launcher_library_dir})
get_target_property(_launcher_zstd_imported launcher_zstd IMPORTED)
if(NOT _launcher_zstd_imported)
  # Built here from source (Windows); the host links the system's libzstd.
  install(TARGETS launcher_zstd ARCHIVE DESTINATION ${_launcher_library_dir})
endif()
get_target_property(_launcher_deflate_imported launcher_deflate TYPE)
if(_launcher_deflate_imported STREQUAL "STATIC_LIBRARY")
  # Built here from source (Windows); the host links the system's libdeflate.
  install(TARGETS launcher_deflate ARCHIVE DESTINATION ${_launcher_library_dir})
endif()
if(CMAKE_CROSSCOMPILING)
  install(PROGRAMS ${LAUNCHER_PACKER} DESTINATION bin)
else()
  install(TARGETS launcher-pack RUNTIME DESTINATION bin)
endif()

foreach(_launcher_stub launcher_stub_linux launcher_stub_windows_gui launcher_stub_windows_console)
  if(TARGET ${_launcher_stub})
    install(TARGETS ${_launcher_stub} RUNTIME DESTINATION share/app-launcher/stubs)
  endif()
endforeach()

install(DIRECTORY ${LAUNCHER_SOURCE_DIR}/src/ DESTINATION ${_launcher_package}/src
  FILES_MATCHING PATTERN "*.h" PATTERN "*.in" PATTERN "entry_*.cpp"
                 PATTERN "*.ico" PATTERN "*.manifest")
install(FILES
    ${LAUNCHER_SOURCE_DIR}/cmake/AppLauncherConfig.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/launcher.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/self-contained-host.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/pack.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/launcher-stage.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/launcher-image.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/target-spec.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/zlib.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/zstd-host.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/libdeflate-host.cmake
    ${LAUNCHER_SOURCE_DIR}/cmake/toolchain-mingw-w64.cmake
  DESTINATION ${_launcher_package}/cmake)
install(PROGRAMS ${LAUNCHER_SOURCE_DIR}/scripts/wine-run.sh ${LAUNCHER_SOURCE_DIR}/scripts/wine-stop.sh
  DESTINATION ${_launcher_package}/scripts)

# The libraries differ per system; the package's version is the same for all.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/AppLauncherConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/AppLauncherConfigVersion.cmake
  DESTINATION ${_launcher_package}/cmake)
