# Tests of the message catalogue, configuration variables, system data and
# scrambled line files. The tests build their fixtures with msgc and
# scramble and copy the product catalogue EMSG.MFL.
vs_program(test_msg_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_msg_helper.cpp LINKS comnlib)
foreach(t test_msg test_msgc test_gparm test_sysdata)
  vs_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LINKS comnlib)
  add_dependencies(${t} msgc scramble emsg_mfl test_msg_helper)
endforeach()
target_link_libraries(test_msgc PRIVATE msgc_compile)  # the compiler in the process too
target_compile_definitions(test_msgc PRIVATE C1_EMSG_SOURCE="common/comnlib/messages/EMSG.txt")
