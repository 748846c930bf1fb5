// The stream client's trace file "AUDF<pid>.OUT" (AUDFLOW_TRACE): the API
// lines and, with "C", the call trace of the named-object operations.
#pragma once

#include <cstdint>

namespace audf {

// Reads the setting and opens the file (owner-only) when it asks for one.
void start(const char* setting);

// True while the API trace is on.
bool on();
// True while this thread writes a trace line.
bool writing();

// One line: the 25-character prefix with the handle, then the text.
void line(uint32_t handle, const char* text);
void linef(uint32_t handle, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The entry and exit lines of an entry point.
class Entry {
 public:
  Entry(const char* name, uint32_t handle);
  int exit(int rc);

 private:
  const char* name_;
  uint32_t handle_;
};

}  // namespace audf
