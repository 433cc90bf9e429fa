# Checks that the table of contents linked into a launcher image lists exactly what
# `launcher-pack --list` shows for its block, or that the image holds an empty table.
#   cmake -DOBJCOPY=... -DPACKER=... -DIMAGE=... -DBLOCK=... -DWORK=<folder> [-DEXPECT_EMPTY=ON]
#         [-DEXPECT_FRAMES=ON] -P check_table.cmake
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(imageName "${IMAGE}" NAME)
set(table "${WORK}/${imageName}.ltoc")
file(REMOVE "${table}")
execute_process(COMMAND "${OBJCOPY}" -O binary --only-section=.ltoc "${IMAGE}" "${table}"
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0 OR NOT EXISTS "${table}")
  message(FATAL_ERROR "cannot take the table out of ${IMAGE}: ${error}")
endif()
execute_process(COMMAND "${PACKER}" --list-toc "${table}"
  RESULT_VARIABLE result OUTPUT_VARIABLE fromImage ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the table in ${IMAGE} does not read: ${error}")
endif()
if(EXPECT_EMPTY)
  if(NOT fromImage STREQUAL "")
    message(FATAL_ERROR "${IMAGE} should hold an empty table, it lists:\n${fromImage}")
  endif()
  return()
endif()
execute_process(COMMAND "${PACKER}" --list "${BLOCK}"
  RESULT_VARIABLE result OUTPUT_VARIABLE fromBlock ERROR_VARIABLE error)
if(NOT result EQUAL 0 OR fromBlock STREQUAL "")
  message(FATAL_ERROR "--list of ${BLOCK} failed: ${error}")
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
