vs_test(test_nodeout SOURCES tests/test_nodeout.cpp LINKS hubrcore alarmlib comnlib sysk)
add_dependencies(test_nodeout emsg_mfl)
vs_test(test_plugins SOURCES tests/test_plugins.cpp LINKS hubrcore vstest_nodeplug comnlib sysk)
add_dependencies(test_plugins emsg_mfl)
vs_test(test_gsconv SOURCES tests/test_gsconv.cpp LINKS hubrcore comnlib)

# The running node in the test's own process (router, fast path) and the
# test plug-in TSTECHO that records its calls in "TSTECHO.LOG".
vs_library(tstecho SHARED SOURCES tests/plugins/tstecho.cpp LINKS sysk)
foreach(t test_router test_fastpath)
  vs_test(${t} SOURCES tests/${t}.cpp LINKS hubrnode hubrcore comnlib sysk TSAN)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(${t} emsg_mfl tstecho)
endforeach()

# The node process end to end, through GSLIB clients.
vs_test(test_hubr SOURCES tests/test_hubr.cpp LINKS gslib vstest_nodefix TSAN)
target_include_directories(test_hubr PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(test_hubr hubr tstecho emsg_mfl)

# Node management in a real node through NODAP, with the test plug-in
# TSTMGMT that logs its Manage calls to "TSTMGMT.LOG".
vs_library(tstmgmt SHARED SOURCES tests/plugins/tstmgmt.cpp LINKS nodap)
vs_test(test_mgmt SOURCES tests/test_mgmt.cpp LINKS gslib nodap vstest_nodemgmt TSAN)
target_include_directories(test_mgmt PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(test_mgmt hubr tstmgmt shlx emsg_mfl)

# The status answers byte for byte, with a second node behind a remote
# node path.
vs_test(test_mgmtstatus SOURCES tests/test_mgmtstatus.cpp LINKS gslib nodap vstest_nodefix vstest_fakenode
        TSAN)
target_include_directories(test_mgmtstatus PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(test_mgmtstatus hubr tstmgmt emsg_mfl)

# File transfer, and the stop, restart, suspend and reboot requests, in a
# real node.
foreach(t test_filexfer test_nodestop)
  vs_test(${t} SOURCES tests/${t}.cpp LINKS hubrnode gslib nodap vstest_nodefix TSAN)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(${t} hubr emsg_mfl)
endforeach()

# The password store under failing system calls, in the test's own process.
vs_test(test_pwstore SOURCES tests/test_pwstore.cpp LINKS hubrnode hubrcore comnlib sysk)

# The sample installation made with its write password by nodepw.
vs_test(test_samplepw SOURCES tests/test_samplepw.cpp LINKS vstest_samplekit nodap gslib)
add_dependencies(test_samplepw nodepw hubr sample)
