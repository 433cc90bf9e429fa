# launcher_add_executable(NAME BLOCK <file> [TARGET_SPEC <spec>]
#     [COMPANY <text>] [PRODUCT <text>] [VERSION <a.b.c.d>] [ICON <file.ico>]
#     [SUBSYSTEM windows|console] [TIE_CHILD ON|OFF] [PROGRESS_WINDOW ON|OFF] [EXEC_CHILD ON|OFF]
#     [CLEAN_OLD_VERSIONS ON|OFF] [STUB <stub target>] [OUTPUT_NAME <name>] [ARG <text>...] [UNCHECKED_BLOCK])
#
# Makes a launcher image named NAME around a ready attached data block: the packer finishes a
# prebuilt launcher (a stub) with the block, its table of contents and the settings, so a launcher
# made here is byte for byte one that `launcher-pack --stub` makes. Changing the block, the stub or
# the icon remakes the image. The block may be the output of a custom command. TARGET_SPEC defaults
# to LAUNCHER_TARGET_SPEC. The image lands at the top of the binary directory, named OUTPUT_NAME
# (default NAME); NAME is an imported executable, so $<TARGET_FILE:NAME> names the image. COMPANY,
# PRODUCT, VERSION and ICON default to the LAUNCHER_* variables of the same names; they give the
# {COMPANY}, {PRODUCT} and {VERSION} texts and, on Windows, the version resource and the icon.
# SUBSYSTEM (default LAUNCHER_SUBSYSTEM) picks the GUI or the console stub on Windows and is checked
# but has no effect elsewhere; TIE_CHILD (default LAUNCHER_TIE_CHILD) makes the child end when the
# launcher is killed; PROGRESS_WINDOW (default LAUNCHER_PROGRESS_WINDOW) and EXEC_CHILD (default
# LAUNCHER_EXEC_CHILD) likewise. CLEAN_OLD_VERSIONS (default ON) lets a first start of a new version
# remove the application's other versions that nothing runs from, where TARGET_SPEC's last folder
# holds {VERSION}, {FILE_VERSION} or {PRODUCT_VERSION}. STUB names a stub of launcher_add_stub instead of the build's own.
# ARG gives the child's fixed arguments (launcher-pack --arg), in order, after its program path and
# before the launcher's own arguments; {TARGET_DIR} in one stands for the folder the files were
# unpacked into. A CMake list cannot hold an empty text or a ';', so such an ARG is refused.
# UNCHECKED_BLOCK carries a block that does not read whole or whose launcher could not start (the
# packer refuses one otherwise): for tests of the launcher's own checks.
#
# launcher_add_stub(NAME [SUBSYSTEM windows|console] [SOURCES <files>...] [LINK_OPTIONS <options>...]
#     [OUTPUT_NAME <name>])
#
# Builds a stub: the launcher's code with a placeholder region holding the build's defaults
# (LAUNCHER_TARGET_SPEC, LAUNCHER_COMPANY, ...), the manifest, default version resource and icon
# on Windows. Extra SOURCES and LINK_OPTIONS make test stubs (a wrapped library call, say).
set(LAUNCHER_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")
option(LAUNCHER_TIE_CHILD
  "End the launcher's child when the launcher itself is killed (OFF: the child runs on as before)" ON)
option(LAUNCHER_PROGRESS_WINDOW
  "Windows GUI launchers show a small progress window while a long first start unpacks (OFF: never a window)" ON)
option(LAUNCHER_EXEC_CHILD
  "Linux: the launcher becomes its child in place (execve) once its files are in place, instead of starting it and waiting" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/self-contained-host.cmake)

option(LAUNCHER_FAST_WARM_START
  "Give each launcher its block's table of contents, so a start that finds every file in place does not decompress the block (OFF: every start reads the block)"
  ON)

# Turns text into the body of a C++ u"" literal.
function(launcher_escape_literal text outVar)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${outVar} "${text}" PARENT_SCOPE)
endfunction()

function(launcher_add_stub name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUBSYSTEM;OUTPUT_NAME" "SOURCES;LINK_OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "launcher_add_stub(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED arg_SUBSYSTEM)
    set(arg_SUBSYSTEM windows)
  endif()
  launcher_check_subsystem("${arg_SUBSYSTEM}")
  if(COMMAND launcher_check_target_spec)
    launcher_check_target_spec("${LAUNCHER_TARGET_SPEC}")
  endif()
  launcher_escape_literal("${LAUNCHER_TARGET_SPEC}" LAUNCHER_SPEC_LITERAL)
  launcher_escape_literal("${LAUNCHER_COMPANY}" LAUNCHER_COMPANY_LITERAL)
  launcher_escape_literal("${LAUNCHER_PRODUCT}" LAUNCHER_PRODUCT_LITERAL)
  launcher_escape_literal("${LAUNCHER_VERSION}" LAUNCHER_VERSION_LITERAL)
  set(LAUNCHER_REGION_FLAGS 0)
  foreach(flag "TIE_CHILD;1" "PROGRESS_WINDOW;2" "EXEC_CHILD;4")
    list(GET flag 0 option)
    list(GET flag 1 bit)
    if(LAUNCHER_${option})
      math(EXPR LAUNCHER_REGION_FLAGS "${LAUNCHER_REGION_FLAGS} | ${bit}")
    endif()
  endforeach()
  # Windows finds its region as a section of that name; ELF marks the ends of a section whose name
  # is a C identifier (data/launcher_region.h).
  if(WIN32)
    set(LAUNCHER_REGION_SECTION .zqvpay)
  else()
    set(LAUNCHER_REGION_SECTION zqvpay)
  endif()
  set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_placeholder_region.cpp)
  configure_file(${LAUNCHER_SOURCE_DIR}/src/data/placeholder_region.cpp.in ${placeholder} @ONLY)

  add_executable(${name} ${LAUNCHER_ENTRY_SOURCE} ${placeholder} ${arg_SOURCES})
  # The stubs' own build of the launcher's code (cmake/launcher-image-core.cmake), where there is one.
  if(LAUNCHER_IMAGE_CORE)
    target_link_libraries(${name} PRIVATE ${LAUNCHER_IMAGE_CORE})
  else()
    target_link_libraries(${name} PRIVATE launcher_core)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(arg_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "${arg_OUTPUT_NAME}")
  endif()
  if(arg_LINK_OPTIONS)
    target_link_options(${name} PRIVATE ${arg_LINK_OPTIONS})
  endif()
  if(WIN32)
    launcher_add_image_settings(${name} SUBSYSTEM ${arg_SUBSYSTEM})
    # The region's section goes where the packer can grow it (see the script).
    set(script ${LAUNCHER_SOURCE_DIR}/src/data/payload-region.ld)
    target_link_options(${name} PRIVATE -Wl,-T,${script})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${script})
  endif()
  launcher_make_self_contained(${name})
endfunction()

# Sets outVar to the stub a launcher of this subsystem is finished from: a target of this build,
# or a stub of the installed package.
function(launcher_default_stub subsystem outVar)
  if(WIN32)
    if(subsystem STREQUAL "windows")
      set(kind gui)
    else()
      set(kind console)
    endif()
    set(stubTarget launcher_stub_windows_${kind})
    set(stubFile launcher-stub-windows-${kind}.exe)
  else()
    set(stubTarget launcher_stub_linux)
    set(stubFile launcher-stub-linux)
  endif()
  if(TARGET ${stubTarget})
    set(${outVar} ${stubTarget} PARENT_SCOPE)
  elseif(LAUNCHER_INSTALLED_STUB_DIR AND EXISTS "${LAUNCHER_INSTALLED_STUB_DIR}/${stubFile}")
    set(${outVar} "${LAUNCHER_INSTALLED_STUB_DIR}/${stubFile}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "No launcher stub ${stubFile} for this build: include the AppLauncher project, "
      "or install a build for ${CMAKE_SYSTEM_NAME} into the package's prefix")
  endif()
endfunction()

function(launcher_add_executable name)
  cmake_parse_arguments(arg "UNCHECKED_BLOCK" "BLOCK;TARGET_SPEC;COMPANY;PRODUCT;VERSION;ICON;SUBSYSTEM;TIE_CHILD;PROGRESS_WINDOW;EXEC_CHILD;CLEAN_OLD_VERSIONS;STUB;OUTPUT_NAME" "ARG" ${ARGN})
  if(NOT arg_BLOCK)
    message(FATAL_ERROR "launcher_add_executable(${name}): BLOCK is required")
  endif()
  if(NOT DEFINED LAUNCHER_PACKER)
    message(FATAL_ERROR "launcher_add_executable(${name}): include cmake/pack.cmake first (the packer makes the image)")
  endif()
  if(NOT DEFINED arg_SUBSYSTEM)
    set(arg_SUBSYSTEM "${LAUNCHER_SUBSYSTEM}")
  endif()
  launcher_check_subsystem("${arg_SUBSYSTEM}")
  set(flagOptions)
  foreach(flag TIE_CHILD PROGRESS_WINDOW EXEC_CHILD)
    if(NOT DEFINED arg_${flag})
      set(arg_${flag} "${LAUNCHER_${flag}}")
    endif()
    string(TOLOWER "--${flag}" option)
    string(REPLACE "_" "-" option "${option}")
    if(arg_${flag})
      list(APPEND flagOptions ${option} on)
    else()
      list(APPEND flagOptions ${option} off)
    endif()
  endforeach()
  # Left out unless given: a region without the setting removes old versions, as stubs do.
  if(DEFINED arg_CLEAN_OLD_VERSIONS)
    if(arg_CLEAN_OLD_VERSIONS)
      list(APPEND flagOptions --clean-old-versions on)
    else()
      list(APPEND flagOptions --clean-old-versions off)
    endif()
  endif()
  set(fixedArguments)
  if(DEFINED arg_ARG OR "ARG" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    if(NOT arg_ARG)
      message(FATAL_ERROR "launcher_add_executable(${name}): ARG needs one text or more")
    endif()
    foreach(text IN LISTS arg_ARG)
      if(text STREQUAL "")
        message(FATAL_ERROR "launcher_add_executable(${name}): ARG: an empty text cannot pass through a CMake "
          "list (a ';' in a text makes one); run launcher-pack --arg \"\" for it")
      endif()
      list(APPEND fixedArguments --arg "${text}")
    endforeach()
  endif()
  # A block that does not read, or whose launcher could not start, for tests of the launcher's own checks.
  if(arg_UNCHECKED_BLOCK)
    list(APPEND flagOptions --unchecked-block)
  endif()
  if(LAUNCHER_FAST_WARM_START)
    list(APPEND flagOptions --toc on)
  else()
    list(APPEND flagOptions --toc off)
  endif()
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
  # Only a Windows image carries an icon.
  set(iconOption)
  set(icon)
  if(WIN32)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE)
    if(NOT EXISTS "${icon}" OR IS_DIRECTORY "${icon}")
      message(FATAL_ERROR "Launcher icon ${icon} does not exist (set LAUNCHER_ICON or the ICON argument).")
    endif()
    set(iconOption --icon "${icon}")
  endif()

  if(NOT arg_STUB)
    launcher_default_stub(${arg_SUBSYSTEM} arg_STUB)
  endif()
  if(TARGET ${arg_STUB})
    set(stubFile $<TARGET_FILE:${arg_STUB}>)
  else()
    set(stubFile "${arg_STUB}")
  endif()
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${name})
  endif()
  set(image ${CMAKE_BINARY_DIR}/${arg_OUTPUT_NAME}${CMAKE_EXECUTABLE_SUFFIX})
  get_filename_component(block "${arg_BLOCK}" ABSOLUTE)
  # The stamp is what the target waits for: CMake would take a dependency on the image's path for
  # one on the target of the same name, the imported one below, and find a cycle.
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.finished)
  add_custom_command(OUTPUT ${image} ${stamp}
    COMMAND ${LAUNCHER_PACKER} --quiet --block "${block}" --stub "${stubFile}" -o "${image}"
            --target-spec "${arg_TARGET_SPEC}" --company "${arg_COMPANY}" --product "${arg_PRODUCT}"
            --version "${arg_VERSION}" ${iconOption} ${flagOptions} ${fixedArguments}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${LAUNCHER_PACKER_DEPENDS} ${arg_STUB} "${block}" ${icon}
    COMMENT "Finishing the launcher ${arg_OUTPUT_NAME}"
    VERBATIM)
  add_custom_target(${name}_image ALL DEPENDS ${stamp})
  # A block made by a custom command needs a target of its own to keep the image waiting for it.
  add_custom_target(${name}_block DEPENDS "${block}")
  add_dependencies(${name}_image ${name}_block)
  # The image is made, not linked: an imported executable gives it a name that $<TARGET_FILE:...>
  # and add_dependencies understand, and passes dependencies on to the step that makes it.
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${image})
  add_dependencies(${name} ${name}_image)
endfunction()
