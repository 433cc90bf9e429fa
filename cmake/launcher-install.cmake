# What `cmake --install` puts in a prefix, so another project can build launchers through
# find_package(AppLauncher CONFIG):
#
#   bin/launcher-pack                       the packer for Linux (the build machine)
#   bin/launcher-pack.exe                   the packer for Windows (from a Windows build)
#   share/app-launcher/stubs/               the prebuilt launchers the packers finish (stubs):
#                                           launcher-stub-linux, launcher-stub-windows-gui.exe,
#                                           launcher-stub-windows-console.exe
#   lib/AppLauncher/<system>/*.a            the launcher library built for <system> (Linux, Windows)
#   share/AppLauncher/cmake/                AppLauncherConfig.cmake and the CMake functions
#   share/AppLauncher/src/                  headers, entry points and templates of each image
#   share/AppLauncher/scripts/wine-run.sh   the test runner the mingw-w64 toolchain file names
#
# Installing a host build and a Windows build into the same prefix gives a package that builds
# launchers for both. Every path in it is relative to the prefix, so the prefix may be moved. The
# packers find the stubs relative to themselves, so the prefix is also the release archive
# (cmake/release.cmake). `cmake --install --strip` strips packers and stubs.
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
install(TARGETS launcher-pack RUNTIME DESTINATION bin)
if(CMAKE_CROSSCOMPILING)
  # The build machine's packer, which a cross build of another project runs; a host build
  # installed into the same prefix brings its own (static and stripped), which is kept.
  install(CODE "
    set(_launcher_packer \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/launcher-pack\")
    if(NOT EXISTS \"\${_launcher_packer}\")
      file(INSTALL \"${LAUNCHER_PACKER}\" DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\"
           USE_SOURCE_PERMISSIONS)
    endif()")
endif()
# The one list of shipped stubs; each build installs those it built (src/data/CMakeLists.txt).
set(LAUNCHER_SHIPPED_STUBS launcher_stub_linux launcher_stub_windows_gui launcher_stub_windows_console)
foreach(_launcher_stub IN LISTS LAUNCHER_SHIPPED_STUBS)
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
# The user's guide, where a prefix keeps its packages' documents (and so in the release archives);
# a licence file goes beside it once the project has one.
set(_launcher_documents ${LAUNCHER_SOURCE_DIR}/README.md)
foreach(_launcher_licence LICENSE LICENSE.txt LICENSE.md COPYING)
  if(EXISTS ${LAUNCHER_SOURCE_DIR}/${_launcher_licence})
    list(APPEND _launcher_documents ${LAUNCHER_SOURCE_DIR}/${_launcher_licence})
  endif()
endforeach()
install(FILES ${_launcher_documents} DESTINATION share/doc/app-launcher)

# The libraries differ per system; the package's version is the same for all.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/AppLauncherConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/AppLauncherConfigVersion.cmake
  DESTINATION ${_launcher_package}/cmake)
