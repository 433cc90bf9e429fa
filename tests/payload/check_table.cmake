# Checks that the table of contents a launcher image carries lists exactly what
# `launcher-pack --list` shows for its block, or that the image holds an empty table, and that
# `launcher-pack --list` of the image lists its block as --list of the block does.
#   cmake -DPACKER=... -DIMAGE=... -DBLOCK=... [-DEXPECT_EMPTY=ON] -P check_table.cmake
get_filename_component(imageName "${IMAGE}" NAME)
execute_process(COMMAND "${PACKER}" --list-toc "${IMAGE}"
  RESULT_VARIABLE result OUTPUT_VARIABLE fromImage ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the table in ${IMAGE} does not read: ${error}")
endif()
execute_process(COMMAND "${PACKER}" --list "${BLOCK}"
  RESULT_VARIABLE blockResult OUTPUT_VARIABLE fromBlock ERROR_VARIABLE blockError)
execute_process(COMMAND "${PACKER}" --list "${IMAGE}"
  RESULT_VARIABLE imageResult OUTPUT_VARIABLE listedImage ERROR_VARIABLE imageError)
# The image carries its block byte for byte: listing either gives the same lines and the same
# verdict, a damaged block's reason included.
string(REPLACE "${IMAGE}" "<file>" imageError "${imageError}")
string(REPLACE "${BLOCK}" "<file>" blockError "${blockError}")
if(NOT imageResult EQUAL blockResult OR NOT listedImage STREQUAL fromBlock OR NOT imageError STREQUAL blockError)
  message(FATAL_ERROR "--list of ${IMAGE} (status ${imageResult}):\n${listedImage}${imageError}\n"
    "differs from --list of its block (status ${blockResult}):\n${fromBlock}${blockError}")
endif()
if(EXPECT_EMPTY)
  if(NOT fromImage STREQUAL "")
    message(FATAL_ERROR "${IMAGE} should hold an empty table, it lists:\n${fromImage}")
  endif()
  return()
endif()
if(NOT blockResult EQUAL 0 OR fromBlock STREQUAL "")
  message(FATAL_ERROR "--list of ${BLOCK} failed: ${blockError}")
endif()
if(NOT fromImage STREQUAL fromBlock)
  message(FATAL_ERROR "the table in ${IMAGE}:\n${fromImage}\ndiffers from --list of its block:\n${fromBlock}")
endif()
message(STATUS "the table in ${imageName} lists the block's entries:\n${fromImage}")
