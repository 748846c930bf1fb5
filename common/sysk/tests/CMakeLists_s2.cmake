# Plug-in modules of the module tests: two copies of one source that export
# the same entry names (libs2plug_a.so, libs2plug_b.so in the output
# directory).
foreach(v IN ITEMS a b)
  add_library(s2plug_${v} SHARED ${CMAKE_CURRENT_LIST_DIR}/s2plug/plug.cpp)
  target_compile_options(s2plug_${v} PRIVATE ${VS_WARNINGS})
  if(v STREQUAL "a")
    target_compile_definitions(s2plug_${v} PRIVATE PLUG_VALUE=1)
  else()
    target_compile_definitions(s2plug_${v} PRIVATE PLUG_VALUE=2)
  endif()
endforeach()
foreach(t IN ITEMS test_module test_module_validate)
  if(TARGET ${t})
    add_dependencies(${t} s2plug_a s2plug_b)
  endif()
endforeach()
