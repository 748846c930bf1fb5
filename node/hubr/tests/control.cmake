# The NetBIOS transport, path control and dumps of the node.
vs_test(test_netbtran SOURCES tests/test_netbtran.cpp LINKS hubrctl hubrcore comnlib sysk gslib nbtrns
        TSAN)
add_dependencies(test_netbtran emsg_mfl)
vs_test(test_nodedump SOURCES tests/test_nodedump.cpp LINKS hubrctl hubrcore vstest_nodeplug comnlib sysk)
add_dependencies(test_nodedump emsg_mfl modident)
vs_test(test_pathcontrol SOURCES tests/test_pathcontrol.cpp
        LINKS hubrctl hubrcore vstest_nodeplug comnlib sysk gslib nbtrns TSAN)
add_dependencies(test_pathcontrol emsg_mfl)
# Two node processes and the command server over NetBIOS.
vs_test(test_netbnodes SOURCES tests/test_netbnodes.cpp LINKS gslib nbtrns hubrbios TSAN)
add_dependencies(test_netbnodes hubr hubrcfp shlx echosrv nbtrns hubrbios emsg_mfl)
