# The plug-in bound in the test's own process as the node binds it.
vs_library(vstest_appstor STATIC SOURCES tests/harness.cpp LINKS hubrcore vstest_vadreq vs_testkit)

# The lock table on its own; clients on many threads at once through the
# bound plug-in.
vs_test(test_appstor_threaded SOURCES tests/test_locktab.cpp tests/test_appstor_threads.cpp
        LINKS vstest_appstor appstor_core dbifc hubrcore sysk comnlib TSAN)
add_dependencies(test_appstor_threaded appstor emsg_mfl)

# The client program of the node cases.
vs_program(appstor_client SOURCES tests/appstor_client.cpp LINKS gslib vstest_vadreq)

# The handlers through the bound plug-in; then APPSTOR in a real node: beside
# the Telephony Server host, GS clients, a client program that is killed
# holding a temporary segment, and the play of a stored segment to a caller;
# a user action definition, a user database record and a text segment it
# writes, the state-table executor binding and calling the definition's
# action; a startup file it writes, a state table it converts and a REXX
# source it tokenises, the state-table and REXX executors running them; and
# what a client without the node's write password is refused; every answered
# write kept by a node killed as its last answer arrives.
vs_test(test_appstor
        SOURCES tests/test_frame.cpp tests/test_segments.cpp tests/test_textvlm.cpp
                tests/test_queries.cpp tests/test_userdb.cpp tests/test_actions.cpp
                tests/test_ctlfiles.cpp tests/test_rexxfiles.cpp tests/test_convert.cpp
                tests/test_profiles.cpp tests/test_appstor_node.cpp tests/test_appstor_exec.cpp
                tests/test_appstor_programs.cpp tests/test_appstor_authority.cpp
                tests/test_appstor_durable.cpp
        LINKS vstest_appstor appstor_core rxtok vstest_trunk vstest_samplekit vstest_nodefix
              vstest_stfix vstest_vadreq phapi gslib acuapi apmintl dbifc hubrcore sysk comnlib
              nodap vsbase)
add_dependencies(test_appstor hubr sample acutrnk dlgvoice vfunc tstasy scramble appstor
                 appstor_client voxrunr rxrun verbs testact emsg_mfl)

# APPSTOR beside the speech server of the sample node: a profile it writes
# is loaded by the support process on the engine stand-in.
vs_test(test_appstor_speech SOURCES tests/test_appstor_speech.cpp
        LINKS spapi vstest_samplekit vstest_vadreq gslib sysk vsbase
        ENVIRONMENT VS_TEST_TIME_SCALE=20)
add_dependencies(test_appstor_speech hubr sample speechmg recohost recoengine appstor emsg_mfl)
