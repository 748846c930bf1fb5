// The API trace: one file per process, "KQAP%04u.OUT", switched on by
// KQAPI_TRACE. Every line is written and flushed at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace spapi {

// Session field of a call without a session.
inline constexpr int kNoSession = 9999;

// The trace file name of a process.
std::string trace_file_name(pid_t pid);
// Whether a KQAPI_TRACE value (null: unset) switches the trace on.
bool trace_wanted(const char* value);
// A value as the trace writes it.
std::string trace_value(std::int32_t v);
// The session field of a line.
std::string trace_session(int session);

void trace_text(int session, const std::string& text);
void trace_value(int session, const std::string& text, std::int32_t v);
void trace_string(int session, const std::string& text, const char* s);
void trace_exit(int session, const char* function, std::int32_t v);

}  // namespace spapi
