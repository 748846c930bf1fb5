// The session monitor bound in-process through the node's plug-in binder:
// a path entry of its own, its configuration written into the test's
// directory, the sessions' blocks reachable by session name, and the test
// executor (sesfake) as the sessions' program.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "locsrv.h"
#include "lsentries.h"
#include "modbind.h"
#include "nmresp.h"
#include "pathent.h"
#include "sessblk.h"
#include "sysk_sem.h"
#include "testenv.h"

namespace sesplug {

using lsentries::Entries;
using lsentries::kEntries;

// The test executor's full path without its directory's dots: the sessions
// name it by its path.
inline std::string fake() { return vstest::bin("sesfake"); }

// A configuration: the default program and one statement per session.
inline std::string config(const std::vector<std::string>& sessions,
                          const std::string& program = fake()) {
  std::string c = "* sessions of the test\nTYPE=EXECUTOR_PROGRAM PATH=\"" + program + "\";\n";
  for (const std::string& s : sessions) c += "TYPE=EXECUTOR_START " + s + ";\n";
  return c;
}

// Polls `ok` until it holds, for at most a minute.
inline bool eventually(const std::function<bool()>& ok) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Lines of a file.
inline std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  const std::string all = vstest::read_file(path);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    out.push_back(all.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// A process that has ended (a zombie left to a reaper counts).
inline bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = vstest::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Attaches the block of a session, searching the block names in turn
// (null when there is none); detach it with cs_shmem_detach.
inline SESSBLK* find_block(const std::string& session) {
  for (int n = 0; n < 2000; ++n) {
    void* p = nullptr;
    const std::string name = "QX" + std::to_string(n) + ".MEC";
    if (cs_shmem_attach(&p, name.c_str(), 0) != CS_RC_OK) continue;
    auto* b = static_cast<SESSBLK*>(p);
    if (session == b->session_name) return b;
    cs_shmem_detach(p);
  }
  return nullptr;
}

// The lines of a block's log ring, oldest first.
inline std::vector<std::string> ring_of(const SESSBLK* b) {
  std::vector<std::string> out;
  const int16_t pos = sessblk_get16(b, SESSBLK_LOG_POS);
  const bool wrapped = sessblk_get16(b, SESSBLK_LOG_WRAPPED) == 1;
  for (int i = 0; i < (wrapped ? SESSBLK_LOG_LINES : pos); ++i)
    out.emplace_back(b->log_ring[wrapped ? (pos + i) % SESSBLK_LOG_LINES : i]);
  return out;
}

class Plug {
 public:
  Plug() : plugin_("SESMON", kEntries) {
    std::memset(&entry_, 0, sizeof entry_);
    std::memcpy(entry_.name, "SESMON  ", 8);
    entry_.state = PE_STATE_BUSY;
    vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  }
  ~Plug() {
    for (auto& [name, b] : blocks_) cs_shmem_detach(b);
    if (inited_) (*plugin_).term(flags_, &entry_);
  }
  bool loaded() const { return static_cast<bool>(plugin_); }
  const Entries& operator*() const { return *plugin_; }
  int32_t init(const std::string& cfg, const char* parm = nullptr) {
    if (!cfg.empty()) vstest::write_file(parm != nullptr ? parm : "SESMON.CFG", cfg);
    const int32_t rc = (*plugin_).init(1, flags_, parm, &entry_);
    inited_ = rc == 0;
    return rc;
  }
  int32_t start() { return (*plugin_).start(flags_, &entry_); }
  int32_t term() {
    for (auto& [name, b] : blocks_) cs_shmem_detach(b);
    blocks_.clear();
    inited_ = false;
    return (*plugin_).term(flags_, &entry_);
  }
  int32_t manage(int32_t function, int32_t first, int32_t item,
                 const std::vector<int>& selected = {}, const char* oper = "OPER") {
    MANAGE_REQ r{};
    r.function = function;
    std::strncpy(r.oper, oper, MR_OPER_LEN - 1);
    r.first = first;
    r.item = item;
    for (int i : selected) r.select[i - first] = 1;
    std::memset(resp_, 0, sizeof resp_);
    return (*plugin_).Manage(&r, resp_, flags_, &entry_);
  }
  void* resp() { return resp_; }

  // The block of a session, attached by its name's search (null when none).
  SESSBLK* block(const std::string& session) {
    auto it = blocks_.find(session);
    if (it != blocks_.end()) return it->second;
    SESSBLK* b = find_block(session);
    if (b != nullptr) blocks_[session] = b;
    return b;
  }
  int16_t get16(const std::string& s, size_t at) { return sessblk_poll16(block(s), at); }
  int32_t get32(const std::string& s, size_t at) { return sessblk_get32(block(s), at); }
  // The session's log ring, oldest first.
  std::vector<std::string> ring(const std::string& s) { return ring_of(block(s)); }
  PATH_ENTRY& entry() { return entry_; }

 private:
  vs::Plugin<Entries> plugin_;
  PATH_ENTRY entry_;
  uint8_t flags_[10] = {};
  bool inited_ = false;
  std::map<std::string, SESSBLK*> blocks_;
  alignas(8) uint8_t resp_[NMR_AREA_SIZE * 4] = {};
};

}  // namespace sesplug
