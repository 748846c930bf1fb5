// Named manual-reset events, recursive robust mutexes, the multiple wait
// and the process lock.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "libc_mutex.h"
#include "sem_objects.h"
#include "vsbase/deadline.h"
#include "vsbase/futex.h"
#include "vsbase/sanitizer.h"
#include "vsbase/spin.h"

using sysk::invalid;
using sysk::obj::Header;
using sysk::obj::Kind;
using sysk::obj::Node;
using sysk::obj::QuickUse;
using sysk::obj::Ref;
using sysk::obj::Use;
using sysk::trace::Call;

namespace sysk {

namespace {
// The process that registered the withdrawal: a copy made by fork shares
// its holds (the locks are the open files'), so it must not withdraw them.
std::atomic<pid_t> g_withdraw_pid{0};

void withdraw_now() {
  if (getpid() != g_withdraw_pid.load()) return;
  // Only the stores, which are never destroyed: at exit the trace may be.
  obj::withdraw();
  withdraw_events();
}
}  // namespace

void withdraw_at_exit() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_withdraw_pid.store(getpid());
    std::atexit(withdraw_now);
  });
}

}  // namespace sysk

namespace {

bool bad_timeout(int32_t t) { return t < -1; }

// -1 waits for ever; any other value counts as unsigned milliseconds.
std::uint32_t wait_ms(int32_t t) { return static_cast<std::uint32_t>(t); }

// Trace texts of the wait outcomes.
constexpr const char* kSignalled = "WaitForSingleObject returned WAIT_OBJECT_0";
constexpr const char* kAbandoned = "WaitForSingleObject returned WAIT_ABANDONED";
constexpr const char* kTimedOut = "WaitForSingleObject returned WAIT_TIMEOUT";

// ---- creation of the kind-specific part --------------------------------

struct InitState {
  std::uint32_t state;
};

CS_RC init_event(Header* h, void* ctx) {
  ::new (static_cast<void*>(&h->ev))
      vsbase::SharedFutexEvent(static_cast<InitState*>(ctx)->state == CS_EVENT_POSTED);
  return CS_RC_OK;
}

CS_RC init_mutex(Header* h, void* ctx) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  int e = pthread_mutex_init(&h->mtx, &a);
  pthread_mutexattr_destroy(&a);
  if (e != 0) return sysk::map_errno(e);
  // Owned by the creating thread before anybody can see it.
  if (static_cast<InitState*>(ctx)->state == CS_MUTEX_OWNED) {
    e = pthread_mutex_lock(&h->mtx);
    if (e != 0) return sysk::map_errno(e);
  }
  return CS_RC_OK;
}

CS_RC undo_mutex(Header* h, void* ctx) {
  if (static_cast<InitState*>(ctx)->state == CS_MUTEX_OWNED) pthread_mutex_unlock(&h->mtx);
  return CS_RC_OK;
}

// ---- create / open / close shared by events and mutexes -----------------

CS_RC sem_create(Call& ct, const char* op, CS_HANDLE* ph, const char* name, uint32_t instance,
                 Kind kind, InitState st) {
  char kname[CS_OBJNAME_BUF];
  CS_RC rc = sysk::build_name(op, name, CS_MAX_OBJNAME, instance, kname, sizeof kname);
  if (rc != CS_RC_OK) return ct.ret(rc);
  ct.parm("name", kname);
  Node* n = nullptr;
  rc = sysk::obj::create(kname, kind, 0, kind == Kind::event ? init_event : init_mutex,
                         kind == Kind::event ? nullptr : undo_mutex, &st, &n);
  if (rc == CS_RC_ALREADY_EXISTS) ct.detail("Object already exists");
  if (rc != CS_RC_OK) return ct.ret(rc);
  rc = sysk::obj::new_handle(n, ph);
  if (rc != CS_RC_OK) {
    if (kind == Kind::mutex && st.state == CS_MUTEX_OWNED) pthread_mutex_unlock(&n->hdr->mtx);
    sysk::obj::release(n);
  }
  return ct.ret(rc);
}

CS_RC sem_open(Call& ct, const char* op, CS_HANDLE* ph, const char* name, uint32_t instance,
               Kind kind) {
  if (sysk::validating() && !sysk::writable(ph, sizeof *ph))
    return ct.ret(invalid(op, "Return parm is not a valid pointer"));
  if (ph == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  char kname[CS_OBJNAME_BUF];
  CS_RC rc = sysk::build_name(op, name, CS_MAX_OBJNAME, instance, kname, sizeof kname);
  if (rc != CS_RC_OK) return ct.ret(rc);
  ct.parm("name", kname);
  Node* n = nullptr;
  rc = sysk::obj::open(kname, kind, &n);
  if (rc != CS_RC_OK) return ct.ret(rc);
  rc = sysk::obj::new_handle(n, ph);
  if (rc != CS_RC_OK) sysk::obj::release(n);
  return ct.ret(rc);
}

CS_RC sem_close(Call& ct, const char* op, CS_HANDLE h, Kind kind) {
  ct.parm("handle", static_cast<const void*>(h));
  CS_RC rc = sysk::obj::close_handle(h, kind);
  if (rc != CS_RC_OK && sysk::validating()) return ct.ret(invalid(op, "The id is invalid"));
  return ct.ret(rc);
}

// A handle that is not a live one of the kind: the validation line when
// validation is on; CS_RC_INVALID_PARAMETER either way.
CS_RC bad_handle(Call& ct, const char* op) {
  if (sysk::validating()) return ct.ret(invalid(op, "The id is invalid"));
  ct.detail("Invalid handle");
  return ct.ret(CS_RC_INVALID_PARAMETER);
}

// ---- waits ---------------------------------------------------------------

// Waits for the event of h to be posted.
CS_RC event_wait(const Call& ct, Header* h, std::uint32_t ms) {
  const int e = h->ev.wait(sysk::obj::wait_deadline(ms));
  if (e == 0) return CS_RC_OK;
  if (e == ETIMEDOUT) return CS_RC_TIMEOUT;
  ct.os_error("futex RC", e);
  return sysk::map_errno(e);
}

// The result of a mutex acquisition by the calling thread.
CS_RC mutex_result(const Call& ct, pthread_mutex_t* m, int e) {
  switch (e) {
    case 0:
      return CS_RC_OK;
    case EOWNERDEAD:
      // The previous owner ended holding it: ours now, and usable again.
      pthread_mutex_consistent(m);
      return CS_RC_OWNER_DIED;
    case EBUSY:
    case ETIMEDOUT:
      return CS_RC_TIMEOUT;
    default:
      ct.os_error("pthread_mutex_lock RC", e);
      return static_cast<CS_RC>(CS_RC_SYSTEM + e);
  }
}

void trace_wait(const Call& ct, CS_RC rc) {
  if (rc == CS_RC_OK)
    ct.detail(kSignalled);
  else if (rc == CS_RC_OWNER_DIED)
    ct.detail(kAbandoned);
  else if (rc == CS_RC_TIMEOUT)
    ct.detail(kTimedOut);
}

// The validation failures of a wait (op) on handle u.
[[gnu::noinline]] CS_RC refuse_wait(Call& ct, const char* op, Use& u, int32_t timeout) {
  const bool known = static_cast<bool>(u);
  u.end();
  CS_RC rc = CS_RC_OK;
  if (!known) rc = invalid(op, "The id is invalid");
  if (bad_timeout(timeout)) rc = invalid(op, "The wait field is invalid");
  return ct.ret(rc);
}

// Held by another thread, which is likely to release it within moments:
// watches the lock word briefly where that thread can run meanwhile and
// tries again when it is free. The try's result (EBUSY: still held).
int spin_for(pthread_mutex_t* m) {
  int e = EBUSY;
  if (!vsbase::spinning_helps()) return e;
  const int* word = sysk::libc::mutex_lock_word(m);
  for (int i = 0; i < vsbase::futex::kLockSpin && e == EBUSY; ++i) {
    vsbase::futex::cpu_relax();
    if (__atomic_load_n(word, __ATOMIC_RELAXED) == 0) e = pthread_mutex_trylock(m);
  }
  return e;
}

// A mutex request after its first try (result e) did not simply take the
// lock: the wait for a lock held elsewhere (after a spin unless the caller
// spun already), the outcome and its trace.
[[gnu::noinline]] CS_RC finish_request(Call& ct, Use& u, pthread_mutex_t* m, int e, int32_t timeout,
                                       bool spun) {
  const std::uint32_t ms = wait_ms(timeout);
  if (e == EBUSY && ms != 0 && !spun) e = spin_for(m);
  Ref r;
  if (e == EBUSY && ms != 0) {
    // Taken by another thread: the wait may sleep, so it keeps the object
    // by a counted reference.
    r = u.hold();
    u.end();
  }
  if (e != EBUSY || ms == 0) {
    // Settled without a wait.
  } else if (ms == sysk::obj::kForever) {
    e = pthread_mutex_lock(m);
  } else {
#if defined(VS_THREAD_SANITIZER)
    // The thread sanitizer sees timed locks only through this call, which
    // takes a CLOCK_REALTIME time.
    const auto at = std::chrono::system_clock::now() + std::chrono::milliseconds(ms);
    const auto sec = std::chrono::time_point_cast<std::chrono::seconds>(at);
    const timespec dl{sec.time_since_epoch().count(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(at - sec).count()};
    e = pthread_mutex_timedlock(m, &dl);
#else
    e = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, sysk::obj::wait_deadline(ms).abs());
#endif
  }
  CS_RC rc = mutex_result(ct, m, e);
  trace_wait(ct, rc);
  return ct.ret(rc);
}

// The process lock: recursive for its owner; a leave by a thread that
// does not hold it changes nothing.
pthread_mutex_t g_process_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
thread_local unsigned t_process_lock_depth = 0;

// The calling thread's id, kept per thread (a forked child asks again).
thread_local pid_t t_tid __attribute__((tls_model("initial-exec"))) = 0;
const int g_tid_reset = pthread_atfork(nullptr, nullptr, [] { t_tid = 0; });

pid_t cached_tid() {
  if (t_tid == 0) t_tid = gettid();
  return t_tid;
}

}  // namespace

extern "C" {

// ---- events --------------------------------------------------------------

CS_RC cs_eventsem_create(CS_HANDLE* phev, const char* name, uint32_t instance, uint32_t state) {
  Call ct("cs_eventsem_create");
  ct.parm("instance", instance);
  ct.parm("state", state);
  if (sysk::validating() && !sysk::writable(phev, sizeof *phev))
    return ct.ret(invalid("cs_eventsem_create", "Return parm is not a valid pointer"));
  if (state != CS_EVENT_RESET && state != CS_EVENT_POSTED) {
    ct.detail("Incorrect state given");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (phev == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  return sem_create(ct, "cs_eventsem_create", phev, name, instance, Kind::event, {state});
}

CS_RC cs_eventsem_open(CS_HANDLE* phev, const char* name, uint32_t instance) {
  Call ct("cs_eventsem_open");
  ct.parm("instance", instance);
  return sem_open(ct, "cs_eventsem_open", phev, name, instance, Kind::event);
}

CS_RC cs_eventsem_destroy(CS_HANDLE hev) {
  Call ct("cs_eventsem_destroy");
  return sem_close(ct, "cs_eventsem_destroy", hev, Kind::event);
}

CS_RC cs_eventsem_close(CS_HANDLE hev) {
  Call ct("cs_eventsem_close");
  return sem_close(ct, "cs_eventsem_close", hev, Kind::event);
}

CS_RC cs_eventsem_reset(CS_HANDLE hev) {
  Call ct("cs_eventsem_reset");
  ct.parm("handle", static_cast<const void*>(hev));
  Use u(hev, Kind::event);
  if (!u) return bad_handle(ct, "cs_eventsem_reset");
  u.hdr()->ev.reset();
  return ct.ret(CS_RC_OK);
}

CS_RC cs_eventsem_post(CS_HANDLE hev) {
  Call ct("cs_eventsem_post");
  ct.parm("handle", static_cast<const void*>(hev));
  Use u(hev, Kind::event);
  if (!u) return bad_handle(ct, "cs_eventsem_post");
  u.hdr()->ev.post();
  return ct.ret(CS_RC_OK);
}

CS_RC cs_eventsem_wait(CS_HANDLE hev, int32_t timeout) {
  Call ct("cs_eventsem_wait");
  ct.parm("handle", static_cast<const void*>(hev));
  ct.parm("timeout", timeout);
  Use u(hev, Kind::event);
  if (sysk::validating() && (!u || bad_timeout(timeout)))
    return refuse_wait(ct, "cs_eventsem_wait", u, timeout);
  if (!u) return bad_handle(ct, "cs_eventsem_wait");
  const std::uint32_t ms = wait_ms(timeout);
  CS_RC rc;
  if (u.hdr()->ev.posted()) {
    rc = CS_RC_OK;
  } else if (ms == 0) {
    rc = CS_RC_TIMEOUT;
  } else {
    // The wait may sleep: it keeps the object by a counted reference.
    Ref r = u.hold();
    u.end();
    rc = event_wait(ct, r.hdr(), ms);
  }
  trace_wait(ct, rc);
  return ct.ret(rc);
}

// ---- mutexes -------------------------------------------------------------

CS_RC cs_mutexsem_create(CS_HANDLE* phmtx, const char* name, uint32_t instance, uint32_t state) {
  Call ct("cs_mutexsem_create");
  ct.parm("instance", instance);
  ct.parm("state", state);
  if (sysk::validating() && !sysk::writable(phmtx, sizeof *phmtx))
    return ct.ret(invalid("cs_mutexsem_create", "Return parm is not a valid pointer"));
  if (state != CS_MUTEX_OWNED && state != CS_MUTEX_FREE)
    return ct.ret(invalid("cs_mutexsem_create", "State parm invalid"));
  if (phmtx == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  return sem_create(ct, "cs_mutexsem_create", phmtx, name, instance, Kind::mutex, {state});
}

CS_RC cs_mutexsem_open(CS_HANDLE* phmtx, const char* name, uint32_t instance) {
  Call ct("cs_mutexsem_open");
  ct.parm("instance", instance);
  return sem_open(ct, "cs_mutexsem_open", phmtx, name, instance, Kind::mutex);
}

CS_RC cs_mutexsem_destroy(CS_HANDLE hmtx) {
  Call ct("cs_mutexsem_destroy");
  return sem_close(ct, "cs_mutexsem_destroy", hmtx, Kind::mutex);
}

CS_RC cs_mutexsem_close(CS_HANDLE hmtx) {
  Call ct("cs_mutexsem_close");
  return sem_close(ct, "cs_mutexsem_close", hmtx, Kind::mutex);
}

}  // extern "C"

namespace {

// The request with its trace, validation and waits; `spun`: the quick path
// watched the lock already.
[[gnu::noinline]] CS_RC request_full(CS_HANDLE hmtx, int32_t timeout, bool spun) {
  Call ct("cs_mutexsem_request");
  ct.parm("handle", static_cast<const void*>(hmtx));
  ct.parm("timeout", timeout);
  Use u(hmtx, Kind::mutex);
  if (sysk::validating() && (!u || bad_timeout(timeout))) [[unlikely]]
    return refuse_wait(ct, "cs_mutexsem_request", u, timeout);
  if (!u) [[unlikely]]
    return bad_handle(ct, "cs_mutexsem_request");
  pthread_mutex_t* m = &u.hdr()->mtx;
  const int e = pthread_mutex_trylock(m);
  // Taken at once: nothing to trace.
  if (e == 0 && !ct.tracing()) [[likely]]
    return CS_RC_OK;
  return finish_request(ct, u, m, e, timeout, spun);
}

// A first try that took the lock with news (the owner died) or failed
// for another reason than another owner.
[[gnu::noinline]] CS_RC request_taken_odd(pthread_mutex_t* m, int e) {
  Call ct("cs_mutexsem_request");
  const CS_RC rc = mutex_result(ct, m, e);
  trace_wait(ct, rc);
  return ct.ret(rc);
}

// The release with its trace and error cases.
[[gnu::noinline]] CS_RC release_full(CS_HANDLE hmtx) {
  Call ct("cs_mutexsem_release");
  ct.parm("handle", static_cast<const void*>(hmtx));
  Use u(hmtx, Kind::mutex);
  if (!u) return bad_handle(ct, "cs_mutexsem_release");
  // Only the owning thread may release; the others are told so without
  // touching the lock.
  if (sysk::libc::mutex_owner(&u.hdr()->mtx) != cached_tid()) return ct.ret(CS_RC_NOT_OWNER);
  int e = pthread_mutex_unlock(&u.hdr()->mtx);
  if (e == EPERM) return ct.ret(CS_RC_NOT_OWNER);
  if (e != 0) {
    ct.os_error("pthread_mutex_unlock RC", e);
    return ct.ret(sysk::map_errno(e));
  }
  return ct.ret(CS_RC_OK);
}

}  // namespace

extern "C" {

// The quick paths: no trace, no validation, a handle this thread is not
// using already, and a lock free for the taking, at once or after a brief
// watch (held by the caller for a release). Anything else takes the full
// path, which starts afresh (a try that failed changed nothing).
CS_RC cs_mutexsem_request(CS_HANDLE hmtx, int32_t timeout) {
  bool spun = false;
  if (!sysk::trace::on() && !sysk::validating()) [[likely]] {
    QuickUse q(hmtx, Kind::mutex);
    if (q.hdr() != nullptr) [[likely]] {
      pthread_mutex_t* m = &q.hdr()->mtx;
      int e = pthread_mutex_trylock(m);
      if (e == EBUSY && timeout != 0) {
        e = spin_for(m);
        spun = true;
      }
      if (e == 0) [[likely]]
        return CS_RC_OK;
      if (e != EBUSY) return request_taken_odd(m, e);
    }
  }
  return request_full(hmtx, timeout, spun);
}

CS_RC cs_mutexsem_release(CS_HANDLE hmtx) {
  if (!sysk::trace::on()) [[likely]] {
    QuickUse q(hmtx, Kind::mutex);
    if (q.hdr() != nullptr && sysk::libc::mutex_owner(&q.hdr()->mtx) == cached_tid() &&
        pthread_mutex_unlock(&q.hdr()->mtx) == 0) [[likely]]
      return CS_RC_OK;
  }
  return release_full(hmtx);
}

// ---- process lock --------------------------------------------------------

CS_RC cs_critsec_enter(void) {
  Call ct("cs_critsec_enter");
  pthread_mutex_lock(&g_process_lock);
  ++t_process_lock_depth;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_critsec_exit(void) {
  Call ct("cs_critsec_exit");
  if (t_process_lock_depth == 0) return ct.ret(CS_RC_OK);  // not held by this thread
  --t_process_lock_depth;
  pthread_mutex_unlock(&g_process_lock);
  return ct.ret(CS_RC_OK);
}

int32_t cs_objects_withdraw(void) {
  Call ct("cs_objects_withdraw");
  const int32_t removed = sysk::obj::withdraw() + sysk::withdraw_events();
  ct.ret(CS_RC_OK);
  return removed;
}

int32_t cs_objects_sweep(void) {
  Call ct("cs_objects_sweep");
  const int32_t removed = sysk::obj::sweep() + sysk::sweep_events();
  ct.ret(CS_RC_OK);
  return removed;
}

}  // extern "C"
