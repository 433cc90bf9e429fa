# A pinned source package from Debian's archive, fetched once into the build folder at configure
# time by scripts/fetch-debian-source.sh: the zstd and libdeflate sources the builds compile.
include_guard(GLOBAL)

# Makes sure directory holds <name> <upstream>'s source tree, known by the file marker in it: when
# absent, unpacks <package>=<debianVersion> of Debian's suite there. variable names the cache
# setting that points at a tree at hand instead, for the messages.
function(launcher_fetch_debian_source directory marker name upstream suite package debianVersion variable)
  if(EXISTS "${directory}/${marker}")
    return()
  endif()
  if(EXISTS "${directory}")
    message(FATAL_ERROR
        "${directory} exists but has no ${marker}. Remove it to fetch the ${name} source again, "
        "or point ${variable} at a ${name} source tree.")
  endif()
  message(STATUS "Fetching Debian's ${name} source package into ${directory}")
  get_filename_component(parent "${directory}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  execute_process(
      COMMAND bash "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/fetch-debian-source.sh" ${suite} ${package}=${debianVersion} "${directory}" ${marker}
      RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS "${directory}/${marker}")
    message(FATAL_ERROR
        "Could not fetch the ${name} source (scripts/fetch-debian-source.sh failed: ${result}; its "
        "messages are above). It needs apt, dpkg-dev and the Debian mirror named in "
        "/etc/apt/sources.list.d/debian.sources. Alternatively set ${variable} to an unpacked "
        "${name} ${upstream} source tree.")
  endif()
endfunction()
