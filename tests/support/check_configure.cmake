# cmake -DCASE=<case> -DEXPECT=<regex> -DSOURCE=<tree> -DWORK=<dir> [-DBUILD=<target>]
#       -P check_configure.cmake
# Configures the layers fixture in case CASE (and builds target BUILD when
# given) and checks that this succeeds (EXPECT "ok") or fails with a
# message matching EXPECT.
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/support/layers_fixture -B ${WORK} -G Ninja
          -DVS_SOURCE_DIR=${SOURCE} -DFIXTURE_CASE=${CASE} "-DFIXTURE_BUILD=${BUILD}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 AND BUILD)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target ${BUILD}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # (ninja reports the compiler's errors on its standard output)
  string(APPEND err "${out}")
endif()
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
