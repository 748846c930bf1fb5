// The monitor thread: held until `start`, then it starts every session and
// runs its passes (synchronised start, the stop check of every third pass,
// the runaway check, the ended sessions) until `term`.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cstrace.h"
#include "preload.h"
#include "rxvar.h"
#include "sesmon.h"
#include "sysk_sem.h"

namespace sesmon {
namespace {

// The thread's own trace, made from the SESSMON_TRACE setting into
// "SMN<pid>.OUT"; off when the variable is not set.
class ThreadTrace {
 public:
  ThreadTrace() {
    const char* setting = std::getenv("SESSMON_TRACE");
    if (setting == nullptr) return;
    char name[32];
    std::snprintf(name, sizeof name, "%s%d%s", "SMN", static_cast<int>(::getpid()), ".OUT");
    trace_block_init(name, setting, &block_);
  }
  ~ThreadTrace() {
    if (block_.file != nullptr) std::fclose(block_.file);
  }
  ThreadTrace(const ThreadTrace&) = delete;
  ThreadTrace& operator=(const ThreadTrace&) = delete;
  void line(const char* text) {
    if (block_.on == 1) trace_block_write(TRACE_EVENT, 0, text, 0, &block_);
  }

 private:
  TRACE_BLOCK block_{};
};

// One pass; false after the final one.
bool pass(Monitor& m, std::int32_t& third) {
  const bool final_pass = m.terminating;
  std::int32_t wait = kPassMs;
  const std::int32_t sync = sync_mode_status(m);
  if (sync == 1 && !final_pass) wait = kTurnMs;
  if (sync == 2 || (sync == 1 && final_pass)) clear_sync(m);
  auto each = [&](auto fn) {
    for (auto& s : m.sessions) {
      if (m.terminating && !final_pass) return;
      fn(*s);
    }
  };
  if (third == 0 || final_pass) {
    each([&](Session& s) {
      table_lock(m);
      proc_running(m, s);
      table_unlock(m);
    });
  }
  third = (third + 1) % 3;
  each([&](Session& s) {
    if (stopping(s.b) && !stopped(s.b)) proc_runaway(m, s);
  });
  each([&](Session& s) {
    if (!stopped(s.b)) return;
    table_lock(m);
    proc_stopped(m, s);
    table_unlock(m);
  });
  if (final_pass) return false;
  if (!m.terminating) cs_eventsem_wait(m.event, scaled(wait));
  return true;
}

void monitor_thread(void* arg) {
  Monitor& m = *static_cast<Monitor*>(arg);
  ThreadTrace trace;
  trace.line("** Thread starting **");
  while (m.hold && !m.terminating) cs_eventsem_wait(m.event, scaled(kTurnMs));
  if (!m.terminating) {
    cs_eventsem_reset(m.event);
    preload_all(m);
    start_all(m);
  }
  std::int32_t third = 0;
  while (pass(m, third)) {
  }
  free_all(m);
  trace.line("** Exit from thread **");
  m.running = false;
}

}  // namespace

void preload_all(Monitor& m) {
  InitPreload();
  for (struct Preload& p : m.preloads) {
    std::string failure;
    const std::int32_t rc = Preload(p, m.node, &failure);
    if (rc == 0) {
      message_s(kMsgPreloaded, p.appl);
      continue;
    }
    if (p.type == 1 && (rc == RX_RC_NO_MODULE || rc == RX_RC_NO_ENTRY)) message(kMsgNoRexx);
    message_s(kMsgPreloadFailed, failure);
  }
}

void free_all(Monitor& m) {
  for (struct Preload& p : m.preloads) FreePreload(p);
  TermPreload();
}

bool start_thread(Monitor& m) {
  m.running = true;
  m.hold = true;
  m.terminating = false;
  uint32_t tid = 0;
  if (cs_thread_begin(monitor_thread, kThreadStack, &m, &tid) != CS_RC_OK) {
    m.running = false;
    return false;
  }
  return true;
}

}  // namespace sesmon
