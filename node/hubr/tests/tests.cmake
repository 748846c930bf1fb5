# The node's tests: one program per set of options, and the programs whose
# cases need a global environment of their own alone.

# The node's messages, screen trace and log files, with the catalogue and
# the system data file in place before the first case.
vs_test(test_nodeout SOURCES tests/test_nodeout.cpp LINKS hubrcore alarmlib comnlib sysk)
add_dependencies(test_nodeout emsg_mfl)
# The local server plug-in contract, with a system data file of its own.
vs_test(test_plugins SOURCES tests/test_plugins.cpp LINKS hubrcore vstest_nodeplug comnlib sysk)
add_dependencies(test_plugins emsg_mfl)
# The node's dumps, with the catalogue in place.
vs_test(test_nodedump SOURCES tests/test_nodedump.cpp LINKS hubrctl hubrcore vstest_nodeplug comnlib sysk)
add_dependencies(test_nodedump emsg_mfl modident)

# The GS record conversions; the password store under failing system calls,
# in the test's own process; the sample installation made with its write
# password by nodepw.
vs_test(test_hubr_units SOURCES tests/test_gsconv.cpp tests/test_pwstore.cpp tests/test_samplepw.cpp
        LINKS hubrnode hubrcore comnlib sysk vstest_samplekit nodap gslib)
add_dependencies(test_hubr_units nodepw hubr sample)

# The test plug-in TSTECHO, which records its calls in "TSTECHO.LOG".
vs_library(tstecho SHARED SOURCES tests/plugins/tstecho.cpp LINKS sysk)
# The running node's parts in the test's own process, with the catalogue in
# place (catalogue.h): the router and the fast path with TSTECHO, the
# NetBIOS transport and path control.
vs_test(test_hubr_inproc
        SOURCES tests/test_router.cpp tests/test_fastpath.cpp tests/test_netbtran.cpp
                tests/test_pathcontrol.cpp
        LINKS hubrnode hubrctl hubrcore vstest_nodeplug comnlib sysk gslib nbtrns TSAN)
target_include_directories(test_hubr_inproc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(test_hubr_inproc emsg_mfl tstecho)

# The test plug-in TSTMGMT, which logs its Manage calls to "TSTMGMT.LOG".
vs_library(tstmgmt SHARED SOURCES tests/plugins/tstmgmt.cpp LINKS nodap)
# Node processes: end to end through GSLIB clients; two nodes and the
# command server over NetBIOS; node management through NODAP with
# TSTMGMT; the status answers byte for byte, with a second node behind a
# remote node path; file transfer, and the stop, restart, suspend and
# reboot requests.
vs_test(test_hubr_node
        SOURCES tests/test_hubr.cpp tests/test_netbnodes.cpp tests/test_mgmt.cpp
                tests/test_mgmtstatus.cpp tests/test_filexfer.cpp tests/test_nodestop.cpp
        LINKS hubrnode gslib nodap nbtrns hubrbios vstest_nodefix vstest_nodemgmt vstest_fakenode
        TSAN)
target_include_directories(test_hubr_node PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
# The start failures load PHSERVER by name.
add_dependencies(test_hubr_node hubr hubrcfp shlx echosrv nbtrns hubrbios tstecho tstmgmt emsg_mfl
                 phserver)
