# Packing application folders into attached data blocks at build time.
#
#   launcher_pack_block(OUTPUT <block> APP_DIR <dir> [MAIN <relpath>] [DEPENDS <files or targets>...])
#   launcher_add_packed_executable(NAME <name> APP_DIR <dir> MAIN <relpath> [TARGET_SPEC <spec>])
#   launcher_add_test_launcher(NAME <name> [TARGET_SPEC <spec>] [EXTRA_FILES <absolute paths>...]
#                              [SUBSYSTEM windows|console] [TIE_CHILD ON|OFF])
#
# The packer, launcher-pack, always runs on the build machine. The host build builds it as one of
# its own targets; a cross build builds it a second time with the host's compiler, in
# <binary dir>/host-tools, so blocks can be packed there too.
include_guard(GLOBAL)
set(LAUNCHER_PACK_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/pack)

if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(LAUNCHER_PACKER ${CMAKE_BINARY_DIR}/host-tools/launcher-pack)
  # The cross toolchain must not leak in: the host's compilers and libraries, nothing else.
  ExternalProject_Add(launcher_pack_host
    SOURCE_DIR ${LAUNCHER_PACK_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE= -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
               -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}/host-tools
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${LAUNCHER_PACKER})
  set(LAUNCHER_PACKER_DEPENDS launcher_pack_host ${LAUNCHER_PACKER})
else()
  add_subdirectory(${LAUNCHER_PACK_SOURCE_DIR} ${CMAKE_BINARY_DIR}/tools/pack)
  set_target_properties(launcher-pack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  set(LAUNCHER_PACKER $<TARGET_FILE:launcher-pack>)
  set(LAUNCHER_PACKER_DEPENDS launcher-pack)
endif()

function(launcher_pack_block)
  cmake_parse_arguments(arg "" "OUTPUT;APP_DIR;MAIN" "DEPENDS" ${ARGN})
  if(NOT arg_OUTPUT OR NOT arg_APP_DIR)
    message(FATAL_ERROR "launcher_pack_block: OUTPUT and APP_DIR are required")
  endif()
  get_filename_component(block "${arg_OUTPUT}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(appDir "${arg_APP_DIR}" ABSOLUTE)
  set(mainOption)
  if(arg_MAIN)
    set(mainOption --main "${arg_MAIN}")
  endif()
  # A folder that exists now is globbed, so a changed, added or removed file repacks the block
  # (CONFIGURE_DEPENDS re-globs on every build). A folder staged at build time names its
  # producer in DEPENDS instead.
  set(folderFiles)
  if(IS_DIRECTORY "${appDir}")
    file(GLOB_RECURSE folderFiles CONFIGURE_DEPENDS LIST_DIRECTORIES false "${appDir}/*")
  endif()
  get_filename_component(blockName "${block}" NAME)
  add_custom_command(OUTPUT "${block}"
    COMMAND ${LAUNCHER_PACKER} --quiet ${mainOption} "${appDir}" -o "${block}"
    DEPENDS ${LAUNCHER_PACKER_DEPENDS} ${folderFiles} ${arg_DEPENDS}
    COMMENT "Packing ${appDir} into ${blockName}"
    VERBATIM)
endfunction()

# Builds the launcher NAME around block, with the TARGET_SPEC in specVar when the caller gave one;
# further arguments go to launcher_add_executable as they are.
macro(launcher_add_block_executable name block specVar)
  if(DEFINED ${specVar})
    launcher_add_executable(${name} BLOCK ${block} TARGET_SPEC "${${specVar}}" ${ARGN})
  else()
    launcher_add_executable(${name} BLOCK ${block} ${ARGN})
  endif()
endmacro()

function(launcher_add_packed_executable)
  cmake_parse_arguments(arg "" "NAME;APP_DIR;MAIN;TARGET_SPEC" "" ${ARGN})
  if(NOT arg_NAME OR NOT arg_APP_DIR OR NOT arg_MAIN)
    message(FATAL_ERROR "launcher_add_packed_executable: NAME, APP_DIR and MAIN are required")
  endif()
  set(block ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.block)
  launcher_pack_block(OUTPUT ${block} APP_DIR "${arg_APP_DIR}" MAIN "${arg_MAIN}")
  set(imageOptions)
  foreach(option SUBSYSTEM TIE_CHILD)
    if(DEFINED arg_${option})
      list(APPEND imageOptions ${option} ${arg_${option}})
    endif()
  endforeach()
  launcher_add_block_executable(${arg_NAME} ${block} arg_TARGET_SPEC ${imageOptions})
endfunction()

function(launcher_add_test_launcher)
  cmake_parse_arguments(arg "" "NAME;TARGET_SPEC;SUBSYSTEM;TIE_CHILD" "EXTRA_FILES" ${ARGN})
  if(NOT arg_NAME)
    message(FATAL_ERROR "launcher_add_test_launcher: NAME is required")
  endif()
  if(NOT TARGET test_child)
    message(FATAL_ERROR "launcher_add_test_launcher: the test_child target must be defined first")
  endif()
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_app)
  set(block ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.block)
  if(WIN32)
    set(mainName test_child.exe)
  else()
    set(mainName test_child)
  endif()
  set(readme ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_readme.txt)
  # Written only when its text changes, so a new configuration does not repack every test launcher.
  file(CONFIGURE OUTPUT ${readme}
    CONTENT "Data file of the test launcher ${arg_NAME}.\nIt is unpacked into data/readme.txt.\n")
  set(copyExtras)
  foreach(extra IN LISTS arg_EXTRA_FILES)
    list(APPEND copyExtras COMMAND ${CMAKE_COMMAND} -E copy "${extra}" "${stage}/")
  endforeach()
  add_custom_command(OUTPUT "${block}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${stage}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}/data"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:test_child>" "${stage}/${mainName}"
    COMMAND ${CMAKE_COMMAND} -E copy "${readme}" "${stage}/data/readme.txt"
    ${copyExtras}
    COMMAND ${LAUNCHER_PACKER} --quiet --main ${mainName} "${stage}" -o "${block}"
    DEPENDS test_child ${LAUNCHER_PACKER_DEPENDS} ${readme} ${arg_EXTRA_FILES}
    COMMENT "Packing test launcher ${arg_NAME}"
    VERBATIM)
  set(imageOptions)
  foreach(option SUBSYSTEM TIE_CHILD)
    if(DEFINED arg_${option})
      list(APPEND imageOptions ${option} ${arg_${option}})
    endif()
  endforeach()
  launcher_add_block_executable(${arg_NAME} ${block} arg_TARGET_SPEC ${imageOptions})
endfunction()
