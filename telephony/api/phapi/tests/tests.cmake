# The scripted Telephony Server is tests/support/fakets (vstest_fakets).

# The calls through the shared library, GSLIB and the scripted server.
vs_test(test_phapi SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi.cpp LINKS phapi vstest_fakets gslib)

# The API trace of a process per TSAPI_TRACE setting (phapi_probe).
vs_program(phapi_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/phapi_probe.cpp LINKS phapi vstest_fakets)
vs_test(test_phapi_trace SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_trace.cpp LINKS sysk)
add_dependencies(test_phapi_trace phapi_probe)

# Inner parts through the static copy: the trace formatter, the session
# tables, implicit attach and detach, a GSLIB that gives numbers beyond the
# tables. The process traces (TSAPI_TRACE=YES).
vs_test(test_phapi_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_core.cpp
  LINKS phapi_core vstest_fakets gslib ENVIRONMENT TSAPI_TRACE=YES)

# The play list and the segment requests of the voice functions.
vs_test(test_phapi_segments SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_segments.cpp
  LINKS phapi vstest_fakets gslib)

# The voice processor's requests: tones, file play, event wait, play-in.
vs_test(test_phapi_tones SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_tones.cpp
  LINKS phapi vstest_fakets gslib)

# Text-to-speech and text telephones, with their implicit attach.
vs_test(test_phapi_speech SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_speech.cpp
  LINKS phapi vstest_fakets gslib)

# Speech recognition, with its implicit attach.
vs_test(test_phapi_recog SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_recog.cpp
  LINKS phapi vstest_fakets gslib)

# Segment import and export with the segment properties (the static copy:
# the free-space query of a remote export is the test's). The process
# traces (TSAPI_TRACE=YES).
vs_test(test_phapi_segio SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_segio.cpp
  LINKS phapi_core vstest_fakets gslib vsbase ENVIRONMENT TSAPI_TRACE=YES)

# Fax, ADSI and asynchronous play, the cache listing and audio streams.
vs_test(test_phapi_fax SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_fax.cpp
  LINKS phapi vstest_fakets gslib)
vs_test(test_phapi_aplay SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phapi_aplay.cpp
  LINKS phapi vstest_fakets gslib)
