# The scripted Telephony Server (fakets.h) on the fake node, for the tests
# of every PHAPI call.
add_library(phapi_fakets STATIC ${CMAKE_CURRENT_LIST_DIR}/fakets.cpp)
target_compile_options(phapi_fakets PRIVATE ${VS_WARNINGS})
target_include_directories(phapi_fakets PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(phapi_fakets PUBLIC vs_headers gsfakenode)

# The calls through the shared library, GSLIB and the scripted server.
vs_test(test_phapi SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi.cpp LINKS phapi phapi_fakets gslib)
