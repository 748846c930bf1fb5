# Tests of the configuration model: real files in a directory of their own
# per case; the regeneration through the setup driver's process.
foreach(t IN ITEMS test_installr_vars test_installr_model test_installr_dist test_installr_sesmon
               test_installr_hardware test_installr_cardrules test_installr_detect
               test_installr_pathcfg test_installr_hostemu test_installr_services)
  string(REPLACE "test_installr_" "tests/test_" src ${t})
  vs_test(${t} SOURCES ${src}.cpp LINKS installr textpars comnlib vsreg sysk vsbase LABELS installr)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endforeach()
vs_test(test_installr_regen SOURCES tests/test_regen.cpp
        LINKS installr textpars nodap gslib vstest_nodefix vstest_nodeplug vsbase
        LABELS installr)
target_include_directories(test_installr_regen PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(test_installr_regen PRIVATE
                           VS_FIXTURES="tools/installr/tests/fixtures"
                           VS_SAMPLE="sample")
# The executor the session monitor starts in the regeneration test.
vs_program(instexec SOURCES tests/stubexec.cpp LINKS apmintl sysk)
add_dependencies(test_installr_regen installr_driver instexec hubrcfp sesmon emsg_mfl ncmapi hubr
                 echosrv hostlink appstor shlx)
target_compile_definitions(test_installr_regen PRIVATE VS_NCMAPI_LIB="ncmapi/$<TARGET_FILE_NAME:ncmapi>")
# Board detection loads the configuration manager stand-in from the case's
# installation directory.
add_dependencies(test_installr_detect ncmapi)
target_compile_definitions(test_installr_detect PRIVATE VS_NCMAPI_LIB="ncmapi/$<TARGET_FILE_NAME:ncmapi>")
target_compile_definitions(test_installr_pathcfg PRIVATE
                           VS_FIXTURES="tools/installr/tests/fixtures")
add_dependencies(test_installr_pathcfg emsg_mfl)
