# Tests of the wrap-around logs, node-manager logs and the session monitor log.
vs_program(wraplog_child SOURCES ${CMAKE_CURRENT_LIST_DIR}/wraplog_child.cpp
  LINKS comnlib sysk alarmlib Threads::Threads)
target_include_directories(wraplog_child PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
foreach(t test_wraplog test_nmlog test_sesslog)
  vs_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LINKS comnlib sysk alarmlib)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
  add_dependencies(${t} wraplog_child)
endforeach()
