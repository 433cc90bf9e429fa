# The release archives, made by CPack from a host build: app-launcher-<version>-linux.tar.gz and
# app-launcher-<version>-windows.zip, both holding the one layout of cmake/launcher-install.cmake
# (bin/launcher-pack, bin/launcher-pack.exe, share/app-launcher/stubs/, the CMake package). The host
# build installs the Windows build named in LAUNCHER_RELEASE_WINDOWS_BUILD beside its own files,
# and every packer and stub is stripped on the way in.
#
#   cpack --config <host build>/CPackConfig.cmake -B <folder>
#
# scripts/make-release.sh configures and builds both in Release and packs them.
include_guard(GLOBAL)
if(CMAKE_CROSSCOMPILING)
  return()
endif()

set(LAUNCHER_RELEASE_WINDOWS_BUILD "" CACHE PATH
  "A Windows build (mingw-w64) whose installed files the release archives hold beside this build's")

set(CPACK_PACKAGE_NAME app-launcher)
set(CPACK_PACKAGE_VENDOR "Quarvel, LLC")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Single-file application launchers for Windows and Linux, made by launcher-pack")
set(CPACK_GENERATOR TGZ ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};AppLauncher;ALL;/")
if(LAUNCHER_RELEASE_WINDOWS_BUILD)
  # Installed after this build, so its bin/launcher-pack (static) stays the Linux packer.
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${LAUNCHER_RELEASE_WINDOWS_BUILD};AppLauncher;ALL;/")
endif()
# One archive name per generator: the .tar.gz is the Linux download, the .zip the Windows one.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackReleaseNames.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "@CPACK_PACKAGE_NAME@-@CPACK_PACKAGE_VERSION@-windows")
else()
  set(CPACK_PACKAGE_FILE_NAME "@CPACK_PACKAGE_NAME@-@CPACK_PACKAGE_VERSION@-linux")
endif()
]] @ONLY)
include(CPack)
