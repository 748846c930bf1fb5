# The client kit: what `cmake --install` puts under its prefix so that a
# program outside this build links the telephony client API, the
# node-management client API and the GS client. Its package file defines
# voicesys::phapi, voicesys::nodap and voicesys::gslib; in this build the
# same names are aliases, so one client CMakeLists.txt serves both.
#
#   <prefix>/include/voicesys/   the public headers of the three APIs
#   <prefix>/lib/                the libraries and those they load
#   <prefix>/lib/cmake/voicesys/ voicesys-config.cmake

# The headers a client includes and those they include.
set(VS_CLIENT_HEADERS phapi.h nodap.h nmresp.h winmsg.h gslib.h gsrec.h)
# The client APIs, the libraries they link and the modules they load by
# name (TEXTPARS for the node list, CHRMAPS for code pages).
set(VS_CLIENT_APIS phapi nodap gslib)
set(VS_CLIENT_LIBS ${VS_CLIENT_APIS} comnlib sysk vsbase alarmlib hubrbios nbtrns nbengine winmsg
    textpars chrmaps)

foreach(api IN LISTS VS_CLIENT_APIS)
  add_library(voicesys::${api} ALIAS ${api})
endforeach()

list(TRANSFORM VS_CLIENT_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/include/ OUTPUT_VARIABLE _vs_headers)
install(FILES ${_vs_headers} DESTINATION include/voicesys COMPONENT client)
install(TARGETS ${VS_CLIENT_LIBS} LIBRARY DESTINATION lib COMPONENT client)

# A sanitized build's libraries need the sanitizer runtime in the program.
set(VS_CLIENT_LINK_OPTIONS "")
if(VS_SANITIZE)
  set(VS_CLIENT_LINK_OPTIONS -fsanitize=address,undefined)
  # clang links the C++ part of the runtime (which the libraries' checks
  # call) into a C++ program only; a client may be a C program, linked
  # here with the C++ runtime library that part needs.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND VS_CLIENT_LINK_OPTIONS -fsanitize-link-c++-runtime -lstdc++)
  endif()
elseif(VS_TSAN)
  set(VS_CLIENT_LINK_OPTIONS -fsanitize=thread)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/voicesys-config.cmake.in
               ${CMAKE_BINARY_DIR}/voicesys-config.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/voicesys-config.cmake DESTINATION lib/cmake/voicesys
        COMPONENT client)

# Everything the kit installs, built: `cmake --build <dir> --target clientkit`.
add_custom_target(clientkit)
add_dependencies(clientkit ${VS_CLIENT_LIBS})
