# Packing application folders into attached data blocks at build time.
#
#   launcher_pack_block(OUTPUT <block> APP_DIR <dir> [MAIN <relpath>] [DEPENDS <files or targets>...]
#                       [PACK_OPTIONS <launcher-pack options>...])
#   launcher_add_packed_executable(NAME <name> [APP_DIR <dir>] [TARGETS <targets>...] [FILES <files>...]
#       [MAIN <relpath>] [TARGET_SPEC <spec>] [COMPANY <text>] [PRODUCT <text>] [VERSION <a.b.c.d>]
#       [ICON <file.ico>] [SUBSYSTEM windows|console] [TIE_CHILD ON|OFF] [PROGRESS_WINDOW ON|OFF]
#       [EXEC_CHILD ON|OFF] [CLEAN_OLD_VERSIONS ON|OFF] [STUB <stub target>] [OUTPUT_NAME <name>]
#       [ARG <text>...] [DEPENDS <targets or files>...])
#   launcher_add_test_launcher(NAME <name> [TARGET_SPEC <spec>] [PRODUCT <text>] [VERSION <a.b.c.d>]
#                              [EXTRA_FILES <absolute paths>...]
#                              [SUBSYSTEM windows|console] [TIE_CHILD ON|OFF] [PROGRESS_WINDOW ON|OFF]
#                              [EXEC_CHILD ON|OFF] [CLEAN_OLD_VERSIONS ON|OFF] [STUB <stub target>]
#                              [ARG <text>...] [PACK_OPTIONS <launcher-pack options>...])
#
# The packer, launcher-pack, always runs on the build machine: it packs the blocks and finishes
# every launcher image from a stub (cmake/launcher.cmake). The host build builds it as one of its
# own targets; a cross build builds it a second time with the host's compiler, in
# <binary dir>/host-tools, so blocks can be packed and Windows stubs finished there too.
include_guard(GLOBAL)
set(LAUNCHER_PACK_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/pack)
set(LAUNCHER_STAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/launcher-stage.cmake CACHE INTERNAL "")

if(LAUNCHER_INSTALLED_PACKER)
  # An installed package brings the packer already built for the build machine.
  set(LAUNCHER_PACKER "${LAUNCHER_INSTALLED_PACKER}")
  set(LAUNCHER_PACKER_DEPENDS "${LAUNCHER_INSTALLED_PACKER}")
elseif(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(LAUNCHER_PACKER ${CMAKE_BINARY_DIR}/host-tools/launcher-pack)
  # The cross toolchain must not leak in: the host's compilers and libraries, nothing else.
  ExternalProject_Add(launcher_pack_host
    SOURCE_DIR ${LAUNCHER_PACK_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE= -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
               -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}/host-tools
               -DLAUNCHER_ZSTD_SOURCE_DIR=${LAUNCHER_ZSTD_SOURCE_DIR}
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
# A project that takes this one with add_subdirectory calls the functions below from its own
# directory, which sees cache entries but not the variables of this scope.
set(LAUNCHER_PACKER "${LAUNCHER_PACKER}" CACHE INTERNAL "")
set(LAUNCHER_PACKER_DEPENDS "${LAUNCHER_PACKER_DEPENDS}" CACHE INTERNAL "")

function(launcher_pack_block)
  cmake_parse_arguments(arg "" "OUTPUT;APP_DIR;MAIN" "DEPENDS;PACK_OPTIONS" ${ARGN})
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
    COMMAND ${LAUNCHER_PACKER} --quiet ${mainOption} ${arg_PACK_OPTIONS} "${appDir}" -o "${block}"
    DEPENDS ${LAUNCHER_PACKER_DEPENDS} ${folderFiles} ${arg_DEPENDS}
    COMMENT "Packing ${appDir} into ${blockName}"
    VERBATIM)
endfunction()

# Builds the launcher NAME around block, with the TARGET_SPEC in specVar when the caller gave one;
# further arguments go to launcher_add_executable as they are (a function, so a quote or backslash
# in them is not read a second time as a macro's would be).
function(launcher_add_block_executable name block specVar)
  if(DEFINED ${specVar})
    launcher_add_executable(${name} BLOCK ${block} TARGET_SPEC "${${specVar}}" ${ARGN})
  else()
    launcher_add_executable(${name} BLOCK ${block} ${ARGN})
  endif()
endfunction()

# One launcher with every setting of its own. Its application folder is APP_DIR (which may be made
# at build time: name its maker in DEPENDS), plus the executables TARGETS built by this project (with
# their runtime DLLs on Windows) and the single FILES, both at the folder's top. MAIN defaults to the
# first of TARGETS. COMPANY, PRODUCT, VERSION, ICON and TARGET_SPEC default to the LAUNCHER_*
# variables; OUTPUT_NAME names the image file (default NAME); UNCHECKED_BLOCK as for
# launcher_add_executable.
function(launcher_add_packed_executable)
  cmake_parse_arguments(PARSE_ARGV 0 arg "UNCHECKED_BLOCK"
    "NAME;APP_DIR;MAIN;TARGET_SPEC;COMPANY;PRODUCT;VERSION;ICON;SUBSYSTEM;TIE_CHILD;PROGRESS_WINDOW;EXEC_CHILD;CLEAN_OLD_VERSIONS;STUB;OUTPUT_NAME" "TARGETS;FILES;DEPENDS;ARG")
  set(self "launcher_add_packed_executable(${arg_NAME})")
  if(NOT arg_NAME)
    message(FATAL_ERROR "launcher_add_packed_executable: NAME is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${self}: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_APP_DIR AND NOT arg_TARGETS AND NOT arg_FILES)
    message(FATAL_ERROR "${self}: give the application as APP_DIR, TARGETS or FILES")
  endif()
  foreach(target IN LISTS arg_TARGETS)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${self}: TARGETS: '${target}' is not a target defined before this call")
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      message(FATAL_ERROR "${self}: TARGETS: '${target}' is a ${type}; only executables and shared libraries are packed")
    endif()
  endforeach()
  if(NOT arg_MAIN)
    if(NOT arg_TARGETS)
      message(FATAL_ERROR "${self}: MAIN is required when no TARGETS are given")
    endif()
    list(GET arg_TARGETS 0 mainTarget)
    set(arg_MAIN "$<TARGET_FILE_NAME:${mainTarget}>")
  endif()
  # Checked on every system, so a Linux build finds the mistake the Windows build would.
  if(DEFINED arg_ICON)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE)
    if(NOT EXISTS "${icon}" OR IS_DIRECTORY "${icon}")
      message(FATAL_ERROR "${self}: ICON '${icon}' does not exist")
    endif()
  endif()
  if(DEFINED arg_SUBSYSTEM AND NOT arg_SUBSYSTEM MATCHES "^(windows|console)$")
    message(FATAL_ERROR "${self}: SUBSYSTEM is '${arg_SUBSYSTEM}'; it must be windows or console")
  endif()

  set(appDir)
  if(arg_APP_DIR)
    get_filename_component(appDir "${arg_APP_DIR}" ABSOLUTE)
  endif()
  set(block ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.block)
  if(appDir AND NOT arg_TARGETS AND NOT arg_FILES AND NOT arg_DEPENDS)
    # A folder that is there now is packed where it lies.
    if(NOT IS_DIRECTORY "${appDir}")
      message(FATAL_ERROR "${self}: APP_DIR '${appDir}' is not a folder; if a build step makes it, "
        "name that step in DEPENDS")
    endif()
    string(REPLACE "\\" "/" mainPath "${arg_MAIN}")
    if(NOT EXISTS "${appDir}/${mainPath}" OR IS_DIRECTORY "${appDir}/${mainPath}")
      message(FATAL_ERROR "${self}: MAIN '${arg_MAIN}' is not a file in '${appDir}'")
    endif()
    launcher_pack_block(OUTPUT ${block} APP_DIR "${appDir}" MAIN "${arg_MAIN}")
    set(stageTarget)
  else()
    launcher_stage_app(${arg_NAME}_stage stage "${appDir}" "${arg_TARGETS}" "${arg_FILES}" "${arg_DEPENDS}")
    set(stageTarget ${arg_NAME}_stage)
    add_custom_command(OUTPUT "${block}"
      COMMAND ${LAUNCHER_PACKER} --quiet --main "${arg_MAIN}" "${stage}" -o "${block}"
      DEPENDS ${LAUNCHER_PACKER_DEPENDS} "${stage}.manifest"
      COMMENT "Packing ${arg_NAME}.block"
      VERBATIM)
  endif()

  set(settings)
  foreach(setting TARGET_SPEC COMPANY PRODUCT VERSION ICON SUBSYSTEM TIE_CHILD PROGRESS_WINDOW EXEC_CHILD CLEAN_OLD_VERSIONS STUB OUTPUT_NAME)
    if(DEFINED arg_${setting})
      list(APPEND settings ${setting} "${arg_${setting}}")
    endif()
  endforeach()
  if(DEFINED arg_ARG)
    list(APPEND settings ARG ${arg_ARG})
  endif()
  if(arg_UNCHECKED_BLOCK)
    list(APPEND settings UNCHECKED_BLOCK)
  endif()
  launcher_add_executable(${arg_NAME} BLOCK ${block} ${settings})
  if(stageTarget)
    add_dependencies(${arg_NAME}_block ${stageTarget})
  endif()
endfunction()

# Defines the target stageTarget that brings the folder named in stageVar up to date on every build
# from appDir, the files of targets (and their runtime DLLs) and files; <folder>.manifest changes
# only when the folder's content does.
function(launcher_stage_app stageTarget stageVar appDir targets files depends)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${stageTarget})
  set(sources)
  if(appDir)
    string(APPEND sources "dir\t${appDir}\n")
  endif()
  foreach(target IN LISTS targets)
    string(APPEND sources "file\t$<TARGET_FILE:${target}>\n")
    if(WIN32)
      string(APPEND sources "$<$<BOOL:$<TARGET_RUNTIME_DLLS:${target}>>:file\t$<JOIN:$<TARGET_RUNTIME_DLLS:${target}>,\nfile\t>\n>")
    endif()
  endforeach()
  foreach(file IN LISTS files)
    get_filename_component(file "${file}" ABSOLUTE)
    string(APPEND sources "file\t${file}\n")
    list(APPEND depends "${file}")
  endforeach()
  file(GENERATE OUTPUT ${stage}.sources CONTENT "${sources}")

  set(dependFiles)
  set(dependTargets ${targets})
  foreach(item IN LISTS depends)
    if(TARGET ${item})
      list(APPEND dependTargets ${item})
    else()
      list(APPEND dependFiles ${item})
    endif()
  endforeach()
  # Runs on every build: a folder made at build time cannot be globbed when configuring. The
  # manifest it leaves keeps the pack step from running when nothing changed.
  add_custom_target(${stageTarget}
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -DLIST=${stage}.sources -DMANIFEST=${stage}.manifest
            -P ${LAUNCHER_STAGE_SCRIPT}
    BYPRODUCTS ${stage}.manifest
    DEPENDS ${dependFiles} ${stage}.sources
    COMMENT "Staging the application of ${stageTarget}"
    VERBATIM)
  if(dependTargets)
    add_dependencies(${stageTarget} ${dependTargets})
  endif()
  set(${stageVar} ${stage} PARENT_SCOPE)
endfunction()

function(launcher_add_test_launcher)
  cmake_parse_arguments(arg "" "NAME;TARGET_SPEC;PRODUCT;VERSION;SUBSYSTEM;TIE_CHILD;PROGRESS_WINDOW;EXEC_CHILD;CLEAN_OLD_VERSIONS;STUB" "EXTRA_FILES;PACK_OPTIONS;ARG" ${ARGN})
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
    COMMAND ${LAUNCHER_PACKER} --quiet --main ${mainName} ${arg_PACK_OPTIONS} "${stage}" -o "${block}"
    DEPENDS test_child ${LAUNCHER_PACKER_DEPENDS} ${readme} ${arg_EXTRA_FILES}
    COMMENT "Packing test launcher ${arg_NAME}"
    VERBATIM)
  set(imageOptions)
  foreach(option PRODUCT VERSION SUBSYSTEM TIE_CHILD PROGRESS_WINDOW EXEC_CHILD CLEAN_OLD_VERSIONS STUB)
    if(DEFINED arg_${option})
      list(APPEND imageOptions ${option} ${arg_${option}})
    endif()
  endforeach()
  if(DEFINED arg_ARG)
    list(APPEND imageOptions ARG ${arg_ARG})
  endif()
  launcher_add_block_executable(${arg_NAME} ${block} arg_TARGET_SPEC ${imageOptions})
endfunction()
