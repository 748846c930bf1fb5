vs_test(test_cfgtext SOURCES tests/test_cfgtext.cpp LINKS hubrcfp_core)
vs_test(test_reader SOURCES tests/test_reader.cpp
        LINKS hubrcfp_core hubrcore vstest_nodeplug alarmlib comnlib sysk)
target_compile_definitions(test_reader PRIVATE VS_FIXTURES="node/hubrcfp/tests/fixtures")
add_dependencies(test_reader hubrcfp emsg_mfl)

# The command server from an installation directory of the test's own.
vs_program(hubrcfp_probe SOURCES tests/hubrcfp_probe.cpp LINKS hubrcore sysk)
vs_program(shlx_recorder SOURCES tests/shlx_recorder.cpp)
vs_test(test_cmdserver SOURCES tests/test_cmdserver.cpp)
add_dependencies(test_cmdserver hubrcfp_probe shlx_recorder hubrcfp emsg_mfl)

# The fuzz harness, replayed on its seeds and fixed variants.
vs_test(test_fuzz_replay SOURCES tests/test_fuzz_replay.cpp fuzz/fuzz_pathcfg.cpp
        LINKS hubrcfp_core hubrcore)
target_include_directories(test_fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
target_compile_definitions(test_fuzz_replay PRIVATE
                           VS_FIXTURES="node/hubrcfp/tests/fixtures"
                           VS_REGRESS="node/hubrcfp/fuzz/regress/fuzz_pathcfg")
