# Runs launcher_check_subsystem on each case in a CMake process of its own (a refusal ends the
# process) and compares the outcome with what the case expects; a bad cache value must stop the
# configuration as soon as the image settings are read.
# Usage: cmake -DLAUNCHER_SOURCE_DIR=<source> -P subsystem_check_test.cmake

if(DEFINED CHECK_VALUE)
  include(${LAUNCHER_SOURCE_DIR}/cmake/launcher-image.cmake)
  launcher_check_subsystem("${CHECK_VALUE}")
  message(STATUS "accepted")
  return()
endif()

set(failures 0)
function(check_case value expectAccepted cacheValue)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLAUNCHER_SOURCE_DIR=${LAUNCHER_SOURCE_DIR} "-DCHECK_VALUE=${value}"
      "-DLAUNCHER_SUBSYSTEM=${cacheValue}" -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(expectAccepted AND NOT (result EQUAL 0 AND text MATCHES "accepted"))
    message("FAIL: \"${value}\" (cache \"${cacheValue}\") was refused: ${text}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT expectAccepted AND (result EQUAL 0 OR NOT text MATCHES "is neither windows nor console"))
    message("FAIL: \"${value}\" (cache \"${cacheValue}\") was not refused as expected: ${text}")
    math(EXPR failures "${failures} + 1")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

check_case(windows TRUE windows)
check_case(console TRUE windows)
check_case(console TRUE console)
foreach(bad gui Console WINDOWS cui 2 3 "")
  check_case("${bad}" FALSE windows)
endforeach()
check_case(windows FALSE gui)
check_case(console FALSE "")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} subsystem case(s) failed")
endif()
message(STATUS "every subsystem case behaved as expected")
