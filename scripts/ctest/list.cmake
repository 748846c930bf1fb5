# Lists the tests of one test program, as CTest does when it reads the
# build: cmake -DINCLUDE_FILE=<build>/.../<program>_include.cmake -P list.cmake
# (run by scripts/ctest.sh for every program at once). The file lists the
# program's tests only when its list is older than the program; what it
# would then register with CTest is not needed here.
unset(CMAKE_SCRIPT_MODE_FILE)
function(add_test)
endfunction()
function(set_tests_properties)
endfunction()
include(${INCLUDE_FILE})
