# The lock table on its own.
vs_test(test_locktab SOURCES tests/test_locktab.cpp LINKS appstor_core sysk TSAN)

# The plug-in bound in the test's own process as the node binds it.
vs_library(vstest_appstor STATIC SOURCES tests/harness.cpp LINKS hubrcore vstest_vadreq vs_testkit)
foreach(t test_frame test_segments test_textvlm test_queries test_userdb test_actions test_ctlfiles
          test_rexxfiles test_convert test_profiles)
  vs_test(${t} SOURCES tests/${t}.cpp LINKS vstest_appstor appstor_core dbifc hubrcore sysk comnlib)
  add_dependencies(${t} appstor emsg_mfl)
endforeach()
target_link_libraries(test_rexxfiles PRIVATE rxtok)

# APPSTOR in a real node beside the Telephony Server host: GS clients, a
# client program that is killed holding a temporary segment, and the play
# of a stored segment to a caller.
vs_program(appstor_client SOURCES tests/appstor_client.cpp LINKS gslib vstest_vadreq)
vs_test(test_appstor_node SOURCES tests/test_appstor_node.cpp
        LINKS vstest_trunk vstest_samplekit vstest_vadreq phapi gslib acuapi dbifc vsbase)
add_dependencies(test_appstor_node hubr sample acutrnk dlgvoice vfunc tstasy scramble appstor
                 appstor_client emsg_mfl)

# Clients on many threads at once through the bound plug-in.
vs_test(test_appstor_threads SOURCES tests/test_appstor_threads.cpp
        LINKS vstest_appstor dbifc hubrcore sysk comnlib TSAN)
add_dependencies(test_appstor_threads appstor emsg_mfl)

# APPSTOR in a real node writes a user action definition, a user database
# record and a text segment; the state-table executor binds and calls the
# definition's action.
vs_test(test_appstor_exec SOURCES tests/test_appstor_exec.cpp
        LINKS vstest_nodefix vstest_stfix vstest_vadreq gslib apmintl dbifc sysk vsbase)
add_dependencies(test_appstor_exec hubr appstor voxrunr verbs testact emsg_mfl)

# APPSTOR in a real node writes a startup file, converts a state table and
# tokenises a REXX source; the state-table and REXX executors run them.
vs_test(test_appstor_programs SOURCES tests/test_appstor_programs.cpp
        LINKS vstest_nodefix vstest_stfix vstest_vadreq gslib apmintl dbifc sysk vsbase)
add_dependencies(test_appstor_programs hubr appstor voxrunr rxrun verbs testact emsg_mfl)

# APPSTOR beside the speech server of the sample node: a profile it writes
# is loaded by the support process on the engine stand-in.
vs_test(test_appstor_speech SOURCES tests/test_appstor_speech.cpp
        LINKS spapi vstest_samplekit vstest_vadreq gslib sysk vsbase
        ENVIRONMENT VS_TEST_TIME_SCALE=20)
add_dependencies(test_appstor_speech hubr sample speechmg recohost recoengine appstor emsg_mfl)
