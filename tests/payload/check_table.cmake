# Checks that the table of contents a launcher image carries lists exactly what
# `launcher-pack --list` shows for its block (and, after an empty line, the block's frames when it
# is packed in frames), or that the image holds an empty table, and that `launcher-pack --list` of
# the image lists its block as --list of the block does.
#   cmake -DPACKER=... -DIMAGE=... -DBLOCK=... [-DEXPECT_EMPTY=ON] [-DEXPECT_FRAMES=ON] -P check_table.cmake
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
# After an empty line the table lists the block's frames, which --list does not show; a block
# packed in frames must have them listed.
string(FIND "${fromImage}" "\n\n" framesAt)
set(frameList "")
if(NOT framesAt EQUAL -1)
  string(SUBSTRING "${fromImage}" ${framesAt} -1 frameList)
  string(SUBSTRING "${fromImage}" 0 ${framesAt} fromImage)
  string(APPEND fromImage "\n")
endif()
if(EXPECT_FRAMES AND NOT frameList MATCHES "\n1\t")
  message(FATAL_ERROR "the table in ${IMAGE} lists no frames of the block packed in frames:\n${fromImage}${frameList}")
endif()
if(NOT EXPECT_FRAMES AND NOT frameList STREQUAL "")
  message(FATAL_ERROR "the table in ${IMAGE} lists frames of a block in one frame:\n${frameList}")
endif()
if(NOT fromImage STREQUAL fromBlock)
  message(FATAL_ERROR "the table in ${IMAGE}:\n${fromImage}\ndiffers from --list of its block:\n${fromBlock}")
endif()
message(STATUS "the table in ${imageName} lists the block's entries:\n${fromImage}")
