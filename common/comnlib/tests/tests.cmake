# COMNLIB's tests: one program for the message compiler, configuration
# variables, system data, wrap-around, node-manager and session monitor
# logs, string, code-page and NetBIOS utilities; alone the ones that cannot
# share it (a global environment, a link of CHRMAPS, another label). The
# tests build their fixtures with msgc and scramble and copy the product
# catalogue EMSG.MFL.
set(C3_TESTS ${CMAKE_CURRENT_LIST_DIR})
vs_program(test_msg_helper SOURCES ${C3_TESTS}/test_msg_helper.cpp LINKS comnlib)
vs_program(wraplog_child SOURCES ${C3_TESTS}/wraplog_child.cpp
  LINKS comnlib sysk alarmlib Threads::Threads)
target_include_directories(wraplog_child PRIVATE ${C3_TESTS} ${C3_TESTS}/..)
vs_program(netb_child SOURCES ${C3_TESTS}/netb_child.cpp LINKS comnlib nbtrns)
vs_program(trap_child SOURCES ${C3_TESTS}/trap_child.cpp LINKS sysk)
target_compile_options(trap_child PRIVATE -fno-omit-frame-pointer)

# The code-page tests run a copy of the program without CHRMAPS beside it:
# the program loads CHRMAPS by name and does not link it.
vs_test(test_comnlib
  SOURCES ${C3_TESTS}/test_msgc.cpp ${C3_TESTS}/test_gparm.cpp ${C3_TESTS}/test_sysdata.cpp
          ${C3_TESTS}/test_wraplog.cpp ${C3_TESTS}/test_nmlog.cpp ${C3_TESTS}/test_sesslog.cpp
          ${C3_TESTS}/test_str.cpp ${C3_TESTS}/test_codepage.cpp ${C3_TESTS}/test_netb.cpp
  LINKS comnlib sysk alarmlib nbtrns hubrbios)
target_include_directories(test_comnlib PRIVATE ${C3_TESTS} ${C3_TESTS}/..)
target_link_libraries(test_comnlib PRIVATE msgc_compile)  # the compiler in the process too
target_compile_definitions(test_comnlib PRIVATE C1_EMSG_SOURCE="common/comnlib/messages/EMSG.txt")
add_dependencies(test_comnlib msgc scramble emsg_mfl test_msg_helper wraplog_child chrmaps
                 netb_child)

# The message catalogue, with the installation in place before the first
# case (a global environment).
vs_test(test_msg SOURCES ${C3_TESTS}/test_msg.cpp LINKS comnlib)
add_dependencies(test_msg msgc scramble emsg_mfl test_msg_helper)

# The code-page tables, with CHRMAPS linked.
vs_test(test_codepage_tables SOURCES ${C3_TESTS}/test_codepage_tables.cpp LINKS chrmaps)

# The trap report (labelled with SYSK, which writes it).
vs_test(test_trap SOURCES ${C3_TESTS}/test_trap.cpp LINKS sysk LABELS sysk)
add_dependencies(test_trap trap_child)
