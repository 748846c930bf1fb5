// A small Telephony Server test host: sets the global counts, builds the
// queue tables and hands out instance blocks that live as long as the
// process (as the host's blocks do).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memstream.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phmsgs_tables.h"
#include "phsubr.h"
#include "testenv.h"
#include "trckit.h"

namespace tshost {

inline std::mutex g_lock;
// Blocks live for the process, like the host's: never destroyed.
inline std::deque<PIB>& g_pibs = *new std::deque<PIB>;
inline std::vector<std::string> g_log;  // internal-error lines

inline void log_hook(PIB*, int, const char* text) {
  std::lock_guard<std::mutex> l(g_lock);
  g_log.emplace_back(text);
}

inline std::vector<std::string> log_lines() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_log;
}

inline bool logged(const std::string& text) {
  for (const auto& l : log_lines())
    if (l == text) return true;
  return false;
}

inline PIB* pib(int16_t comp, int16_t inst, int16_t session = -1) {
  std::lock_guard<std::mutex> l(g_lock);
  PIB& p = g_pibs.emplace_back();
  std::memset(&p, 0, sizeof p);
  p.sSession = session;
  p.sComp = comp;
  p.sInst = inst;
  return &p;
}

// The queue tables of earlier starts. The host builds its tables once and
// they live for the process; a later start here builds new ones and keeps
// the earlier (a thread of an earlier case may still hold their queues).
inline std::vector<void*>& g_old_tables = *new std::vector<void*>;

// Sessions n and lines L: ausCompInstances as the initialiser sets them.
inline PIB* start(uint16_t sessions, uint16_t lines) {
  {
    std::lock_guard<std::mutex> l(g_lock);
    for (int c = 0; c < TS_NUM_COMPS; ++c)
      if (phmsgs::QueueTable* old = phmsgs::queue_table(c)) g_old_tables.push_back(old);
  }
  usNumSessions = sessions;
  usInstalledLines = lines;
  for (auto& c : ausCompInstances) c = lines;
  ausCompInstances[COMP_SESSIONS] = static_cast<uint16_t>(sessions + 1);
  ausCompInstances[COMP_CS] = sessions;
  ausCompInstances[COMP_TRD] = 1;
  ausCompInstances[COMP_SS] = 1;
  ausCompInstances[COMP_IV] = sessions;
  phsubr_set_log_hook(log_hook);
  PIB* host = pib(COMP_SESSIONS, 0);
  EXPECT_EQ(TSMsgInitBSS(host), 0);
  EXPECT_EQ(TSMsgInitDSS(host), 0);
  return host;
}

inline std::string dump() { return vstest::written(TSMsgDump); }

// The status line of a queue in the dump, split into its words.
inline std::vector<std::string> status(int comp, int inst) {
  const std::string d = dump();
  size_t at = d.find("Message Queue Status");
  char key[16];
  std::snprintf(key, sizeof key, "\n%2d:%03d ", comp, inst);
  at = d.find(key, at);
  if (at == std::string::npos) return {};
  std::istringstream line(d.substr(at + 1, d.find('\n', at + 1) - at - 1));
  std::vector<std::string> w;
  for (std::string s; line >> s;) w.push_back(s);
  return w;
}

// One statistics row (send or receive) of a queue, as numbers.
inline std::vector<long> stats(int comp, int inst, bool receive) {
  const std::string d = dump();
  size_t at = d.find(receive ? "Statistics for Receive" : "Statistics for Send");
  char key[16];
  std::snprintf(key, sizeof key, "\n%2d:%03d ", comp, inst);
  at = d.find(key, at);
  if (at == std::string::npos) return {};
  std::istringstream line(d.substr(at + 8, d.find('\n', at + 1) - at - 8));
  std::vector<long> v;
  for (long n; line >> n;) v.push_back(n);
  return v;
}

enum SendStat {
  SENT,
  PUT_TRUNC,
  PUT_MOVE,
  PUT_LOCATE,
  PUT_QUEUED,
  PMOV_GETL,
  PUT_OFLOW,
  PUT_ERROR
};
enum RecvStat {
  GET_TRIES,
  GET_LOCATE,
  GET_MOVE,
  TRUNCATE,
  WAIT_RECD,
  TIMEOUT,
  REQUEUED,
  SIGNAL,
  QUEUE_FULL,
  SMALL_ADD,
  MED_ADD,
  LARGE_ADD,
  SLOT_ADD
};

// Waits until the queue's owner waits in the given state ("MOV*" ...).
inline bool await_state(int comp, int inst, const char* state) {
  for (int i = 0; i < 20000; ++i) {
    auto w = status(comp, inst);
    if (w.size() > 1 && w[1] == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

using vstest::read_file;

}  // namespace tshost
