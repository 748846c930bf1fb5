# The Java cases, compiled against the Java test kit (tests/java).
vs_jar(spjni_cases SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/spjnitest/Cases.java JARS vsjavakit)

# The natives in a JVM against a scripted speech server on the GS fake node.
vs_test(test_spjni_jvm SOURCES tests/test_spjni_jvm.cpp LINKS vstest_javakit vstest_kqfake)
add_dependencies(test_spjni_jvm spjni spjni_cases jphone1)

# The natives against the real speech server on the sample installation.
vs_test(test_spjni_call SOURCES tests/test_spjni_call.cpp
        LINKS vstest_javakit vstest_samplekit acuapi voxlib_codec SERIAL)
add_dependencies(test_spjni_call spjni spjni_cases jphone1 hubr sample simcaller speechmg recohost
                 recoengine)
