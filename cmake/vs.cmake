# Build helpers shared by every deliverable.

set(VS_WARNINGS -Wall -Wextra -Werror)

# vs_library(<target> <SHARED|STATIC> SOURCES ... [LINKS ...] [OUTPUT name])
# Deliverable X builds libx.so (lower case).
function(vs_library name kind)
  cmake_parse_arguments(A "" "OUTPUT" "SOURCES;LINKS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VS_WARNINGS})
  target_link_libraries(${name} PUBLIC vs_headers ${A_LINKS})
  if(A_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
  endif()
  if(kind STREQUAL "SHARED")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# vs_program(<target> SOURCES ... [LINKS ...] [OUTPUT name])
function(vs_program name)
  cmake_parse_arguments(A "" "OUTPUT" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VS_WARNINGS})
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS})
  if(A_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
  endif()
endfunction()

# vs_test(<target> SOURCES ... [LINKS ...] [LABELS ...] [ENVIRONMENT ...])
# A GoogleTest program registered with CTest; it runs in the output
# directory so it finds the modules and helper programs beside it.
function(vs_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # Test programs are compiled without optimisation: they are mostly
  # GoogleTest templates, and -O0 compiles them in half the time.
  target_compile_options(${name} PRIVATE ${VS_WARNINGS} -O0)
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS} vs_testmain GTest::gtest GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${VS_OUT} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300 ENVIRONMENT "${A_ENVIRONMENT}")
endfunction()

# vs_bench(<target> SOURCES ... [LINKS ...]) — built, never run by CTest.
function(vs_bench name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VS_WARNINGS})
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS} benchmark::benchmark Threads::Threads)
endfunction()
