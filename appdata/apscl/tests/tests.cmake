# Sessions and the trace against a scripted back-end on the GS fake node
# (a stand-in of GSLIB where GSLIB's own limits hide a case).
vs_program(apscl_trace_client SOURCES tests/apscl_trace_client.cpp LINKS apscl)
vs_test(test_apscl_sessions SOURCES tests/test_apscl_sessions.cpp
        LINKS apscl_core gslib vstest_fakenode TSAN)
target_include_directories(test_apscl_sessions PRIVATE ${CMAKE_SOURCE_DIR}/platform/client/gslib)
add_dependencies(test_apscl_sessions apscl_trace_client)

# Every call's checks and request, as one table; the transfers in pieces,
# batches and lines, and the replies they read.
vs_test(test_apscl SOURCES tests/test_apscl_requests.cpp tests/test_apscl_transfers.cpp
        LINKS apscl_core gslib vstest_fakenode vstest_vadreq)
target_include_directories(test_apscl PRIVATE ${CMAKE_SOURCE_DIR}/platform/client/gslib)

# The library as programs link it, against APPSTOR in a real node. Kept
# apart: the library holds the code of apscl_core, which the cases above
# link, and one program must not carry both copies.
vs_test(test_apscl_node SOURCES tests/test_apscl_node.cpp tests/test_apscl_bounds.cpp LINKS apscl vstest_nodefix dbifc vsbase)
add_dependencies(test_apscl_node hubr appstor emsg_mfl)
