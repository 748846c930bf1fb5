# NODAP's tests, one program: the core (response records and builders,
# formatters, sessions and the request engine against the fake node, the
# node list and the library trace, through nodap_probe processes) and the
# node-management requests, passwords, file transfer and the window-message
# calls. Cases of the ReqNodes suite also run against a real node (hubr,
# started through the node fixture).
set(NODAP_TESTS ${CMAKE_CURRENT_LIST_DIR})
vs_program(nodap_probe SOURCES ${NODAP_TESTS}/nodap_probe.cpp LINKS nodap)
vs_test(test_nodap
  SOURCES ${NODAP_TESTS}/test_nodap_records.cpp ${NODAP_TESTS}/test_nodap_engine.cpp
          ${NODAP_TESTS}/test_nodap_process.cpp ${NODAP_TESTS}/test_nodap_nmlog.cpp
          ${NODAP_TESTS}/test_req_requests.cpp ${NODAP_TESTS}/test_pw_passwords.cpp
          ${NODAP_TESTS}/test_xfer_files.cpp ${NODAP_TESTS}/test_async_pm.cpp
          ${NODAP_TESTS}/test_async_noaccess.cpp ${NODAP_TESTS}/test_hostile_node.cpp
  LINKS nodap nodap_internal vstest_fakenode gslib vstest_freeport vstest_nodemgmt winmsg)
target_include_directories(test_nodap PRIVATE ${NODAP_TESTS})
add_dependencies(test_nodap emsg_mfl nodap_probe msgc textpars hubr)
