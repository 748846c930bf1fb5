# Tests of the string, code-page, language and NetBIOS utilities and the
# trap report, with their helper programs.
set(C3_TESTS ${CMAKE_CURRENT_LIST_DIR})
vs_program(netb_child SOURCES ${C3_TESTS}/netb_child.cpp LINKS comnlib nbtrns)
vs_program(trap_child SOURCES ${C3_TESTS}/trap_child.cpp LINKS sysk)
target_compile_options(trap_child PRIVATE -fno-omit-frame-pointer)
vs_test(test_str SOURCES ${C3_TESTS}/test_str.cpp LINKS comnlib sysk)
vs_test(test_codepage SOURCES ${C3_TESTS}/test_codepage.cpp LINKS comnlib sysk)
add_dependencies(test_codepage chrmaps)
vs_test(test_codepage_tables SOURCES ${C3_TESTS}/test_codepage_tables.cpp LINKS chrmaps)
vs_test(test_netb SOURCES ${C3_TESTS}/test_netb.cpp LINKS comnlib nbtrns hubrbios)
add_dependencies(test_netb netb_child emsg_mfl)
vs_test(test_trap SOURCES ${C3_TESTS}/test_trap.cpp LINKS sysk LABELS sysk)
add_dependencies(test_trap trap_child)
