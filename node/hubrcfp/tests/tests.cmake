# The reader's tests, one program: the configuration text, the command
# server from an installation directory of the test's own, and the fuzz
# harness replayed on its seeds and fixed variants.
vs_program(hubrcfp_probe SOURCES tests/hubrcfp_probe.cpp LINKS hubrcore sysk)
vs_program(shlx_recorder SOURCES tests/shlx_recorder.cpp)
vs_test(test_hubrcfp
        SOURCES tests/test_cfgtext.cpp tests/test_cmdserver.cpp tests/test_fuzz_replay.cpp
                fuzz/fuzz_pathcfg.cpp
        LINKS hubrcfp_core hubrcore)
target_include_directories(test_hubrcfp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
target_compile_definitions(test_hubrcfp PRIVATE
                           VS_FIXTURES="node/hubrcfp/tests/fixtures"
                           VS_REGRESS="node/hubrcfp/fuzz/regress/fuzz_pathcfg")
add_dependencies(test_hubrcfp hubrcfp_probe shlx_recorder hubrcfp emsg_mfl)

# The reader in the node's process, with the catalogue and the system data
# file in place before the first case (a global environment).
vs_test(test_reader SOURCES tests/test_reader.cpp
        LINKS hubrcfp_core hubrcore vstest_nodeplug alarmlib comnlib sysk)
target_compile_definitions(test_reader PRIVATE VS_FIXTURES="node/hubrcfp/tests/fixtures")
add_dependencies(test_reader hubrcfp emsg_mfl)
