# Brings a launcher's application folder up to date at build time (cmake -P).
#
#   cmake -DSTAGE=<folder> -DLIST=<file> -DMANIFEST=<file> -P launcher-stage.cmake
#
# LIST holds one line per source: "dir<TAB><folder>" copies every file below the folder,
# "file<TAB><path>" puts one file at the top. A file is copied only when its content differs, files
# that no source gives any more are removed, and MANIFEST (names and MD5 sums) is rewritten only
# when something changed: the pack step depends on it, so an unchanged application is not packed
# again even though this script runs on every build.
cmake_minimum_required(VERSION 3.25)
foreach(var STAGE LIST MANIFEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "launcher-stage.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${LIST}" lines)
set(names)
set(sources)
set(pairs)
set(wanted)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(dir|file)\t(.+)$")
    continue()
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(source "${CMAKE_MATCH_2}")
  if(kind STREQUAL "dir")
    if(NOT IS_DIRECTORY "${source}")
      message(FATAL_ERROR "The application folder '${source}' does not exist; "
        "if a build step makes it, name that step in DEPENDS")
    endif()
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${source}" "${source}/*")
    foreach(name IN LISTS found)
      list(APPEND pairs "${name}" "${source}/${name}")
    endforeach()
  else()
    if(NOT EXISTS "${source}" OR IS_DIRECTORY "${source}")
      message(FATAL_ERROR "'${source}' is not a file")
    endif()
    get_filename_component(name "${source}" NAME)
    list(APPEND pairs "${name}" "${source}")
  endif()
endforeach()

# Every name once: a program and a data file of the same name would otherwise replace each other
# without a word.
set(manifest "")
list(LENGTH pairs count)
set(index 0)
while(index LESS count)
  list(GET pairs ${index} name)
  math(EXPR next "${index} + 1")
  list(GET pairs ${next} source)
  math(EXPR index "${index} + 2")
  string(TOLOWER "${name}" key)
  list(FIND names "${key}" seen)
  if(NOT seen EQUAL -1)
    # A library named in TARGETS is also a runtime DLL of a program there: one copy.
    list(GET sources ${seen} first)
    if(first STREQUAL source)
      continue()
    endif()
    message(FATAL_ERROR "'${name}' would be packed twice, from '${first}' and from '${source}'; "
      "names in the application folder, TARGETS and FILES must differ (Windows ignores case)")
  endif()
  list(APPEND names "${key}")
  list(APPEND sources "${source}")
  list(APPEND wanted "${STAGE}/${name}")
  get_filename_component(folder "${STAGE}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${source}" "${STAGE}/${name}" ONLY_IF_DIFFERENT)
  file(MD5 "${STAGE}/${name}" sum)
  string(APPEND manifest "${sum}  ${name}\n")
endwhile()

# Files left from an earlier build that no source gives any more.
file(GLOB_RECURSE present LIST_DIRECTORIES false "${STAGE}/*")
foreach(path IN LISTS present)
  if(NOT path IN_LIST wanted)
    file(REMOVE "${path}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${STAGE}")

# Written through a second file: COPY_FILE keeps the old one, and its time, when nothing changed.
file(WRITE "${MANIFEST}.new" "${manifest}")
file(COPY_FILE "${MANIFEST}.new" "${MANIFEST}" ONLY_IF_DIFFERENT)
file(REMOVE "${MANIFEST}.new")
