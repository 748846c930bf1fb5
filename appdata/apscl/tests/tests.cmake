# Sessions and the trace against a scripted back-end on the GS fake node
# (a stand-in of GSLIB where GSLIB's own limits hide a case).
vs_program(apscl_trace_client SOURCES tests/apscl_trace_client.cpp LINKS apscl)
vs_test(test_apscl_sessions SOURCES tests/test_apscl_sessions.cpp
        LINKS apscl_core gslib vstest_fakenode TSAN)
add_dependencies(test_apscl_sessions apscl_trace_client)

# Every call's checks and request, as one table; the transfers in pieces,
# batches and lines, and the replies they read.
foreach(t test_apscl_requests test_apscl_transfers)
  vs_test(${t} SOURCES tests/${t}.cpp LINKS apscl_core gslib vstest_fakenode vstest_vadreq)
endforeach()

# The library as programs link it, against APPSTOR in a real node.
vs_test(test_apscl_node SOURCES tests/test_apscl_node.cpp LINKS apscl vstest_nodefix dbifc vsbase)
add_dependencies(test_apscl_node hubr appstor emsg_mfl)
