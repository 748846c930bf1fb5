// The speech server bound in-process through the node's plug-in binder,
// with the scripted support process (kqscript) as its program: a path
// entry of its own, GS records built and answered in place, the slots
// reachable through the shared memory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gsrec.h"
#include "kqslot.h"
#include "locsrv.h"
#include "lsentries.h"
#include "modbind.h"
#include "pathent.h"
#include "sysk_sem.h"
#include "testenv.h"

namespace kqplug {

using lsentries::Entries;
using lsentries::kEntries;

// The engine's home with its defaults file, and the scripts' directory.
inline void engine_home() {
  vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  ::mkdir("kqt", 0700);
  ::mkdir("kqt/cfg", 0700);
  vstest::write_file("kqt/cfg/kqtdefaults", "defaults\n");
  ::setenv("KQT_HOME", (vstest::work_dir() + "/kqt").c_str(), 1);
  ::setenv("KQSCRIPT_DIR", vstest::work_dir().c_str(), 1);
}

struct Answer {
  int16_t rc = 0;
  uint16_t len = 0;
  std::vector<uint8_t> data;
};

class Plug {
 public:
  explicit Plug(const std::string& cfg = "TYPE=PROCESS EXE=kqscript;\n")
      : plugin_("SPEECHMG", kEntries) {
    std::memset(&entry_, 0, sizeof entry_);
    std::memcpy(entry_.name, "KQSERVER", 8);
    entry_.buffer_size = kq::kMaxData + GS_HDR_SIZE + 16;
    entry_.state = PE_STATE_BUSY;
    if (!cfg.empty()) vstest::write_file("VSKQ.CFG", cfg);
    engine_home();
  }
  ~Plug() {
    if (started_) (*plugin_).term(flags_, &entry_);
  }
  bool loaded() const { return static_cast<bool>(plugin_); }
  const Entries& operator*() const { return *plugin_; }
  int32_t init(int32_t quantity, const char* parm = nullptr) {
    return (*plugin_).init(quantity, flags_, parm, &entry_);
  }
  int32_t start() {
    started_ = true;
    return (*plugin_).start(flags_, &entry_);
  }
  // init and start with n sessions; the slots then reachable and each
  // session's process started.
  bool up(int32_t n);
  int32_t term() {
    started_ = false;
    if (mem_ != nullptr) cs_shmem_detach(mem_);
    mem_ = nullptr;
    return (*plugin_).term(flags_, &entry_);
  }
  uint8_t* slot(int i) { return static_cast<uint8_t*>(mem_) + i * kq::kSlotSize; }
  int32_t i32(int i, uint32_t off) { return kq::get_i32(slot(i), off); }
  PATH_ENTRY& entry() { return entry_; }
  uint8_t* flags() { return flags_; }

  // One request of session i: the record's data length may be given
  // apart from the data (a longer announced length).
  Answer ask(int i, int16_t function, const std::vector<uint8_t>& data, uint16_t max_reply = 16384,
             int32_t announced = -1) {
    std::vector<uint8_t> rec(GS_HDR_SIZE + 70000, 0);
    auto* h = reinterpret_cast<GS_HDR*>(rec.data());
    h->sFunc = function;
    h->usDataLen =
        static_cast<uint16_t>(announced >= 0 ? announced : static_cast<int32_t>(data.size()));
    h->usMaxReply = max_reply;
    if (!data.empty()) std::memcpy(rec.data() + GS_HDR_SIZE, data.data(), data.size());
    (*plugin_).server(h, i, flags_, &entry_);
    Answer a;
    a.rc = h->sFunc;
    a.len = h->usMaxReply;
    a.data.assign(rec.data() + GS_HDR_SIZE, rec.data() + GS_HDR_SIZE + a.len);
    EXPECT_EQ(std::string(h->achServer, 8), "KQSERVER");
    return a;
  }

 private:
  vs::Plugin<Entries> plugin_;
  PATH_ENTRY entry_;
  uint8_t flags_[10] = {};
  void* mem_ = nullptr;
  bool started_ = false;
};

// The lines the scripted process of session i wrote into one of its files.
inline std::vector<std::string> lines(int i, const char* suffix) {
  char n[32];
  std::snprintf(n, sizeof n, "kq%03d.%s", i, suffix);
  std::vector<std::string> out;
  std::string all = vstest::read_file(n);
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    out.push_back(all.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

inline void script(const std::string& text) { vstest::write_file("script", text); }

// Waits until the process of session i has started n times (its start
// line written): a request sent while it still starts on a loaded machine
// could outlast the scaled answer time.
inline bool started(int i, size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (lines(i, "start").size() < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline bool Plug::up(int32_t n) {
  std::vector<size_t> before;
  for (int i = 0; i < n; ++i) before.push_back(lines(i, "start").size());
  if (init(n) != 0 || start() != 0) return false;
  for (int i = 0; i < n; ++i)
    if (!started(i, before[static_cast<size_t>(i)] + 1)) return false;
  return cs_shmem_attach_plain(&mem_, kq::kSlotMemory) == CS_RC_OK;
}

inline std::vector<uint8_t> init_session(const std::string& applic) {
  std::vector<uint8_t> r(kq::kInitSessionReq.size);
  kq::RecordWriter w(r.data(), kq::kInitSessionReq);
  w.text(kq::kInitSessionReq["applic"], std::string_view(applic));
  return r;
}

}  // namespace kqplug
