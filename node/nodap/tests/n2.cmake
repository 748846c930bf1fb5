# Node-management requests, passwords, file transfer and the window-message
# calls of NODAP.
if(TARGET nodap)
  target_link_libraries(nodap PRIVATE winmsg)
  foreach(t test_req_requests test_pw_passwords test_xfer_files test_async_pm test_async_noaccess)
    vs_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LINKS nodap gsfakenode winmsg LABELS nodap)
    add_dependencies(${t} emsg_mfl)
  endforeach()
endif()
# A node that does not keep to the protocol.
if(TARGET nodap)
  vs_test(test_hostile_node SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hostile_node.cpp LINKS nodap gsfakenode winmsg LABELS nodap)
  add_dependencies(test_hostile_node emsg_mfl)
endif()
