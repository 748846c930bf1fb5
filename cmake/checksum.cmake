# cmake -DFILE=<file> [-DCLANG=<clang++> -DBUILD=<dir>] -P checksum.cmake
# Writes <file>.sum, the SHA-256 of <file>'s contents. With CLANG, <file> is
# a clang precompiled header, which names the directory it was built in: the
# sum is then taken over what went into it (its language, target and
# preprocessor options, and each input file's name and contents) with <dir>
# left out of the names, so that every clone of the tree gets one sum for
# one header. A relocatable header names its input files below <dir>
# relative to it, and as its root the <dir> it was written in (one restored
# from the compiler cache names the clone that wrote it): its root is taken
# as '/', the root of one that is not relocatable, which holds the same.
if(NOT CLANG)
  file(SHA256 ${FILE} sum)
  file(WRITE ${FILE}.sum "${sum}\n")
  return()
endif()
execute_process(COMMAND ${CLANG} -Xclang -module-file-info -x c++ -fsyntax-only ${FILE} -o /dev/null
                OUTPUT_VARIABLE info ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT info MATCHES "\n  Input file: ")
  message(FATAL_ERROR "cannot read ${FILE} (${rc}): ${err}")
endif()
# Its first line names the file; diagnostic options (colours and the like)
# do not change the header.
string(FIND "${info}" "\n" first)
string(SUBSTRING "${info}" ${first} -1 info)
string(REGEX REPLACE "\n  Diagnostic options:\n(    [^\n]*\n)*" "\n" info "${info}")
string(REGEX REPLACE "(\n    System root [^\n]*: )'[^\n]*'" "\\1'/'" info "${info}")
string(REGEX MATCHALL "\n  Input file: [^ \n]+" inputs "${info}")
foreach(line IN LISTS inputs)
  string(REGEX REPLACE "^\n  Input file: " "" path "${line}")
  if(NOT IS_ABSOLUTE ${path})
    set(path ${BUILD}/${path})
  endif()
  file(SHA256 ${path} contents)
  string(APPEND info "${contents}\n")
endforeach()
string(REPLACE "${BUILD}/" "" info "${info}")
string(SHA256 sum "${info}")
file(WRITE ${FILE}.sum "${sum}\n")
