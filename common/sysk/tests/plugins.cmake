# Plug-in modules of the module tests: two copies of one source that export
# the same entry names (libs2plug_a.so, libs2plug_b.so in the output
# directory).
foreach(v IN ITEMS a b)
  add_library(s2plug_${v} SHARED ${CMAKE_CURRENT_LIST_DIR}/s2plug/plug.cpp)
  target_compile_options(s2plug_${v} PRIVATE ${VS_WARNINGS})
  target_link_libraries(s2plug_${v} PRIVATE vs_headers)
  if(v STREQUAL "a")
    target_compile_definitions(s2plug_${v} PRIVATE PLUG_VALUE=1)
  else()
    target_compile_definitions(s2plug_${v} PRIVATE PLUG_VALUE=2)
  endif()
endforeach()
foreach(t IN ITEMS test_sysk test_sysk_validate)
  add_dependencies(${t} s2plug_a s2plug_b)
endforeach()

# A plug-in export of the wrong type fails to compile; of the right type it
# compiles.
set(S2PLUG_CHECK ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}/include
    ${CMAKE_CURRENT_LIST_DIR}/s2plug/export_check.cpp)
add_test(NAME modbind.WrongExportTypeDoesNotCompile COMMAND ${S2PLUG_CHECK})
set_tests_properties(modbind.WrongExportTypeDoesNotCompile PROPERTIES LABELS sysk
  PASS_REGULAR_EXPRESSION "export plug_add does not have the type PLUG_ADD_FN")
add_test(NAME modbind.RightExportTypeCompiles COMMAND ${S2PLUG_CHECK} -DPLUG_ADD_RIGHT)
set_tests_properties(modbind.RightExportTypeCompiles PROPERTIES LABELS sysk)
