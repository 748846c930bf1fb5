# cmake -DPROGRAM=<groupfix> -DSOURCE=<tree> -DBIN=<output dir> -DWORK=<dir>
#       -DLEAKS=<ON|OFF> -P check_groups.cmake
# Registers the cases of groupfix as a build does (suite Fixture grouped,
# Apart not, "Fixture.Long" listed as a long one) and runs them through
# scripts/ctest.sh (a failed test run once more) with each fault groupfix
# can be asked for: the short cases of a suite run as one test, and a
# failure in it fails that test and is named by the case or by what failed
# (LEAKS: the build checks for leaks).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/alone.txt "# the long one\nFixture.Long\n")
file(WRITE ${WORK}/grouped.txt "# the suites that share a process\nFixture\nSingle\n")
file(WRITE ${WORK}/CTestTestfile.cmake
     "include([==[${SOURCE}/scripts/ctest/discover.cmake]==])\n"
     "vs_discover_tests(PROGRAM [==[${PROGRAM}]==] WORKING_DIR [==[${BIN}]==]\n"
     "  GROUPED [==[${WORK}/grouped.txt]==] ALONE [==[${WORK}/alone.txt]==]\n"
     "  OUT [==[${WORK}/tests.cmake]==]\n"
     "  PROPERTIES LABELS fixture TIMEOUT 120)\n"
     "include([==[${WORK}/tests.cmake]==])\n")

execute_process(COMMAND ctest --test-dir ${WORK} -N RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" listed "${out}")
string(REGEX REPLACE "Test +#[0-9]+: " "" listed "${listed}")
if(NOT rc EQUAL 0 OR NOT listed STREQUAL "Fixture.*;Fixture.Long;Apart.First;Apart.Second;Single.Only")
  message(FATAL_ERROR "registered tests: \"${listed}\", expected Fixture.*, Fixture.Long, "
                      "Apart.First, Apart.Second and Single.Only:\n${out}${err}")
endif()

# fault|passes|what the output holds|...
set(cases
    "|1|tests passed, 0 tests failed out of 5"
    "Second:fail|0|Running 3 tests from 1 test suite|needed a rerun: Fixture.. .Fixture.Second. .failed again .Fixture.Second..."
    "Third:crash|0|needed a rerun: Fixture.. .Fixture.Third .did not end.. .failed again"
    "Second:once|1|needed a rerun: Fixture.. .Fixture.Second. .passed the second time."
    "Long:fail|0|needed a rerun: Fixture.Long .failed again.")
if(LEAKS)
  list(APPEND cases "First:leak|0|LeakSanitizer|needed a rerun: Fixture.. .leak at exit. .failed again .leak at exit...")
endif()
set(ENV{CTEST_RERUN} 1)
set(ENV{GROUPFIX_MARK} ${WORK}/mark)
set(ENV{ASAN_OPTIONS} detect_leaks=1:abort_on_error=1)
unset(ENV{CTEST_RERUN_LOG})
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" expect "${c}")
  list(POP_FRONT expect fault passes)
  set(ENV{GROUPFIX_FAULT} "${fault}")
  file(REMOVE ${WORK}/mark)
  execute_process(COMMAND bash ${SOURCE}/scripts/ctest.sh ${WORK} --output-on-failure
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(passed 0)
  if(rc EQUAL 0)
    set(passed 1)
  endif()
  foreach(e IN LISTS expect)
    if(NOT passed EQUAL passes OR NOT "${out}" MATCHES "${e}")
      message(FATAL_ERROR "fault \"${fault}\": exit ${rc}, output not matching \"${e}\":\n"
                          "${out}${err}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})
