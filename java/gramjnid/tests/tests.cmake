# The Java cases, compiled against the Java test kit (tests/java).
vs_jar(gramjnid_cases SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/gramtest/Cases.java JARS vsjavakit)

# The natives in a JVM with the compiler stand-in, its variant and none.
vs_test(test_gramjnid_jvm SOURCES tests/test_gramjnid_jvm.cpp LINKS vstest_javakit)
add_dependencies(test_gramjnid_jvm gramjnid gramjnid_cases grmcmp31 grmcmp31_noconvert)
