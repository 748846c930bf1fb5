# Registers the tests of one GoogleTest program with CTest, when CTest
# reads the build (vs_test writes the call into <program>_include.cmake).
# The short cases of a suite named in the GROUPED file run in one process,
# as one test named "Suite.*": a process of its own costs a short case
# more than the case itself (start, sanitizer set-up, leak check at exit).
# A suite is named there once its cases are known not to see each other
# (shuffled runs, in both sanitizer builds). The cases named in the ALONE
# file, the long ones, keep a test of their own, so that CTest still
# spreads them over the processors; so does every case of another suite,
# and a suite's only short case. (Both files: one name a line, "#" starts
# a comment.)
#   vs_discover_tests(PROGRAM <exe> LAUNCHER <cmd...> WORKING_DIR <dir>
#                     GROUPED <file> ALONE <file> OUT <tests file>
#                     PROPERTIES <props...>)
cmake_minimum_required(VERSION 3.25)

function(_vs_quote out)
  set(args "")
  foreach(arg IN LISTS ARGN)
    string(APPEND args " [==[${arg}]==]")
  endforeach()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()

# The cases of <exe>, "Suite.Case" in the program's order, in <out>.
function(_vs_list_cases out exe launcher dir)
  execute_process(COMMAND ${launcher} ${exe} --gtest_list_tests WORKING_DIRECTORY ${dir}
                  TIMEOUT 60 OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${exe} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
  endif()
  # Only the names count; what follows "#" (a parameter's value) may hold
  # characters a CMake list cannot.
  string(REGEX REPLACE "[][;]" "_" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(cases "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line MATCHES "^([^ ]+\\.)$")
      set(suite ${CMAKE_MATCH_1})
    elseif(line MATCHES "^  ([^ ]+)$")
      list(APPEND cases "${suite}${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${cases}" PARENT_SCOPE)
endfunction()

function(vs_discover_tests)
  cmake_parse_arguments(A "" "PROGRAM;WORKING_DIR;GROUPED;ALONE;OUT" "LAUNCHER;PROPERTIES"
                        ${ARGN})
  _vs_list_cases(cases ${A_PROGRAM} "${A_LAUNCHER}" ${A_WORKING_DIR})
  set(alone "")
  set(grouped "")
  if(EXISTS ${A_ALONE})
    file(STRINGS ${A_ALONE} alone REGEX "^[^#]")
  endif()
  if(EXISTS ${A_GROUPED})
    file(STRINGS ${A_GROUPED} grouped REGEX "^[^#]")
  endif()
  # The short cases of each suite, and the suites in the order they come.
  set(suites "")
  foreach(case IN LISTS cases)
    string(REGEX MATCH "^[^.]*" suite "${case}")
    list(FIND suites "${suite}" key)
    if(key EQUAL -1)
      list(LENGTH suites key)
      list(APPEND suites ${suite})
    endif()
    if(NOT suite IN_LIST grouped OR case IN_LIST alone OR case MATCHES "\\.DISABLED_|^DISABLED_")
      list(APPEND long_${key} ${case})
    else()
      list(APPEND short_${key} ${case})
    endif()
  endforeach()
  _vs_quote(run ${A_LAUNCHER} ${A_PROGRAM})
  _vs_quote(props ${A_PROPERTIES})
  set(script "")
  set(key 0)
  foreach(suite IN LISTS suites)
    list(LENGTH short_${key} n)
    set(own ${long_${key}})
    if(n EQUAL 1)
      list(APPEND own ${short_${key}})
    elseif(n GREATER 1)
      # A group shows its skipped cases in its output but is not marked
      # skipped: the mark would hide a failing case beside them.
      set(filter "${suite}.*")
      if(long_${key})
        list(JOIN long_${key} ":" others)
        string(APPEND filter ":-${others}")
      endif()
      string(APPEND script "add_test([==[${suite}.*]==]${run} [==[--gtest_filter=${filter}]==])\n"
             "set_tests_properties([==[${suite}.*]==] PROPERTIES WORKING_DIRECTORY "
             "[==[${A_WORKING_DIR}]==]${props})\n")
    endif()
    foreach(case IN LISTS own)
      string(APPEND script "add_test([==[${case}]==]${run} [==[--gtest_filter=${case}]==] "
             "--gtest_also_run_disabled_tests)\n" "set_tests_properties([==[${case}]==] PROPERTIES "
             "WORKING_DIRECTORY [==[${A_WORKING_DIR}]==] SKIP_REGULAR_EXPRESSION "
             "[==[\\[  SKIPPED \\]]==]${props})\n")
      if(case MATCHES "\\.DISABLED_|^DISABLED_")
        string(APPEND script "set_tests_properties([==[${case}]==] PROPERTIES DISABLED TRUE)\n")
      endif()
    endforeach()
    math(EXPR key "${key} + 1")
  endforeach()
  file(WRITE ${A_OUT} "${script}")
endfunction()
