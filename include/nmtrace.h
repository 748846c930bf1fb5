// The thread-aware trace line writer of the node manager client API. Each
// library that writes such a trace keeps its own trace-state record and
// compiles its own copy of the writer over it.
//
//   nmtrace::State& t = my_state();
//   nmtrace::set_levels(t, std::getenv("X_TRACE"));
//   ... open t.file, then t.on = true ...
//   nmtrace::write(t, TRACE_FLOW, TRACE_ENTER, "Func", 0);
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cstrace.h"
#include "sysk_proc.h"
#include "sysk_sem.h"

namespace nmtrace {

struct State {
  std::atomic<bool> on{false};  // lines are written only while on
  uint8_t levels[TRACE_LEVEL_FLAGS_SIZE] = {};
  FILE* file = nullptr;
  int32_t depth = 0;
  uint32_t last_thread = 0;  // the thread that wrote the last line
  CS_HANDLE mutex{};         // a named mutex when have_mutex is set
  bool have_mutex = false;
  std::mutex local;  // otherwise this one, of the process
};

// The levels of a trace setting: "Y", "y", "O" or "o" first switch every
// level on; otherwise the master flag and each level named by a digit 1 to
// 9 among the first eight characters.
inline void set_levels(State& t, const char* setting) {
  std::memset(t.levels, 0, sizeof t.levels);
  const char c = setting[0];
  if (c == 'Y' || c == 'y' || c == 'O' || c == 'o') {
    std::memset(t.levels, 1, sizeof t.levels);
    return;
  }
  t.levels[0] = 1;
  for (int i = 0; i < 8 && setting[i] != '\0'; ++i)
    if (setting[i] >= '1' && setting[i] <= '9') t.levels[setting[i] - '0'] = 1;
}

// Writes one line (with the switch line first when another thread wrote
// the last one) while the trace is on.
inline void write(State& t, int32_t type, int32_t kind, const char* text, int32_t value) {
  if (!t.on.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> local(t.local, std::defer_lock);
  if (t.have_mutex)
    cs_mutexsem_request(t.mutex, -1);
  else
    local.lock();
  const uint32_t tid = cs_thread_id();
  if (tid != t.last_thread) {
    t.depth = 0;
    rur_com_trace(0, t.file, t.levels, &t.depth, TRACE_ALWAYS, 0,
                  "**************** Switch to thread ID ", static_cast<int32_t>(tid), 0);
    t.last_thread = tid;
  }
  rur_com_trace(0, t.file, t.levels, &t.depth, type, kind, text, value, 0);
  if (t.have_mutex) cs_mutexsem_release(t.mutex);
}

}  // namespace nmtrace
