# What a launcher image carries besides its code on Windows: the manifest, the
# icon, the version resource and the PE header settings.
#
#   launcher_add_image_settings(<target>
#       [COMPANY <text>] [PRODUCT <text>] [VERSION <a.b.c.d>] [ICON <file.ico>]
#       [SUBSYSTEM windows|console])
#
# Omitted values come from the cache variables below. On other systems the
# function does nothing, so callers need no condition of their own.

set(LAUNCHER_COMPANY "Quarvel, LLC" CACHE STRING
    "Company name in the launcher's version resource (CompanyName)")
set(LAUNCHER_PRODUCT "Marovine App Launcher" CACHE STRING
    "Product name in the launcher's version resource (ProductName and FileDescription)")
set(LAUNCHER_VERSION "1.8.0.0" CACHE STRING
    "Launcher file and product version: four dot-separated numbers, each 0 to 65535")
set(LAUNCHER_ICON "${CMAKE_CURRENT_LIST_DIR}/../src/launcher/resources/launcher.ico" CACHE FILEPATH
    "Icon file (.ico) of the launcher image")
set(LAUNCHER_SUBSYSTEM "windows" CACHE STRING
    "Windows subsystem of the launcher image: windows (a GUI program, for windowed applications) or console (for command-line programs)")
set_property(CACHE LAUNCHER_SUBSYSTEM PROPERTY STRINGS windows console)

# Include this file from the top-level CMakeLists: the resource compiler has
# to be enabled in the directory that holds every target using it.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    enable_language(RC)
endif()

set(_LAUNCHER_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../src/launcher/resources" CACHE INTERNAL "")

# Sets <out_var> to the version in the comma form of a VERSIONINFO statement,
# or stops the configuration: a bad number would otherwise be cut to 16 bits
# by the resource compiler without a word.
function(_launcher_version_commas version out_var)
    set(_number "(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?)")
    if(NOT version MATCHES "^${_number}\\.${_number}\\.${_number}\\.${_number}$")
        message(FATAL_ERROR
            "Launcher version \"${version}\" is not four dot-separated decimal numbers without leading zeros, such as 1.8.0.0 "
            "(set LAUNCHER_VERSION or the VERSION argument).")
    endif()
    set(_parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    foreach(_part IN LISTS _parts)
        if(_part GREATER 65535)
            message(FATAL_ERROR
                "Launcher version \"${version}\": ${_part} is larger than 65535, "
                "the largest number a Windows version field holds.")
        endif()
    endforeach()
    string(REPLACE "." "," _commas "${version}")
    set(${out_var} "${_commas}" PARENT_SCOPE)
endfunction()

# Stops the configuration unless subsystem is one the launcher is built for.
function(launcher_check_subsystem subsystem)
    if(NOT subsystem STREQUAL "windows" AND NOT subsystem STREQUAL "console")
        message(FATAL_ERROR
            "Launcher subsystem \"${subsystem}\" is neither windows nor console "
            "(set LAUNCHER_SUBSYSTEM or the SUBSYSTEM argument).")
    endif()
endfunction()

# Text as a quoted resource-script string: the resource compiler reads
# backslash escapes and ends the string at a lone double quote.
function(_launcher_rc_string text out_var)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\"\"" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Checks the cache value now, so a bad one stops the first configuration even
# before any launcher target asks for it.
_launcher_version_commas("${LAUNCHER_VERSION}" _launcher_version_check)
unset(_launcher_version_check)
launcher_check_subsystem("${LAUNCHER_SUBSYSTEM}")

function(launcher_add_image_settings target)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPANY;PRODUCT;VERSION;ICON;SUBSYSTEM" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "launcher_add_image_settings: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(_setting COMPANY PRODUCT VERSION ICON SUBSYSTEM)
        if(NOT DEFINED arg_${_setting})
            set(arg_${_setting} "${LAUNCHER_${_setting}}")
        endif()
    endforeach()

    launcher_check_subsystem("${arg_SUBSYSTEM}")
    get_filename_component(_icon "${arg_ICON}" ABSOLUTE)
    if(NOT EXISTS "${_icon}")
        message(FATAL_ERROR "Launcher icon ${_icon} does not exist (set LAUNCHER_ICON or the ICON argument).")
    endif()
    get_filename_component(_manifest "${_LAUNCHER_RESOURCE_DIR}/launcher.manifest" ABSOLUTE)

    # Names as configure_file sees them in launcher.rc.in; these function-scope
    # values hide the cache variables of the same names.
    _launcher_version_commas("${arg_VERSION}" LAUNCHER_VERSION_COMMAS)
    _launcher_rc_string("${arg_COMPANY}" LAUNCHER_COMPANY)
    _launcher_rc_string("${arg_PRODUCT}" LAUNCHER_PRODUCT)
    _launcher_rc_string("${arg_VERSION}" LAUNCHER_VERSION)
    _launcher_rc_string("${_icon}" LAUNCHER_ICON)
    _launcher_rc_string("${_manifest}" LAUNCHER_MANIFEST)

    # One script per target: several launchers with different settings can
    # live in one build.
    set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-image.rc")
    configure_file("${_LAUNCHER_RESOURCE_DIR}/launcher.rc.in" "${_rc}" @ONLY)
    target_sources(${target} PRIVATE "${_rc}")
    # The resource compiler reads these files, but the build does not know
    # it: without this a changed icon or manifest is not compiled in again.
    set_source_files_properties("${_rc}" TARGET_DIRECTORY ${target}
        PROPERTIES OBJECT_DEPENDS "${_manifest};${_icon}")

    # Both subsystems run the same code from the same entry point. A console image (-mconsole)
    # starts in the runtime's wmain, which mingw-w64's runtime provides and which calls wWinMain;
    # the only difference is the subsystem field, which makes the system give the launcher its
    # caller's console and the caller wait for it.
    if(arg_SUBSYSTEM STREQUAL "console")
        set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE FALSE)
    else()
        set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
    endif()
    target_link_options(${target} PRIVATE
        # The entry point is wWinMain: the command line arrives as UTF-16.
        -municode
        # Nothing but system DLLs beside a single copied file.
        -static
        # 0x968000 bytes of stack reserve; the linker's default is 2 MiB.
        -Wl,--stack,9863168
        # Vista is the oldest system the launcher targets; the linker's own
        # defaults would claim Windows 2000.
        -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0
        -Wl,--major-os-version,6 -Wl,--minor-os-version,0
        # The single file users copy carries no symbols and no unused sections.
        -s -Wl,--gc-sections)
endfunction()
