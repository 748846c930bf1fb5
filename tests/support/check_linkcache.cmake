# cmake -DPYTHON=<python> -DSCRIPT=<linkcache.py> -DCC=<c compiler> -DAR=<ar>
#       -DWORK=<dir> -P check_linkcache.cmake
# Links a small program through the link cache: the same inputs again take
# the kept program, a changed member of a thin archive links anew, and a
# failed link or one that writes a map file keeps nothing.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ENV{VS_LINK_CACHE_DIR} ${WORK}/cache)
unset(ENV{CCACHE_DISABLE})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(must)
  run(${ARGN})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(value_object n)
  file(WRITE ${WORK}/value.c "int value(void) { return ${n}; }\n")
  must(${CC} -c value.c -o value.o)
endfunction()

# link(<expect program output> <cache entries after> [extra link arguments])
function(link expect entries)
  file(REMOVE ${WORK}/prog)
  must(${PYTHON} -S ${SCRIPT} -- ${CC} main.o libvalue.a ${ARGN} -o prog)
  must(${WORK}/prog)
  if(NOT out STREQUAL "${expect}")
    message(FATAL_ERROR "linked program said \"${out}\", expected \"${expect}\"")
  endif()
  kept(${entries})
endfunction()

function(kept entries)
  file(GLOB_RECURSE kept ${WORK}/cache/*)
  list(LENGTH kept n)
  if(NOT n EQUAL entries)
    message(FATAL_ERROR "the cache keeps ${n} links, expected ${entries}: ${kept}")
  endif()
endfunction()

file(WRITE ${WORK}/main.c "#include <stdio.h>\nint value(void);\n"
     "int main(void) { printf(\"%d\\n\", value()); return 0; }\n")
must(${CC} -c main.c -o main.o)
value_object(1)
must(${AR} qcT libvalue.a value.o)

link(1 1)
# A second link of the same inputs takes the kept program: mark it to see.
file(GLOB_RECURSE entry ${WORK}/cache/*)
file(WRITE ${WORK}/marked.c "#include <stdio.h>\nint main(void) { puts(\"kept\"); return 0; }\n")
must(${CC} marked.c -o marked)
file(COPY_FILE ${WORK}/marked ${entry})
link(kept 1)

# The archive names its member in place: only the member changes.
value_object(2)
link(2 2)
value_object(1)
link(kept 2)

# A size limit that is not a number is named and the default kept.
set(ENV{VS_LINK_CACHE_MAX} lots)
value_object(2)
link(2 2)
unset(ENV{VS_LINK_CACHE_MAX})

# A link that fails keeps nothing and fails.
file(REMOVE ${WORK}/prog)
run(${PYTHON} -S ${SCRIPT} -- ${CC} main.o -o prog)
if(rc EQUAL 0 OR EXISTS ${WORK}/prog)
  message(FATAL_ERROR "a link without value() succeeded through the cache")
endif()
kept(2)

# A link that writes a map file runs and is not kept.
value_object(3)
link(3 2 -Wl,-Map=prog.map)
if(NOT EXISTS ${WORK}/prog.map)
  message(FATAL_ERROR "the link through the cache wrote no map file")
endif()
file(REMOVE_RECURSE ${WORK})
