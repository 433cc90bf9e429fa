# libdeflate for the Windows build: its CRC-32 compiled from Debian's source package
# (cmake/libdeflate-source.cmake), as the target launcher_deflate.
include(${CMAKE_CURRENT_LIST_DIR}/libdeflate-source.cmake)
launcher_deflate_add_library(launcher_deflate)
