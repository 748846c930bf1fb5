# vs_jar(<target> SOURCES <java>... [JARS <jar target>...]) compiles <java>
# against the jars of the other vs_jar targets <JARS> into <target>.jar in
# the jar directory (VS_JAVA_OUT), in one step of one JVM: javac runs on the
# client compiler alone with the serial collector (a compile of a few files
# ends before the optimising compiler pays back, half the time), and the
# jar is written as the zip it is, with its manifest, by CMake.
set(VS_JAR_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/jar.cmake)
set(VS_JAVAC_OPTIONS -J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC --release 17 -Xlint:all -Werror)

function(vs_jar name)
  cmake_parse_arguments(A "" "" "SOURCES;JARS" ${ARGN})
  set(jar ${VS_JAVA_OUT}/${name}.jar)
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${name}_classes)
  set(jar_files "")
  foreach(j IN LISTS A_JARS)
    list(APPEND jar_files ${VS_JAVA_OUT}/${j}.jar)
  endforeach()
  string(REPLACE ";" ":" path "${jar_files}")
  set(classpath "")
  if(path)
    set(classpath -classpath ${path})
  endif()
  add_custom_command(
    OUTPUT ${jar}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${classes}/META-INF ${VS_JAVA_OUT}
    COMMAND ${Java_JAVAC_EXECUTABLE} ${VS_JAVAC_OPTIONS} ${classpath} -d ${classes} ${A_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E chdir ${classes} ${CMAKE_COMMAND} -DJAR=${jar} -P ${VS_JAR_SCRIPT}
    DEPENDS ${A_SOURCES} ${jar_files} ${VS_JAR_SCRIPT}
    COMMENT "Building Java archive ${name}.jar"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${jar})
  if(A_JARS)
    add_dependencies(${name} ${A_JARS})
  endif()
endfunction()
