# Tests of the node-management requests, passwords, file transfer and the
# window-message calls.
foreach(t test_req_requests test_pw_passwords test_xfer_files test_async_pm test_async_noaccess)
  vs_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LINKS nodap gsfakenode winmsg)
  add_dependencies(${t} emsg_mfl)
endforeach()
# A node that does not keep to the protocol.
vs_test(test_hostile_node SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hostile_node.cpp LINKS nodap gsfakenode winmsg)
add_dependencies(test_hostile_node emsg_mfl)
