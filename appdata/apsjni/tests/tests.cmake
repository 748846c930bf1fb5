# The Java cases, compiled against the Java test kit (tests/java).
vs_jar(apsjni_cases SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/apsjnitest/Cases.java
       ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/apsjnitest/NodeCases.java JARS vsjavakit)

# A VADapi that lacks a field the natives need, with its case, before the
# kit's classes on the class path.
file(GLOB_RECURSE VS_APSJNI_BARE CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/bare/*.java)
vs_jar(apsjni_bare SOURCES ${VS_APSJNI_BARE} JARS vsjavakit)

# The code pages, both ways (C++); the natives in a JVM against a scripted
# back-end on the GS fake node, and from Java through `hubr` with "APPSTOR".
vs_test(test_apsjni
        SOURCES tests/test_apsjni_codepage.cpp tests/test_apsjni_jvm.cpp tests/test_apsjni_node.cpp
        LINKS comnlib vstest_javakit vstest_fakenode vstest_vadreq vstest_nodefix vstest_stfix)
add_dependencies(test_apsjni apsjni apsjni_cases apsjni_bare hubr appstor emsg_mfl)
