# The code pages, both ways (C++).
vs_test(test_apsjni_codepage SOURCES tests/test_apsjni_codepage.cpp LINKS comnlib)

# The Java cases, compiled against the Java test kit (tests/java).
vs_jar(apsjni_cases SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/apsjnitest/Cases.java
       ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/apsjnitest/NodeCases.java JARS vsjavakit)

# The natives in a JVM against a scripted back-end on the GS fake node.
vs_test(test_apsjni_jvm SOURCES tests/test_apsjni_jvm.cpp
        LINKS vstest_javakit vstest_fakenode vstest_vadreq)
add_dependencies(test_apsjni_jvm apsjni apsjni_cases)

# From Java through `hubr` with "APPSTOR".
vs_test(test_apsjni_node SOURCES tests/test_apsjni_node.cpp LINKS vstest_javakit vstest_nodefix
        vstest_stfix)
add_dependencies(test_apsjni_node apsjni apsjni_cases hubr appstor emsg_mfl)
