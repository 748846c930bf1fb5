// start and term; creating, killing and restarting the support processes.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "speechmg.h"
#include "sysk_sem.h"
#include "vsbase/testclock.h"

namespace speechmg {
namespace {

using kq::get_i32;
using kq::put_i32;

constexpr std::int32_t kKillWaitMs = 3000;
constexpr std::int32_t kStartSettleMs = 5000;

std::int32_t now_seconds() { return static_cast<std::int32_t>(std::time(nullptr)); }

std::string event_name(const char* prefix, std::int32_t index) {
  char n[32];
  std::snprintf(n, sizeof n, "%s%03d", prefix, index);
  return n;
}

// True once the process behind pidfd has ended (within ms, 0: now).
bool ended_within(intptr_t pidfd, std::int64_t ms) {
  const CS_WAITITEM item{CS_WAIT_PROCESS, static_cast<std::int32_t>(pidfd)};
  std::int32_t index = -1;
  return cs_wait_any(1, &item, &index, static_cast<std::int32_t>(ms)) == CS_RC_OK;
}

}  // namespace

void clear_user(std::uint8_t* slot) {
  std::memset(slot + kq::slot::applic, 0, kq::kApplicName);
  for (std::uint32_t off : {kq::slot::engine, kq::slot::tts_engine, kq::slot::third_engine})
    std::memset(slot + off, 0, kq::kEngineName);
  for (std::uint32_t off :
       {kq::slot::num_recoattached, kq::slot::num_ttsattached, kq::slot::num_third})
    put_i32(slot, off, 0);
}

namespace {

// The process has gone: procexist 0, status 1, its record closed.
void mark_stopped(Session& ss) {
  std::lock_guard<vsbase::FutexLock> g(ss.lock);
  put_i32(ss.slot, kq::slot::procexist, 0);
  put_i32(ss.slot, kq::slot::status, kq::kStopped);
  if (ss.have_proc.exchange(false)) cs_process_close(ss.proc);
}

// The three events of session i, in the order end, answer, request.
std::int32_t create_events(Session& ss, Trace& t) {
  const struct {
    const char* prefix;
    CS_PEVENT* handle;
    std::uint32_t off;
    std::int32_t failed, existed;
  } events[] = {{kq::kEndEvent, &ss.end, kq::slot::serv_procend, 7012, 7013},
                {kq::kAnswerEvent, &ss.answer, kq::slot::serv_serverrun, 7008, 7009},
                {kq::kRequestEvent, &ss.request, kq::slot::serv_procrun, 7010, 7011}};
  for (const auto& ev : events) {
    const std::string name = event_name(ev.prefix, ss.index);
    const CS_RC rc = cs_pevent_create(ev.handle, name.c_str());
    if (rc == CS_RC_ALREADY_EXISTS) {
      nt_error(t, ev.existed, "CreateEvent", "name=" + name + " existed!!", static_cast<int>(rc));
      return -1;
    }
    if (rc != CS_RC_OK) {
      nt_error(t, ev.failed, "CreateEvent", "name=" + name, static_cast<int>(rc));
      return -1;
    }
    put_i32(ss.slot, ev.off, *ev.handle);
  }
  return 0;
}

void setup_slot(Server& s, Session& ss) {
  put_i32(ss.slot, kq::slot::serverprocid, static_cast<std::int32_t>(getpid()));
  kq::put_u32(ss.slot, kq::slot::startreco_warn, s.cfg.floors[0]);
  kq::put_u32(ss.slot, kq::slot::endingreco_warn, s.cfg.floors[1]);
  kq::put_u32(ss.slot, kq::slot::recoresult_warn, s.cfg.floors[2]);
  put_i32(ss.slot, kq::slot::status, kq::kFree);
  put_i32(ss.slot, kq::slot::restart_time, now_seconds());
}

void close_session(Session& ss) {
  for (CS_PEVENT* h : {&ss.end, &ss.answer, &ss.request}) {
    if (*h >= 0) cs_pevent_close(*h);
    *h = -1;
  }
}

}  // namespace

void footprint(Session& ss, std::uint32_t value) {
  set_i32(ss, kq::slot::footprint, static_cast<std::int32_t>(value));
}

void set_i32(Session& ss, std::uint32_t off, std::int32_t v) {
  std::lock_guard<vsbase::FutexLock> g(ss.lock);
  put_i32(ss.slot, off, v);
}

std::int32_t get_i32_locked(Session& ss, std::uint32_t off) {
  std::lock_guard<vsbase::FutexLock> g(ss.lock);
  return get_i32(ss.slot, off);
}

void set_bytes(Session& ss, std::uint32_t off, const void* data, std::size_t n) {
  std::lock_guard<vsbase::FutexLock> g(ss.lock);
  std::memcpy(ss.slot + off, data, n);
}

void set_i16(Session& ss, std::uint32_t off, std::int16_t v) {
  std::lock_guard<vsbase::FutexLock> g(ss.lock);
  kq::put_i16(ss.slot, off, v);
}

std::vector<std::uint8_t> snapshot(Session& ss) {
  std::vector<std::uint8_t> copy(kq::kSlotSize, 0);
  std::lock_guard<vsbase::FutexLock> g(ss.lock);
  std::memcpy(copy.data(), ss.slot, kq::slot::request);
  std::memcpy(copy.data() + kq::slot::responselength, ss.slot + kq::slot::responselength, 4);
  std::memcpy(copy.data() + kq::slot::trace_flags, ss.slot + kq::slot::trace_flags,
              kq::kSlotSize - kq::slot::trace_flags);
  return copy;
}

bool process_ended(const Session& ss) {
  return !ss.have_proc.load() || ended_within(ss.proc.handle, 0);
}

bool create_process(Server& s, Session& ss) {
  char index[8];
  std::snprintf(index, sizeof index, "%03d", ss.index);
  std::string args = s.cfg.program;
  args += '\0';
  args += index + s.args;
  CS_PROCESS rec{};
  const CS_RC rc = cs_process_create(s.cfg.program.c_str(), args.c_str(),
                                     CS_PROCESS_ASYNC | CS_PROCESS_NO_INHERIT, &rec);
  if (rc != CS_RC_OK) return false;
  std::lock_guard<vsbase::FutexLock> g(ss.lock);
  ss.proc = rec;
  ss.have_proc.store(true);
  put_i32(ss.slot, kq::slot::procprochand, static_cast<std::int32_t>(rec.handle));
  put_i32(ss.slot, kq::slot::procexist, 1);
  return true;
}

void mark_path_failed(PATH_ENTRY* e) {
  if (e == nullptr) return;
  std::atomic_ref<std::uint8_t>(e->state).store(PE_STATE_ENDED);
  std::atomic_ref<std::int32_t>(e->fail_code).store(1);
}

int kill_process(Server&, Session& ss, PATH_ENTRY* e, Trace& t) {
  footprint(ss, 138);
  if (get_i32_locked(ss, kq::slot::procexist) == 0 || !ss.have_proc.load()) {
    t.detail("process is not active");
    return 1;
  }
  int result = 1;
  if (cs_pevent_set(ss.end) != CS_RC_OK) nt_error(t, 7034, "SetEvent", "", 0);
  footprint(ss, 139);
  if (!ended_within(ss.proc.handle, kKillWaitMs)) {
    footprint(ss, 140);
    if (syscall(SYS_pidfd_send_signal, static_cast<int>(ss.proc.handle), SIGKILL, nullptr, 0) !=
        0) {
      nt_error(t, 7035, "TerminateProcess", "", errno);
      result = 0;
    }
    footprint(ss, 141);
    if (result == 1 && !ended_within(ss.proc.handle, kKillWaitMs)) {
      message(5320);
      about_slot(ss);
      result = 0;
    }
  }
  if (result == 1) mark_stopped(ss);
  footprint(ss, 142);
  cs_pevent_reset(ss.end);  // a set the process did not consume
  if (result == 0) {
    footprint(ss, 145);
    mark_path_failed(e);
  }
  return result;
}

int restart_process(Server& s, Session& ss, PATH_ENTRY* e, Trace& t) {
  footprint(ss, 146);
  if (get_i32_locked(ss, kq::slot::procexist) == 1) {
    t.detail("process already active");
    return 1;
  }
  const std::int32_t restarts = get_i32_locked(ss, kq::slot::restarts);
  bool ok = false;
  if (restarts >= s.cfg.restart_limit) {
    t.detail("restart process past limit %d %d", restarts, s.cfg.restart_limit);
  } else {
    footprint(ss, 147);
    ok = create_process(s, ss);
    if (ok) {
      std::lock_guard<vsbase::FutexLock> g(ss.lock);
      put_i32(ss.slot, kq::slot::restarts, restarts + 1);
      put_i32(ss.slot, kq::slot::restart_time, now_seconds());
      put_i32(ss.slot, kq::slot::status, kq::kFree);
      clear_user(ss.slot);
      put_i32(ss.slot, kq::slot::cmdprocessed, 0);
      kq::put_i16(ss.slot, kq::slot::function, -1);
      kq::put_i16(ss.slot, kq::slot::retcode, -1);
      put_i32(ss.slot, kq::slot::requestlength, 0);
      put_i32(ss.slot, kq::slot::responselength, 0);
    }
    if (ok) message_i(5331, ss.index);
    if (!ok) message_i(5321, errno);
  }
  if (ok) return 1;
  footprint(ss, 149);
  mark_path_failed(e);
  t.detail("process not restarted");
  message_i(5322, ss.index);
  about_slot(ss);
  return 0;
}

std::int32_t start_server(Server& s, std::uint8_t* flags, PATH_ENTRY* e) {
  InitTraceFile tf(e, flags, false);
  Trace t(e, flags, "Murmex Server start");
  s.args = process_args(flags, s.cfg);
  const std::uint32_t size = static_cast<std::uint32_t>(s.nsessions) * kq::kSlotSize;
  if (s.nsessions <= 0 || cs_shmem_create_plain(&s.mem, kq::kSlotMemory, size) != CS_RC_OK) {
    nt_error(t, 7501, "CreateFileMapping",
             std::string("name=") + kq::kSlotMemory + " size=" + std::to_string(size), errno);
    t.result(-1);
    return -1;
  }
  std::memset(s.mem, 0, size);
  // Every slot has its session; after the first error the rest stay as
  // they were never set up.
  for (std::int32_t i = 0; i < s.nsessions; ++i) {
    auto ss = std::make_unique<Session>();
    ss->index = i;
    ss->slot = static_cast<std::uint8_t*>(s.mem) + static_cast<std::size_t>(i) * kq::kSlotSize;
    s.sessions.push_back(std::move(ss));
  }
  std::int32_t rc = 0;
  for (std::int32_t i = 0; i < s.nsessions && rc == 0; ++i) {
    Session& ss = *s.sessions[static_cast<std::size_t>(i)];
    put_i32(ss.slot, kq::slot::sessionnum, i);
    rc = create_events(ss, t);
    setup_slot(s, ss);
    if (rc == 0 && !create_process(s, ss)) {
      nt_error(t, 7020, "CreateProcess",
               "exe " + s.cfg.program + ", p=" + s.args + " s=" + std::to_string(i), errno);
      put_i32(ss.slot, kq::slot::status, kq::kStopped);
      message_i(5334, i);
      rc = -1;
    }
  }
  s.running.store(true);
  if (rc == 0) {
    ::usleep(static_cast<useconds_t>(vsbase::scaled_ms(kStartSettleMs) * 1000));
    for (auto& ss : s.sessions) {
      if (!process_ended(*ss)) continue;
      mark_stopped(*ss);
      message_i(5334, ss->index);
    }
  }
  t.result(rc);
  return rc;
}

void term_server(Server& s, std::uint8_t* flags, PATH_ENTRY* e) {
  Trace t(e, flags, "Murmex Server term");
  s.running.store(false);
  // Every process ends through its end event (killed past the grace), so
  // the last holder of each name is this process and removes it.
  for (auto& ss : s.sessions)
    if (ss->have_proc.load()) cs_pevent_set(ss->end);
  for (auto& ss : s.sessions) {
    if (!ss->have_proc.load()) continue;
    if (!ended_within(ss->proc.handle, kKillWaitMs))
      syscall(SYS_pidfd_send_signal, static_cast<int>(ss->proc.handle), SIGKILL, nullptr, 0);
    ended_within(ss->proc.handle, kKillWaitMs);
    mark_stopped(*ss);
  }
  for (auto& ss : s.sessions) close_session(*ss);
  s.sessions.clear();
  if (s.mem != nullptr) cs_shmem_detach(s.mem);
  s.mem = nullptr;
}

}  // namespace speechmg
