// A Telephony Server host for tests: fills the global data, calls
// initialise with its initialiser block, starts and stops the loaded
// modules, and speaks for its sessions to their control instances with
// element streams (built and decoded with the element-stream library).
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "in_child.h"
#include "lctl.h"
#include "modbind.h"
#include "phboot.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phss.h"
#include "phsubr.h"
#include "tagsrv.h"
#include "testenv.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "tstsub.h"

namespace boothost {

// The longest a test waits for an answer: past it the answer counts as
// missing (the waits end on the answer itself).
constexpr int32_t kAnswerWait = 60000;

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes bytes_of(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A request stream: TSD_REQ with the function, then the elements.
inline Bytes request(uint16_t function, const std::vector<std::pair<uint16_t, Bytes>>& elements) {
  HTLDS h = nullptr;
  EXPECT_EQ(TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE), TLDS_OK);
  EXPECT_EQ(TLDS_Append(nullptr, h, TSD_REQ, 2, &function), TLDS_OK);
  for (const auto& [type, data] : elements)
    EXPECT_EQ(TLDS_Append(nullptr, h, type, static_cast<uint16_t>(data.size()), data.data()),
              TLDS_OK);
  uint16_t len = 0;
  void* buf = nullptr;
  TLDS_Close(nullptr, h, &len, &buf);
  Bytes out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  TLDS_Free(nullptr, buf);
  return out;
}

// A decoded reply: its TSD_RET and the elements behind it.
struct Reply {
  int rc = -1;  // of the wait for it
  TSD_RET_DATA ret{};
  std::vector<std::pair<uint16_t, Bytes>> elements;

  const Bytes* find(uint16_t type) const {
    for (const auto& e : elements)
      if (e.first == type) return &e.second;
    return nullptr;
  }
  template <typename T>
  T get(uint16_t type) const {
    T v{};
    if (const Bytes* b = find(type); b != nullptr && b->size() >= sizeof v)
      std::memcpy(&v, b->data(), sizeof v);
    return v;
  }
};

inline Reply decode(const uint8_t* data, uint16_t len) {
  Reply r;
  HTLDS h = nullptr;
  EXPECT_EQ(TLDS_Open(nullptr, &h, len, const_cast<uint8_t*>(data), TLDS_READ), TLDS_OK);
  uint16_t mode = TLDS_FIRST;
  for (;;) {
    uint16_t type = 0, elen = 0;
    void* p = nullptr;
    const int16_t rc = TLDS_Find(nullptr, h, 0, mode, &type, &elen, &p);
    if (rc != TLDS_OK) {
      EXPECT_EQ(rc, TLDS_RC_END);
      break;
    }
    const auto* b = static_cast<const uint8_t*>(p);
    if (mode == TLDS_FIRST) {
      EXPECT_EQ(type, TSD_RET);
      EXPECT_EQ(elen, sizeof(TSD_RET_DATA));
      std::memcpy(&r.ret, b, std::min<size_t>(elen, sizeof r.ret));
    } else {
      r.elements.emplace_back(type, Bytes(b, b + elen));
    }
    mode = TLDS_NEXT;
  }
  TLDS_Close(nullptr, h, nullptr, nullptr);
  return r;
}

// Internal-error lines of the process.
inline std::mutex g_log_lock;
inline std::vector<std::string>& g_log = *new std::vector<std::string>;
inline void log_hook(PIB*, int, const char* text) {
  std::lock_guard<std::mutex> l(g_log_lock);
  g_log.emplace_back(text);
}
inline std::vector<std::string> log_lines() {
  std::lock_guard<std::mutex> l(g_log_lock);
  return g_log;
}

// The threads of this process. The first thread a process starts may bring
// threads of the sanitizer's runtime with it: settle() starts and joins one
// first, so a count taken after it holds only the process's own threads.
inline void settle() {
  std::thread([] {}).join();
}
inline int threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Waits until the process has no more than `count` threads (an ended
// thread leaves the task list once the kernel has reaped it).
inline bool threads_down_to(int count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
  while (threads() > count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The test sub-server plug-ins' own entries.
struct TstEntries {
  TST_EVENTS_FN events;
  TST_WAIT_FN wait;
  TST_RELEASE_FN release;
};
inline constexpr std::array kTstEntries{vs::entry<&TstEntries::events>("TST_Events"),
                                        vs::entry<&TstEntries::wait>("TST_Wait"),
                                        vs::entry<&TstEntries::release>("TST_Release")};

class Tst {
 public:
  explicit Tst(const char* module) : p_(module, kTstEntries) {}
  explicit operator bool() const { return static_cast<bool>(p_); }
  // The events' texts (and their times).
  std::vector<std::string> events(std::vector<long long>* stamps = nullptr) const {
    std::vector<char> buf(1 << 16);
    p_->events(buf.data(), static_cast<uint32_t>(buf.size()));
    std::vector<std::string> out;
    std::string all(buf.data());
    for (size_t at = 0, e; (e = all.find('\n', at)) != std::string::npos; at = e + 1) {
      const std::string line = all.substr(at, e - at);
      const size_t tab = line.find('\t');
      out.push_back(line.substr(0, tab));
      if (stamps != nullptr) stamps->push_back(std::atoll(line.c_str() + tab + 1));
    }
    return out;
  }
  // Waits until an event starting with `prefix` is noted (an instance notes
  // a signal on its own thread, possibly after the control sub-server has
  // answered); false when none comes.
  bool noted(const std::string& prefix) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
    do {
      for (const auto& e : events())
        if (e.rfind(prefix, 0) == 0) return true;
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  // The time of the first event of that text, -1 when there is none.
  long long stamp(const std::string& text) const {
    std::vector<long long> stamps;
    const auto all = events(&stamps);
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == text) return stamps[i];
    return -1;
  }
  uint32_t count() const { return p_->events(nullptr, 0); }
  // Waits for `n` events more than `since`; the events after `since`.
  std::vector<std::string> wait(uint32_t since, uint32_t n) const {
    p_->wait(since + n, kAnswerWait);
    std::vector<std::string> all = events();
    return std::vector<std::string>(all.begin() + std::min<size_t>(since, all.size()), all.end());
  }
  void release() const { p_->release(); }

 private:
  vs::Plugin<TstEntries> p_;
};

class Host {
 public:
  Host(uint16_t sessions, uint16_t lines, const char* cfg) {
    usNumSessions = sessions;
    usInstalledLines = lines;
    usInstalledNIFs = lines;
    std::snprintf(pszCfgFile, sizeof pszCfgFile, "%s", cfg);
    std::snprintf(pszTSName, sizeof pszTSName, "TESTTS");
    std::snprintf(pszMsgLang, sizeof pszMsgLang, "E");
    std::snprintf(pszZOZNode, sizeof pszZOZNode, "NODE1");
    std::snprintf(pszZOZNetwork, sizeof pszZOZNetwork, "NET1");
    phsubr_set_log_hook(log_hook);
    std::memset(&init_, 0, sizeof init_);
    init_.sSession = -1;
    init_.sComp = COMP_SESSIONS;
    init_.sInst = static_cast<int16_t>(sessions);  // the host's own (management) queue
    tr_trace_init(&init_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int32_t boot() { return initialise(&init_); }
  PIB* init() { return &init_; }

  // TS_Start of every module, in the order of the DLL table.
  void start() {
    for (TS_DLLREC* r : modules()) {
      if (r->pfnStart != nullptr) {
        EXPECT_EQ(r->pfnStart(&init_), 0);
      }
    }
  }
  // TS_Stop and TS_EndTrace of every module, last first.
  void stop() {
    auto all = modules();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)->pfnStop != nullptr) (*it)->pfnStop(&init_);
      if ((*it)->pfnEndTrace != nullptr) (*it)->pfnEndTrace(&init_);
    }
  }
  std::vector<TS_DLLREC*> modules() {
    std::vector<TS_DLLREC*> out;
    int16_t n = 0;
    if (hntDLL == nullptr || NT_Size(nullptr, hntDLL, &n) != 0) return out;
    for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
      void* d = nullptr;
      if (NT_GetData(nullptr, hntDLL, i, nullptr, &d) == 0)
        out.push_back(static_cast<TS_DLLREC*>(d));
    }
    return out;
  }

  // The session's block: component 0, instance and session s.
  PIB* session(int16_t s) {
    std::lock_guard<std::mutex> l(lock_);
    for (PIB& p : sessions_)
      if (p.sInst == s) return &p;
    PIB& p = sessions_.emplace_back();
    std::memset(&p, 0, sizeof p);
    p.sSession = s;
    p.sComp = COMP_SESSIONS;
    p.sInst = s;
    return &p;
  }

  // A request of session s (or of the block `from`) to control instance s,
  // and its reply.
  Reply ask(int16_t s, const Bytes& stream, PIB* from = nullptr) {
    PIB* me = from != nullptr ? from : session(s);
    const uint32_t cs = MSG_ADDR(COMP_CS, s);
    Reply r;
    r.rc = TSMsgPut(cs, me, MSG_PRIORITY_MED, static_cast<uint16_t>(stream.size()), stream.data());
    if (r.rc != MSG_OK) return r;
    std::vector<uint8_t> buf(65535);
    uint16_t len = 0;
    r.rc = TSMsgGetFrom(me, cs, buf.data(), static_cast<uint16_t>(buf.size()), kAnswerWait, &len);
    if (r.rc != MSG_OK) return r;
    Reply d = decode(buf.data(), len);
    d.rc = MSG_OK;
    return d;
  }

  // Attach of a device; requirement elements may follow.
  Reply attach(int16_t s, int16_t device, std::vector<std::pair<uint16_t, Bytes>> more = {},
               int16_t period = 1) {
    const CSD_ATCHCMD_DATA cmd{device, period, 1, 1};
    more.insert(more.begin(), {CSD_ATCHCMD, bytes_of(cmd)});
    return ask(s, request(CSF_ATTACH, more));
  }
  Reply detach(int16_t s, int16_t device, int16_t inst = -1) {
    const CSD_DETACHCMD_DATA cmd{device, inst};
    return ask(s, request(CSF_DETACH, {{CSD_DETACHCMD, bytes_of(cmd)}}));
  }

 private:
  PIB init_;
  std::mutex lock_;
  std::deque<PIB> sessions_;
};

// A text file of the output directory's fixtures copied here.
inline void fixture(const std::string& name) {
  std::filesystem::copy_file(std::filesystem::path(VS_BOOT_FIXTURES) / name, name,
                             std::filesystem::copy_options::overwrite_existing);
}

// Text written to a memory stream by `f`.
template <typename F>
std::string written(F f) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* file = open_memstream(&buf, &len);
  f(file);
  std::fclose(file);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The message catalogue beside the test.
inline void catalogue() {
  std::filesystem::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL",
                             std::filesystem::copy_options::overwrite_existing);
}

using vstest::in_child;

inline std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : out) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (ch != '\r') {
      line += ch;
    }
  }
  return lines;
}

// Operator messages written while `f` runs.
inline std::vector<std::string> messages(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return lines_of(testing::internal::GetCapturedStdout());
}

// Whether `want` appears in `got` in this order (other lines between).
inline bool in_order(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const auto& w : want) {
    while (at < got.size() && got[at] != w) ++at;
    if (at == got.size()) return false;
    ++at;
  }
  return true;
}

inline std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

}  // namespace boothost
