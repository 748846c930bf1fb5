# The scripted Telephony Server is tests/support/fakets (vstest_fakets). The
# tests are two programs, each source's names in a namespace of its own
# (they compile as one batch).

# The API trace of a process per TSAPI_TRACE setting (phapi_probe).
vs_program(phapi_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/phapi_probe.cpp LINKS phapi vstest_fakets)

# Through the shared library, GSLIB and the scripted server: the calls, the
# API trace of the probe, the play list and the segment requests of the
# voice functions, the voice processor's requests (tones, file play, event
# wait, play-in), text-to-speech and text telephones, speech recognition
# (with their implicit attach), fax, ADSI and asynchronous play, the cache
# listing and audio streams.
vs_test(test_phapi
  SOURCES tests/test_phapi.cpp tests/test_phapi_trace.cpp tests/test_phapi_segments.cpp
          tests/test_phapi_tones.cpp tests/test_phapi_speech.cpp tests/test_phapi_recog.cpp
          tests/test_phapi_fax.cpp tests/test_phapi_aplay.cpp
  LINKS phapi vstest_fakets gslib sysk)
add_dependencies(test_phapi phapi_probe)

# Inner parts through the static copy, the process tracing
# (TSAPI_TRACE=YES): the trace formatter, the session tables, implicit
# attach and detach, a GSLIB that gives numbers beyond the tables; segment
# import and export with the segment properties (the free-space query of a
# remote export is the test's).
vs_test(test_phapi_traced SOURCES tests/test_phapi_core.cpp tests/test_phapi_segio.cpp
  LINKS phapi_core vstest_fakets gslib vsbase ENVIRONMENT TSAPI_TRACE=YES)
target_include_directories(test_phapi_traced PRIVATE ${CMAKE_SOURCE_DIR}/platform/client/gslib)
