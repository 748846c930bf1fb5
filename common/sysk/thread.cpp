// Threads: start, end, identity, priority and sleep.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <semaphore>

#include "calltrace.h"
#include "internal.h"
#include "sysk_proc.h"
#include "trap.h"

namespace {

using sysk::trace::Call;

// The stack the thread gets at least: the reserve a thread had on the
// original platform, whatever smaller commit size the caller asks for.
constexpr std::size_t kMinStack = 1024 * 1024;

// Nice value of the process when the library was loaded: "normal".
const int g_base_nice = [] {
  errno = 0;
  int n = getpriority(PRIO_PROCESS, 0);
  return errno == 0 ? n : 0;
}();

struct StartRecord {
  CS_THREADFN fn;
  void* arg;
  uint32_t tid = 0;
  std::binary_semaphore started{0};
};

void* thread_entry(void* p) {
  auto* start = static_cast<StartRecord*>(p);
  CS_THREADFN fn = start->fn;
  void* arg = start->arg;
  start->tid = static_cast<uint32_t>(gettid());
  start->started.release();  // the record lives on the starter's stack: not touched again
  cs_trap_thread_init();     // a fault on this thread still reaches the trap report
  fn(arg);
  return nullptr;
}

}  // namespace

extern "C" {

CS_RC cs_thread_sleep(uint32_t milliseconds) {
  Call ct("cs_thread_sleep");
  ct.parm("milliseconds", milliseconds);
  if (milliseconds == 0) {
    sched_yield();
    return ct.ret(CS_RC_OK);
  }
  if (milliseconds == UINT32_MAX) {  // for ever
    for (;;) pause();
  }
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return ct.ret(CS_RC_OK);
}

CS_RC cs_thread_begin(CS_THREADFN fn, uint32_t stacksize, void* arg, uint32_t* tid) {
  Call ct("cs_thread_begin");
  ct.parm("function", reinterpret_cast<const void*>(fn));
  ct.parm("stacksize", stacksize);
  ct.parm("argument", static_cast<const void*>(arg));
  if (sysk::validating()) {
    bool bad = false;
    if (fn == nullptr) {
      sysk::vlog("cs_thread_begin", "Invalid parameter");
      bad = true;
    }
    if (stacksize < 8192 || stacksize % 4096 != 0) {
      sysk::vlog("cs_thread_begin", "Invalid parameter");
      bad = true;
    }
    if (!sysk::writable(tid, sizeof *tid)) {
      sysk::vlog("cs_thread_begin", "Invalid parameter");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (fn == nullptr || tid == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);

  const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  std::size_t stack = (static_cast<std::size_t>(stacksize) + page - 1) / page * page;
  stack = std::max(stack, kMinStack);

  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) {
    ct.os_error("pthread_attr_init RC", e);
    return ct.ret(CS_RC_SYSTEM);
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack);

  StartRecord start{fn, arg};
  pthread_t th;
  int e = pthread_create(&th, &attr, thread_entry, &start);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    ct.os_error("pthread_create RC", e);
    return ct.ret(CS_RC_SYSTEM);
  }
  start.started.acquire();
  *tid = start.tid;
  ct.parm("threadid", *tid);
  return ct.ret(CS_RC_OK);
}

void cs_thread_end(void) {
  { Call ct("cs_thread_end"); }
  pthread_exit(nullptr);
}

CS_RC cs_thread_query(uint32_t* tid) {
  Call ct("cs_thread_query");
  if (sysk::validating() && !sysk::writable(tid, sizeof *tid)) {
    sysk::vlog("cs_thread_query", "Invalid thread id");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (tid == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  *tid = static_cast<uint32_t>(gettid());
  return ct.ret(CS_RC_OK);
}

uint32_t cs_thread_id(void) { return static_cast<uint32_t>(gettid()); }

CS_RC cs_thread_sched(uint32_t priorityclass) {
  Call ct("cs_thread_sched");
  ct.parm("class", priorityclass);
  int target;
  switch (priorityclass) {
    case CS_PRIORITY_LOWEST:
      target = g_base_nice + 10;
      break;
    case CS_PRIORITY_NORMAL:
      target = g_base_nice;
      break;
    case CS_PRIORITY_HIGHEST:
      target = g_base_nice - 10;
      break;
    default:
      // Checked whatever the validation switch says.
      sysk::vlog("cs_thread_sched", "Invalid priority");
      return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  target = std::clamp(target, -20, 19);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), target) != 0) {
    int e = errno;
    ct.os_error("SetThreadPriority RC", e);
    return ct.ret(sysk::map_errno(e));
  }
  return ct.ret(CS_RC_OK);
}

}  // extern "C"
