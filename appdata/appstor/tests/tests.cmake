# The lock table on its own.
vs_test(test_locktab SOURCES tests/test_locktab.cpp LINKS appstor_core sysk TSAN)

# The plug-in bound in the test's own process as the node binds it.
vs_library(vstest_appstor STATIC SOURCES tests/harness.cpp LINKS hubrcore vstest_vadreq vs_testmain)
foreach(t test_frame test_segments)
  vs_test(${t} SOURCES tests/${t}.cpp LINKS vstest_appstor appstor_core dbifc hubrcore sysk comnlib)
  add_dependencies(${t} appstor emsg_mfl)
endforeach()
