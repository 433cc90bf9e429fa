# launcher_add_executable(NAME BLOCK <file> [TARGET_SPEC <spec>]
#     [COMPANY <text>] [PRODUCT <text>] [VERSION <a.b.c.d>] [ICON <file.ico>]
#     [SUBSYSTEM windows|console] [TIE_CHILD ON|OFF] [PROGRESS_WINDOW ON|OFF] [EXEC_CHILD ON|OFF])
#
# Builds a launcher image named NAME around a ready attached data block. The block is embedded byte
# for byte; changing it rebuilds the image. The block may be the output of a custom command. TARGET_SPEC defaults to LAUNCHER_TARGET_SPEC. The image
# lands at the top of the binary directory. COMPANY, PRODUCT, VERSION and ICON default to the
# LAUNCHER_* variables of the same names; they give the {COMPANY}, {PRODUCT} and {VERSION} texts
# and, on Windows, the version resource and the icon. SUBSYSTEM (default LAUNCHER_SUBSYSTEM) chooses
# a GUI or a console image on Windows and is checked but has no effect elsewhere; TIE_CHILD (default
# LAUNCHER_TIE_CHILD) makes the child end when the launcher is killed; PROGRESS_WINDOW (default
# LAUNCHER_PROGRESS_WINDOW) and EXEC_CHILD (default LAUNCHER_EXEC_CHILD) likewise.
set(LAUNCHER_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")
option(LAUNCHER_TIE_CHILD
  "End the launcher's child when the launcher itself is killed (OFF: the child runs on as before)" ON)
option(LAUNCHER_PROGRESS_WINDOW
  "Windows GUI launchers show a small progress window while a long first start unpacks (OFF: never a window)" ON)
option(LAUNCHER_EXEC_CHILD
  "Linux: the launcher becomes its child in place (execve) once its files are in place, instead of starting it and waiting" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/self-contained-host.cmake)

option(LAUNCHER_FAST_WARM_START
  "Link each block's table of contents into its launcher, so a start that finds every file in place does not decompress the block (OFF: every start reads the block)"
  ON)

# Turns text into the body of a C++ u"" literal.
function(launcher_escape_literal text outVar)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${outVar} "${text}" PARENT_SCOPE)
endfunction()

function(launcher_add_executable name)
  cmake_parse_arguments(arg "" "BLOCK;TARGET_SPEC;COMPANY;PRODUCT;VERSION;ICON;SUBSYSTEM;TIE_CHILD;PROGRESS_WINDOW;EXEC_CHILD" "" ${ARGN})
  if(NOT arg_BLOCK)
    message(FATAL_ERROR "launcher_add_executable(${name}): BLOCK is required")
  endif()
  # The image embeds its block through the assembler and, on Windows, its resources through RC;
  # a project that takes this one with add_subdirectory has to enable both in its own directory.
  if(NOT CMAKE_ASM_COMPILE_OBJECT OR (WIN32 AND NOT CMAKE_RC_COMPILE_OBJECT))
    message(FATAL_ERROR "launcher_add_executable(${name}): enable the languages ASM and, for Windows, RC "
      "in this directory, e.g. project(<name> LANGUAGES C CXX ASM RC)")
  endif()
  if(NOT DEFINED arg_SUBSYSTEM)
    set(arg_SUBSYSTEM "${LAUNCHER_SUBSYSTEM}")
  endif()
  launcher_check_subsystem("${arg_SUBSYSTEM}")
  foreach(flag TIE_CHILD PROGRESS_WINDOW EXEC_CHILD)
    if(NOT DEFINED arg_${flag})
      set(arg_${flag} "${LAUNCHER_${flag}}")
    endif()
    if(arg_${flag})
      set(LAUNCHER_${flag}_LITERAL true)
    else()
      set(LAUNCHER_${flag}_LITERAL false)
    endif()
  endforeach()
  if(NOT DEFINED arg_TARGET_SPEC)
    set(arg_TARGET_SPEC "${LAUNCHER_TARGET_SPEC}")
  endif()
  if(COMMAND launcher_check_target_spec)
    launcher_check_target_spec("${arg_TARGET_SPEC}")
  endif()
  foreach(setting COMPANY PRODUCT VERSION ICON)
    if(NOT DEFINED arg_${setting})
      set(arg_${setting} "${LAUNCHER_${setting}}")
    endif()
  endforeach()
  # The version is a text on every system, but the same four numbers as the Windows resource.
  _launcher_version_commas("${arg_VERSION}" versionCommas)

  launcher_escape_literal("${arg_TARGET_SPEC}" LAUNCHER_SPEC_LITERAL)
  launcher_escape_literal("${arg_COMPANY}" LAUNCHER_COMPANY_LITERAL)
  launcher_escape_literal("${arg_PRODUCT}" LAUNCHER_PRODUCT_LITERAL)
  launcher_escape_literal("${arg_VERSION}" LAUNCHER_VERSION_LITERAL)
  set(settings ${CMAKE_CURRENT_BINARY_DIR}/${name}_build_settings.cpp)
  configure_file(${LAUNCHER_SOURCE_DIR}/src/data/build_settings.cpp.in ${settings} @ONLY)

  if(WIN32)
    set(embedTemplate ${LAUNCHER_SOURCE_DIR}/src/data/attached_data_pe.S.in)
  else()
    set(embedTemplate ${LAUNCHER_SOURCE_DIR}/src/data/attached_data_elf.S.in)
  endif()
  get_filename_component(LAUNCHER_BLOCK_FILE "${arg_BLOCK}" ABSOLUTE)
  set(embed ${CMAKE_CURRENT_BINARY_DIR}/${name}_attached_data.S)
  configure_file(${embedTemplate} ${embed} @ONLY)
  set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS "${LAUNCHER_BLOCK_FILE}")

  launcher_add_table_of_contents(${name} "${LAUNCHER_BLOCK_FILE}" tableSources)

  add_executable(${name} ${LAUNCHER_ENTRY_SOURCE} ${settings} ${embed} ${tableSources})
  # A block made by a custom command needs a target of its own to keep the image waiting for it.
  add_custom_target(${name}_block DEPENDS "${LAUNCHER_BLOCK_FILE}")
  add_dependencies(${name} ${name}_block)
  target_link_libraries(${name} PRIVATE launcher_core)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(WIN32)
    launcher_add_image_settings(${name} SUBSYSTEM ${arg_SUBSYSTEM}
      COMPANY "${arg_COMPANY}" PRODUCT "${arg_PRODUCT}" VERSION "${arg_VERSION}" ICON "${arg_ICON}")
  endif()
  launcher_make_self_contained(${name})
endfunction()

# Sets outVar to the sources that link the table of contents of block into the launcher name: the
# table the packer reads out of the block (remade whenever the block changes), or an empty table
# when LAUNCHER_FAST_WARM_START is OFF.
function(launcher_add_table_of_contents name block outVar)
  if(LAUNCHER_FAST_WARM_START)
    if(NOT DEFINED LAUNCHER_PACKER)
      message(FATAL_ERROR "LAUNCHER_FAST_WARM_START needs cmake/pack.cmake included (it makes the table)")
    endif()
    set(LAUNCHER_TOC_FILE ${CMAKE_CURRENT_BINARY_DIR}/${name}.toc)
    get_filename_component(blockName "${block}" NAME)
    add_custom_command(OUTPUT ${LAUNCHER_TOC_FILE}
      COMMAND ${LAUNCHER_PACKER} --toc "${block}" -o ${LAUNCHER_TOC_FILE}
      DEPENDS ${LAUNCHER_PACKER_DEPENDS} "${block}"
      COMMENT "Reading the table of contents of ${blockName}"
      VERBATIM)
  else()
    set(LAUNCHER_TOC_FILE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.toc)
    file(CONFIGURE OUTPUT ${LAUNCHER_TOC_FILE} CONTENT "")
  endif()
  if(WIN32)
    set(template ${LAUNCHER_SOURCE_DIR}/src/data/table_of_contents_pe.S.in)
  else()
    set(template ${LAUNCHER_SOURCE_DIR}/src/data/table_of_contents_elf.S.in)
  endif()
  set(embed ${CMAKE_CURRENT_BINARY_DIR}/${name}_table_of_contents.S)
  configure_file(${template} ${embed} @ONLY)
  set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${LAUNCHER_TOC_FILE})
  # Listed as a source too, so the launcher's own build runs the command that makes the table.
  set_source_files_properties(${LAUNCHER_TOC_FILE} PROPERTIES HEADER_FILE_ONLY ON)
  set(${outVar} ${embed} ${LAUNCHER_TOC_FILE} PARENT_SCOPE)
endfunction()
