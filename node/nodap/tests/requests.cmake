# Tests of the node-management requests, passwords, file transfer and the
# window-message calls. Cases of the ReqNodes suite also run against a
# real node (hubr, started through the node fixture).
foreach(t test_req_requests test_pw_passwords test_xfer_files test_async_pm test_async_noaccess
          test_hostile_node)
  vs_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LINKS nodap vstest_nodemgmt winmsg)
  add_dependencies(${t} emsg_mfl)
endforeach()
add_dependencies(test_req_requests hubr)
