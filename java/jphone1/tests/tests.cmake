# The Java cases, compiled against the Java test kit (tests/java).
file(GLOB VS_JPHONE1_CASES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/jphone1test/*.java)
vs_jar(jphone1_cases SOURCES ${VS_JPHONE1_CASES} JARS vsjavakit)

# Classes without most result fields, put before the kit's on the class
# path, and their cases.
file(GLOB_RECURSE VS_JPHONE1_BARE CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/bare/*.java)
vs_jar(jphone1_bare SOURCES ${VS_JPHONE1_BARE} JARS vsjavakit)

# Voice databases and actions in a JVM on DBIFC stores of this node, with the
# test action module and the real database actions; telephony sessions in a
# JVM against the scripted Telephony Server. Each case runs its JVM as a
# process of its own.
vs_test(test_jphone1 SOURCES tests/test_jphone1_data.cpp tests/test_jphone1_session.cpp
        LINKS vstest_javakit vstest_stfix vstest_fakets dbifc)
add_dependencies(test_jphone1 jphone1 jphone1_cases jphone1_bare testact verbs)

# A Java application on the sample installation, rung by simcaller.
vs_test(test_jphone1_call SOURCES tests/test_jphone1_call.cpp
        LINKS vstest_javakit vstest_samplekit vstest_trunk vstest_stfix acuapi dbifc voxlib_codec
              voxlib_private
        SERIAL)
add_dependencies(test_jphone1_call jphone1 jphone1_cases hubr sample simcaller verbs)
