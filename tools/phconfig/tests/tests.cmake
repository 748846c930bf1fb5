# Tests of the configuration library on real files, a directory per case;
# the written configuration run by the sample installation's node.
vs_test(test_phconfig
        SOURCES tests/phtest.cpp tests/test_reader.cpp tests/test_writer.cpp tests/test_trees.cpp
                tests/test_parms.cpp tests/test_node.cpp
        LINKS phconfig installr textpars vstest_samplekit phapi gslib parmlib nodap comnlib sysk
              vsbase
        LABELS phconfig)
target_include_directories(test_phconfig PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(test_phconfig PRIVATE
                           VS_FIXTURES="tests/fixtures/tsconfig"
                           VS_SAMPLE="sample")
add_dependencies(test_phconfig hubr sample)
