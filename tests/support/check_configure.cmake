# cmake -DCASE=<case> -DEXPECT=<regex> -DSOURCE=<tree> -DWORK=<dir> -P check_configure.cmake
# Configures the layers fixture in case CASE and checks that the configure
# succeeds (EXPECT "ok") or fails with a message matching EXPECT.
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/support/layers_fixture -B ${WORK} -G Ninja
          -DVS_SOURCE_DIR=${SOURCE} -DFIXTURE_CASE=${CASE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK})
# (CMake wraps a long message over lines)
string(REGEX REPLACE "[ \n]+" " " err "${err}")
if(EXPECT STREQUAL "ok")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure of case ${CASE} failed:\n${out}${err}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "configure of case ${CASE} succeeded; expected a failure")
elseif(NOT "${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "configure of case ${CASE} failed without \"${EXPECT}\":\n${err}")
endif()
