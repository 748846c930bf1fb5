// Executor process control: the table lock, starting and stopping one
// executor or all, the checks of the monitor thread, the end line with
// the restart rule, the synchronised start and the start delay.
#include <signal.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "apm.h"
#include "msgcat.h"
#include "sesmon.h"
#include "sysk_sem.h"
#include "vsbase/futex.h"
#include "vsreg.h"

namespace sesmon {
namespace {

// Posts a polled field of the block and wakes the executor that waits for
// it, which sleeps on the aligned 32-bit word that holds the field.
void post_and_wake(SESSBLK* b, std::size_t at, std::int16_t v) {
  sessblk_post16(b, at, v);
  vsbase::futex::wake(reinterpret_cast<char*>(b) + (at & ~std::size_t{3}), INT_MAX,
                      vsbase::FutexScope::shared);
}

constexpr std::int32_t kLockWaitMs = 20000;
constexpr std::int32_t kStopTurns = 10;
constexpr std::int32_t kStopAllKillTurn = 12;

bool runaway_trace() {
  const char* v = std::getenv("SESSMON_RUNAWAY");
  return v != nullptr && v[0] == 'Y';
}

std::string program_of(const Monitor& m, const SESSBLK* b) {
  return b->program[0] != '\0' ? std::string(b->program) : m.default_program;
}

// The argument buffer of an executor: the program (quoted when it holds a
// blank), a NUL, "SESSION_MONITOR" and the block's name.
std::string arguments(const std::string& path, const SESSBLK* b) {
  std::string a = path.find_first_of(" \t") != std::string::npos ? "\"" + path + "\"" : path;
  a += '\0';
  a += "SESSION_MONITOR ";
  a += b->block_name;
  a += '\0';
  return a;
}

// Starts the process; 0 and its record, or the CS code.
CS_RC create_exec(const Monitor& m, const SESSBLK* b, CS_PROCESS* p) {
  const std::string path = full_path(program_of(m, b), m.inst_dir);
  const std::string args = arguments(path, b);
  CS_RC rc =
      cs_process_create(path.c_str(), args.c_str(), CS_PROCESS_ASYNC | CS_PROCESS_NO_INHERIT, p);
  if (rc != CS_RC_OK) return rc;
  uint32_t pid = 0;
  rc = cs_process_query(*p, &pid);
  if (rc != CS_RC_OK) {
    cs_process_kill(*p);
    cs_process_close(*p);
  }
  return rc;
}

void clear_status_area(SESSBLK* b) {
  std::memset(reinterpret_cast<char*>(b) + SESSBLK_VOICE_SERVER, 0, SESSBLK_STATUS_AREA_LEN);
}

// The executor's end: SIGKILL to its group (the break of turn 6 having
// been ignored). Under the table lock, while the process is ours.
void kill_hard(Monitor& m, Session& s) {
  table_lock(m);
  uint32_t running = 0;
  if (sessblk_get32(s.b, SESSBLK_PID) != 0 && cs_process_child_query(s.proc, &running) == 0 &&
      running != 0)
    ::kill(-static_cast<pid_t>(s.proc.pid), SIGKILL);
  table_unlock(m);
}

void kill_turn(Monitor& m, Session& s, bool first) {
  if (runaway_trace()) std::printf("KillProcess\n");
  if (!first) {
    kill_hard(m, s);
    return;
  }
  table_lock(m);
  if (sessblk_get32(s.b, SESSBLK_PID) != 0) cs_process_kill(s.proc);
  table_unlock(m);
  message_s(kMsgWaiting, s.b->session_name);
}

// The end line's text by end_reason; the step it shows.
std::string end_text(Monitor& m, Session& s, std::int32_t* step) {
  SESSBLK* b = s.b;
  const char* zl = std::getenv("ZOZ_LANGUAGE");
  const char* lang = zl != nullptr ? zl : "";
  const std::int32_t type = MSG_TO_BUFFER + (m.prefix ? MSG_PREFIX : 0);
  char text[MSG_FORMATTED_MAX + 64] = {};
  const std::int16_t reason = sessblk_get16(b, SESSBLK_END_REASON);
  if (reason == 1) {
    rur_com_msg(0, kMsgStopped, type, text, nullptr, nullptr, lang);
  } else if (reason == 2) {
    rur_com_msg(0, kMsgQuiesced, type, text, nullptr, nullptr, lang);
    *step = 0;
    sessblk_put16(b, SESSBLK_END_REASON, 1);
  } else if (reason == 0) {
    rur_com_msg(0, kMsgEnded, type, text, nullptr, nullptr, lang);
  } else if (reason < 0) {
    const std::string program = program_of(m, b);
    const std::int32_t code = -reason;
    rur_com_msg(0, kMsgStartFailed, type, text, program.c_str(), &code, lang);
    sessblk_put16(b, SESSBLK_END_REASON, 1);
  }
  return text;
}

std::string time_stamp() {
  char out[SESSBLK_LOG_LINE_LEN] = {};
  apm_stamp(out, sizeof out);
  return out;
}

// Sessions of the monitor one by one; stops at once while terminating,
// unless it is the final pass.
template <typename Fn>
void each(Monitor& m, bool final_pass, Fn fn) {
  for (auto& s : m.sessions) {
    if (m.terminating && !final_pass) return;
    fn(*s);
  }
}

}  // namespace

void table_lock(Monitor& m) {
  if (m.mutex == nullptr) return;
  for (;;) {
    const CS_RC rc = cs_mutexsem_request(m.mutex, kLockWaitMs);
    if (rc == CS_RC_OK || rc == CS_RC_OWNER_DIED) return;
    cs_mutexsem_release(m.mutex);
  }
}

void table_unlock(Monitor& m) {
  if (m.mutex != nullptr) cs_mutexsem_release(m.mutex);
}

bool stopped(const SESSBLK* b) { return sessblk_poll16(b, SESSBLK_STATUS) == SESSBLK_STOPPED; }
bool stopping(const SESSBLK* b) {
  return stopped(b) || sessblk_poll16(b, SESSBLK_STOP_REQUEST) == 1;
}
bool starting(const SESSBLK* b) {
  return !stopping(b) && sessblk_poll16(b, SESSBLK_STATUS) == SESSBLK_STARTING;
}

void start_exec(Monitor& m, Session& s, bool locked, bool keep, bool sync) {
  if (!locked) table_lock(m);
  SESSBLK* b = s.b;
  if (stopped(b)) {
    proc_stopped(m, s);
    sessblk_put32(b, SESSBLK_PID, 0);
    sessblk_post16(b, SESSBLK_STATUS, SESSBLK_STARTING);
    sessblk_post16(b, SESSBLK_QUIESCE, 0);
    sessblk_post16(b, SESSBLK_STOP_REQUEST, 0);
    sessblk_put32(b, SESSBLK_STOP_TIME, 0);
    s.stop_ms = 0;
    if (!keep) sessblk_put16(b, SESSBLK_RESTART_COUNT, 0);
    sessblk_post16(b, SESSBLK_SYNC_HOLD, sync ? 1 : 0);
    clear_status_area(b);
    sessblk_put16(b, SESSBLK_SAVED_STEP, 0);
    sessblk_put32(b, SESSBLK_CHANGED, wall_now());
    CS_PROCESS p{};
    const CS_RC rc = create_exec(m, b, &p);
    if (rc == CS_RC_OK) {
      s.proc = p;
      sessblk_put16(b, SESSBLK_END_REASON, 0);
      SESSBLK_PROC rec{{'C', 'S', 'P', 'R'}, p.pid, 0, 0};
      std::memcpy(reinterpret_cast<char*>(b) + SESSBLK_PROCESS, &rec, sizeof rec);
      sessblk_put32(b, SESSBLK_PID, static_cast<std::int32_t>(p.pid));
      sessblk_put32(b, SESSBLK_CHANGED, wall_now());
      message_s(kMsgExecStarted, b->session_name);
    } else {
      sessblk_post16(b, SESSBLK_STATUS, SESSBLK_STOPPED);
      sessblk_put16(b, SESSBLK_END_REASON,
                    static_cast<std::int16_t>(-static_cast<std::int32_t>(rc)));
      sessblk_put32(b, SESSBLK_CHANGED, wall_now());
      message_si(kMsgExecFailed, b->session_name, static_cast<std::int32_t>(rc));
      log_stop(m, s, "");
      // The code stays for the operator once its line is logged.
      sessblk_put16(b, SESSBLK_END_REASON,
                    static_cast<std::int16_t>(-static_cast<std::int32_t>(rc)));
    }
  }
  if (!locked) table_unlock(m);
}

void stop_exec(Monitor& m, Session& s, bool locked, bool wait) {
  SESSBLK* b = s.b;
  if (!stopping(b)) {
    if (!locked) table_lock(m);
    post_and_wake(b, SESSBLK_STOP_REQUEST, 1);
    sessblk_put32(b, SESSBLK_STOP_TIME, wall_now());
    s.stop_ms = now_ms();
    sessblk_post16(b, SESSBLK_QUIESCE, 0);
    sessblk_put16(b, SESSBLK_END_REASON, 1);
    post_and_wake(b, SESSBLK_SYNC_HOLD, 0);
    sessblk_put32(b, SESSBLK_CHANGED, wall_now());
    if (!locked) table_unlock(m);
  }
  if (!wait || locked) return;
  std::int32_t kills = 0;
  bool first = true;
  for (std::int32_t turn = 1; turn <= kStopTurns; ++turn) {
    // A turn ends early once the executor has told its stop.
    nap_until(kTurnMs, [b] { return stopped(b); });
    // A process gone counts as stopped (a killed one never reports it), and
    // so does a block without a process of ours.
    table_lock(m);
    proc_running(m, s);
    if (sessblk_get32(b, SESSBLK_PID) == 0) sessblk_post16(b, SESSBLK_STATUS, SESSBLK_STOPPED);
    table_unlock(m);
    if (stopped(b)) return;
    if (kills > 4 && sessblk_get32(b, SESSBLK_PID) != 0) {
      kill_turn(m, s, first);
      first = false;
      kills = 3;
    } else {
      ++kills;
    }
  }
}

void start_all(Monitor& m) {
  if (m.java) start_java_apps(m);
  table_lock(m);
  const bool sync = m.sessions.size() >= 2;
  for (auto& s : m.sessions) {
    start_exec(m, *s, true, false, sync);
    nap(m.start_delay);
  }
  table_unlock(m);
}

void stop_all(Monitor& m) {
  if (m.java) {
    stop_java_apps(m);
    stop_java_host(m);
  }
  table_lock(m);
  for (auto& s : m.sessions)
    if (!stopping(s->b)) stop_exec(m, *s, true, false);
  table_unlock(m);
  // A turn ends early once every executor has told its stop.
  auto all_stopped = [&m] {
    for (auto& s : m.sessions)
      if (!stopped(s->b)) return false;
    return true;
  };
  for (std::int32_t turn = 0;; ++turn) {
    nap_until(kTurnMs, all_stopped);
    bool left = false;
    for (auto& s : m.sessions) {
      if (!stopped(s->b)) {
        if (turn == 0 || turn == 5 || turn == 10) message_s(kMsgWaiting, s->b->session_name);
        if (turn >= kStopAllKillTurn)
          stop_exec(m, *s, false, true);
        else
          left = true;
      } else {
        table_lock(m);
        proc_stopped(m, *s);
        table_unlock(m);
      }
    }
    if (!left) break;
  }
}

void proc_running(Monitor&, Session& s) {
  if (sessblk_get32(s.b, SESSBLK_PID) == 0 || stopped(s.b)) return;
  uint32_t running = 1;
  if (cs_process_child_query(s.proc, &running) == CS_RC_OK && running == 0) {
    sessblk_post16(s.b, SESSBLK_STATUS, SESSBLK_STOPPED);
    sessblk_put32(s.b, SESSBLK_CHANGED, wall_now());
  }
}

void proc_runaway(Monitor& m, Session& s) {
  if (!stopping(s.b) || stopped(s.b)) return;
  const bool trace = runaway_trace();
  if (trace) std::printf("%s: Runaway check in progress\n", s.b->session_name);
  const std::int64_t since = s.stop_ms;
  if (since == 0 || now_ms() - since <= kRunawayMs) return;
  if (!stopping(s.b) || stopped(s.b)) return;
  if (trace) std::printf("Runaway stop required\n");
  stop_exec(m, s, false, true);
}

void proc_stopped(Monitor& m, Session& s) {
  SESSBLK* b = s.b;
  if (sessblk_get32(b, SESSBLK_PID) == 0 || !stopped(b)) return;
  cs_process_close(s.proc);
  s.proc = CS_PROCESS{};
  sessblk_put32(b, SESSBLK_PID, 0);
  sessblk_post16(b, SESSBLK_QUIESCE, 0);
  post_and_wake(b, SESSBLK_SYNC_HOLD, 0);
  std::memset(b->voice_server, 0, sizeof b->voice_server);
  std::memset(b->voice_line, 0, sizeof b->voice_line);
  const std::string application(b->application, strnlen(b->application, 5));
  std::memset(b->application, 0, sizeof b->application);
  sessblk_put16(b, SESSBLK_EXEC_STATE, SESSBLK_EXEC_NONE);
  sessblk_put32(b, SESSBLK_CHANGED, wall_now());
  message_s(kMsgExecEnded, b->session_name);
  log_stop(m, s, application);
}

void log_stop(Monitor& m, Session& s, const std::string& application) {
  SESSBLK* b = s.b;
  std::int32_t step = sessblk_get16(b, SESSBLK_SAVED_STEP);
  // An application that ends on its own while the node stops ends with the
  // node (its requests are refused): the stop ended it, it is not restarted.
  if (sessblk_get16(b, SESSBLK_END_REASON) == 0 && apm_node_ending() != 0)
    sessblk_put16(b, SESSBLK_END_REASON, 1);
  const bool ended = sessblk_get16(b, SESSBLK_END_REASON) == 0;
  const std::string text = end_text(m, s, &step);
  if (text.empty()) return;
  char line[SESSBLK_LOG_LINE_LEN + 64];
  if (step >= 1)
    std::snprintf(line, sizeof line, "%s %-5s(%04d) %s\n", time_stamp().c_str(),
                  application.c_str(), step, text.c_str());
  else
    std::snprintf(line, sizeof line, "%s             %s\n", time_stamp().c_str(), text.c_str());
  apm_ring_append(b, line);
  if (!ended) return;
  do_alert(b->session_name, 0xB000, 0x1001, 0x3100, kMsgEndedAlert, b->session_name);
  const std::int16_t restarts = sessblk_get16(b, SESSBLK_RESTARTS);
  if (step != 0 || restarts == 0) return;
  const auto count = static_cast<std::int16_t>(sessblk_get16(b, SESSBLK_RESTART_COUNT) + 1);
  sessblk_put16(b, SESSBLK_RESTART_COUNT, count);
  if (count < restarts) start_exec(m, s, true, true, false);
}

std::int32_t sync_mode_status(Monitor& m) {
  table_lock(m);
  std::int32_t held = 0, waiting = 0;
  for (auto& s : m.sessions) {
    if (sessblk_poll16(s->b, SESSBLK_SYNC_HOLD) != 1) continue;
    ++held;
    if (starting(s->b)) ++waiting;
  }
  table_unlock(m);
  return held == 0 ? 0 : waiting > 0 ? 1 : 2;
}

void clear_sync(Monitor& m) {
  table_lock(m);
  for (auto& s : m.sessions) post_and_wake(s->b, SESSBLK_SYNC_HOLD, 0);
  table_unlock(m);
}

std::int32_t start_delay(std::int32_t nstarts) {
  if (const char* v = std::getenv("SESMON_DELAY")) {
    const auto ms = static_cast<std::int32_t>(std::strtol(v, nullptr, 10));
    if (ms != 0) message_i(kMsgDelaySet, ms);
    return ms;
  }
  if (nstarts <= 60) return 0;
  char value[64] = {};
  long mhz = 0;
  if (vsreg_read(VSREG_ENV_KEY, "NUMBER_OF_PROCESSORS", value, sizeof value) == VSREG_OK) {
    const long n = std::strtol(value, nullptr, 10);
    for (long i = 0; i < n && i < 4096; ++i) {
      const std::string key = VSREG_CPU_KEY + std::to_string(i);
      if (vsreg_read(key.c_str(), "~MHz", value, sizeof value) == VSREG_OK)
        mhz += std::strtol(value, nullptr, 10);
    }
  }
  const std::int32_t ms = mhz > 600 ? 0 : mhz > 450 ? 75 : 150;
  if (ms != 0) message_i(kMsgDelay, ms);
  return ms;
}

}  // namespace sesmon
