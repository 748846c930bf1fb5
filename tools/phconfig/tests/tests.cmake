# Tests of the configuration library on real files, a directory per case.
vs_test(test_phconfig
        SOURCES tests/phtest.cpp tests/test_reader.cpp tests/test_writer.cpp tests/test_trees.cpp
                tests/test_parms.cpp
        LINKS phconfig installr textpars comnlib sysk vsbase LABELS phconfig)
target_include_directories(test_phconfig PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
