# Tests of the configuration model: real files in a directory of their own
# per case; the regeneration through the setup driver's process.
vs_test(test_installr
        SOURCES tests/test_vars.cpp tests/test_model.cpp tests/test_dist.cpp tests/test_sesmon.cpp
                tests/test_hardware.cpp tests/test_cardrules.cpp tests/test_detect.cpp
                tests/test_pathcfg.cpp tests/test_hostemu.cpp tests/test_services.cpp
                tests/test_regen.cpp
        LINKS installr textpars comnlib vsreg nodap gslib vstest_nodefix vstest_nodeplug sysk vsbase
        LABELS installr)
target_include_directories(test_installr PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(test_installr PRIVATE
                           VS_FIXTURES="tools/installr/tests/fixtures"
                           VS_SAMPLE="sample")
# The executor the session monitor starts in the regeneration test.
vs_program(instexec SOURCES tests/stubexec.cpp LINKS apmintl sysk)
# Board detection and the regeneration load the configuration manager
# stand-in from the case's installation directory.
add_dependencies(test_installr installr_driver instexec hubrcfp sesmon emsg_mfl ncmapi hubr echosrv
                 hostlink appstor shlx)
target_compile_definitions(test_installr PRIVATE VS_NCMAPI_LIB="ncmapi/$<TARGET_FILE_NAME:ncmapi>"
                                                 VS_INSTALLR_DRIVER="$<TARGET_FILE:installr_driver>")
