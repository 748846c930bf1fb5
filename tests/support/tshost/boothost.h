// A Telephony Server host for tests: fills the global data, calls
// initialise with its initialiser block, starts and stops the loaded
// modules, and speaks for its sessions to their control instances with
// element streams (built and decoded with the element-stream library).
#pragma once

#include <gtest/gtest.h>

#include <array>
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
#include <utility>
#include <vector>

#include "in_child.h"
#include "lctl.h"
#include "memstream.h"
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
Bytes request(uint16_t function, const std::vector<std::pair<uint16_t, Bytes>>& elements);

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

Reply decode(const uint8_t* data, uint16_t len);

// Internal-error lines of the process (the host sets the hook).
void log_hook(PIB*, int, const char* text);
std::vector<std::string> log_lines();

// The threads of this process. The first thread a process starts may bring
// threads of the sanitizer's runtime with it: settle() starts and joins one
// first, so a count taken after it holds only the process's own threads.
void settle();
int threads();
// Waits until the process has no more than `count` threads (an ended
// thread leaves the task list once the kernel has reaped it).
bool threads_down_to(int count);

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
  std::vector<std::string> events(std::vector<long long>* stamps = nullptr) const;
  // Waits until an event starting with `prefix` is noted (an instance notes
  // a signal on its own thread, possibly after the control sub-server has
  // answered); false when none comes.
  bool noted(const std::string& prefix) const;
  // Whether an event of that text came after the first `since`; with
  // `wait`, waits for one (false when none comes).
  bool noted_after(uint32_t since, const std::string& text, bool wait) const;
  // The time of the first event of that text, -1 when there is none.
  long long stamp(const std::string& text) const;
  uint32_t count() const { return p_->events(nullptr, 0); }
  // Waits for `n` events more than `since`; the events after `since`.
  std::vector<std::string> wait(uint32_t since, uint32_t n) const;
  void release() const { p_->release(); }

 private:
  vs::Plugin<TstEntries> p_;
};

class Host {
 public:
  Host(uint16_t sessions, uint16_t lines, const char* cfg);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int32_t boot();
  PIB* init() { return &init_; }

  // TS_Start of every module, in the order of the DLL table.
  void start();
  // TS_Stop and TS_EndTrace of every module, last first.
  void stop();
  std::vector<TS_DLLREC*> modules();

  // The session's block: component 0, instance and session s.
  PIB* session(int16_t s);

  // A request of session s (or of the block `from`) to control instance s,
  // and its reply.
  Reply ask(int16_t s, const Bytes& stream, PIB* from = nullptr);

  // Attach of a device; requirement elements may follow.
  Reply attach(int16_t s, int16_t device, std::vector<std::pair<uint16_t, Bytes>> more = {},
               int16_t period = 1);
  Reply detach(int16_t s, int16_t device, int16_t inst = -1);

 private:
  PIB init_;
  std::mutex lock_;
  std::deque<PIB> sessions_;
};

// Boots `host` once the process's threads are settled and starts its
// modules when the boot succeeded: the boot's result. The operator
// messages of the boot go to `said` when given.
int32_t boot_and_start(Host& host, std::vector<std::string>* said = nullptr);

// A text file of the host's fixtures copied here.
void fixture(const std::string& name);

using vstest::written;

// The message catalogue beside the test.
void catalogue();

using vstest::in_child;

std::vector<std::string> lines_of(const std::string& out);

// Operator messages written while `f` runs.
std::vector<std::string> messages(const std::function<void()>& f);

// Whether `want` appears in `got` in this order (other lines between).
bool in_order(const std::vector<std::string>& got, const std::vector<std::string>& want);

std::string join(const std::vector<std::string>& v);

}  // namespace boothost
