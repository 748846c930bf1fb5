# Tests of the NODAP core: response records and builders, formatters,
# sessions and the request engine against the fake node, the node list and
# the library trace (through nodap_probe processes).
vs_program(nodap_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodap_probe.cpp LINKS nodap)
foreach(t test_nodap_records test_nodap_engine test_nodap_process test_nodap_nmlog)
  vs_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LINKS nodap)
  target_link_libraries(${t} PRIVATE nodap_internal)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(${t} emsg_mfl)
endforeach()
target_link_libraries(test_nodap_engine PRIVATE vstest_fakenode gslib vstest_freeport)
add_dependencies(test_nodap_process nodap_probe msgc textpars)
