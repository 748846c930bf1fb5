# Build helpers shared by every deliverable.

set(VS_WARNINGS -Wall -Wextra -Werror)

# Libraries of the system that are not targets of this build.
set(VS_SYSTEM_LIBS dl rt m pthread)

# ---- layers ---------------------------------------------------------------

# vs_layer(<name> <dir>...) adds each directory, in order, as the next layer
# up. A listed directory without its CMakeLists.txt is a configure error.
set(VS_LAYER_INDEX 0)
set_property(GLOBAL PROPERTY VS_LAYER_NAMES "")
macro(vs_layer layer_name)
  set_property(GLOBAL APPEND PROPERTY VS_LAYER_NAMES ${layer_name})
  foreach(_vs_dir ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${_vs_dir}/CMakeLists.txt)
      message(FATAL_ERROR "Layer ${layer_name}: directory ${_vs_dir} is listed but missing")
    endif()
    set(VS_LAYER ${VS_LAYER_INDEX})
    set(VS_LAYER_NAME ${layer_name})
    add_subdirectory(${_vs_dir})
    if(VS_FUZZ AND EXISTS ${CMAKE_SOURCE_DIR}/${_vs_dir}/fuzz/CMakeLists.txt)
      add_subdirectory(${_vs_dir}/fuzz)
    endif()
  endforeach()
  math(EXPR VS_LAYER_INDEX "${VS_LAYER_INDEX} + 1")
  unset(VS_LAYER)
  unset(VS_LAYER_NAME)
endmacro()

# Links that go up a layer on purpose, as "<from>-><to>" (see
# docs/ARCHITECTURE.md). Empty today.
set(VS_LAYER_EXCEPTIONS "")

# A test program may link any layer; its links are only checked to exist.
function(_vs_register_layered name)
  if(NOT DEFINED VS_LAYER)
    message(FATAL_ERROR "${name}: defined outside a vs_layer directory")
  endif()
  set_target_properties(${name} PROPERTIES VS_LAYER ${VS_LAYER} VS_LAYER_NAME ${VS_LAYER_NAME}
                                           VS_TEST "${ARGN}")
  set_property(GLOBAL APPEND PROPERTY VS_LAYERED_TARGETS ${name})
endfunction()

# Checks every link of every library and program: the linked target must
# exist and lie in the same layer or below.
function(vs_check_layers)
  get_property(targets GLOBAL PROPERTY VS_LAYERED_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(own ${t} VS_LAYER)
    get_target_property(own_name ${t} VS_LAYER_NAME)
    get_target_property(links ${t} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(l IN LISTS links)
      if(l MATCHES "^\\$<" OR l MATCHES "^-" OR l MATCHES "::" OR l IN_LIST VS_SYSTEM_LIBS)
        continue()
      endif()
      if(NOT TARGET ${l})
        message(FATAL_ERROR "${t} links ${l}, which is not a target of this build")
      endif()
      get_target_property(other ${l} VS_LAYER)
      get_target_property(is_test ${t} VS_TEST)
      if(other STREQUAL "other-NOTFOUND" OR is_test)
        continue()
      endif()
      if(other GREATER own AND NOT "${t}->${l}" IN_LIST VS_LAYER_EXCEPTIONS)
        get_target_property(other_name ${l} VS_LAYER_NAME)
        message(FATAL_ERROR
          "${t} (layer ${own_name}) links ${l} (layer ${other_name}): a link may not go up a layer")
      endif()
    endforeach()
  endforeach()
endfunction()

# ---- deliverables ---------------------------------------------------------

# vs_library(<target> <SHARED|STATIC|OBJECT> SOURCES ... [LINKS ...] [OUTPUT name])
# Deliverable X builds libx.so (lower case).
function(vs_library name kind)
  cmake_parse_arguments(A "" "OUTPUT" "SOURCES;LINKS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VS_WARNINGS})
  target_link_libraries(${name} PUBLIC vs_headers ${A_LINKS})
  if(A_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
  endif()
  # (clang's sanitizer runtime is linked into programs only)
  if(kind STREQUAL "SHARED" AND NOT VS_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  _vs_register_layered(${name})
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
  _vs_register_layered(${name})
endfunction()

# ---- tests ----------------------------------------------------------------

# vs_test(<target> SOURCES ... [LINKS ...] [LABELS label] [ENVIRONMENT ...] [TSAN])
# A GoogleTest program registered with CTest; it runs in the output
# directory so it finds the modules and helper programs beside it. Its
# label is its folder's name unless given; TSAN adds it to the
# ThreadSanitizer run (target vs_tsan_tests). Its tests are listed when
# CTest runs, not at build time.
function(vs_test name)
  cmake_parse_arguments(A "TSAN" "LABELS" "SOURCES;LINKS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # Test programs are compiled without optimisation: they are mostly
  # GoogleTest templates, and -O0 compiles them in half the time.
  target_compile_options(${name} PRIVATE ${VS_WARNINGS} -O0)
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS} vs_testmain GTest::gtest GTest::gmock
                                        Threads::Threads)
  _vs_register_layered(${name} TEST)
  if(TARGET vs_test_pch)
    target_precompile_headers(${name} REUSE_FROM vs_test_pch)
  endif()
  # One label per test (a list would not survive discovery): its own, or
  # its folder's name; a ThreadSanitizer test adds "_tsan", so both
  # "ctest -L <folder>" and "ctest -L tsan" select it.
  set(label ${A_LABELS})
  if(NOT label)
    get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  if(A_TSAN)
    string(APPEND label _tsan)
    if(NOT TARGET vs_tsan_tests)
      add_custom_target(vs_tsan_tests)
    endif()
    add_dependencies(vs_tsan_tests ${name})
  endif()
  set(props LABELS ${label} TIMEOUT 300)
  if(A_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${VS_OUT} DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# vs_bench(<target> SOURCES ... [LINKS ...] [DEPENDS ...]) — built, never run
# by CTest; DEPENDS names what it starts or loads by name.
# bench/support (the ratio recorder "recorder.h") is on its include path.
function(vs_bench name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  target_compile_options(${name} PRIVATE ${VS_WARNINGS})
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
  if(NOT TARGET vs_bench_targets)
    add_custom_target(vs_bench_targets)
  endif()
  add_dependencies(vs_bench_targets ${name})
endfunction()

# vs_fuzz(<target> SOURCES ... [LINKS ...]) — a libFuzzer harness, built
# only with VS_FUZZ (target vs_fuzz_targets, run by scripts/fuzz.sh).
function(vs_fuzz name)
  if(NOT VS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VS_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET vs_fuzz_targets)
    add_custom_target(vs_fuzz_targets)
  endif()
  add_dependencies(vs_fuzz_targets ${name})
endfunction()
