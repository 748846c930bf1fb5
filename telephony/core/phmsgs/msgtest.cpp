// The message-system test harness: the driver and the responder run one
// script toward each other on their instance threads, exchange messages of
// known contents through every put and get, check the results against the
// script and report to their output files, traces and standard output.
#include "msgtest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "msgscript.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_file.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "tsdefs.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"
#include "vsbase/relaxed.h"

namespace {

using namespace msgscript;

constexpr int kSignals = 5;
constexpr int kVars = 5;
constexpr int kPatterns = 5;
constexpr uint32_t kPatternWords = 8192;
constexpr uint32_t kPatternBytes = kPatternWords * 4;
constexpr int32_t kDriverWait = 75;

// What both parties share: their synchronisation and stop flags (set and
// consumed as automatic-reset events are) and the five signal events.
// Lives until both parties have ended.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  bool sync[2] = {};
  bool stop[2] = {};
  CS_HANDLE sig[kSignals] = {};
  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    for (CS_HANDLE h : sig)
      if (h != nullptr) cs_eventsem_close(h);
  }
};

// Tests whose responder has not yet taken its start data: a responder
// finds its test by the number in the start data, never by an address.
struct Registry {
  std::mutex m;
  uint64_t next = 1;
  std::map<uint64_t, std::shared_ptr<Shared>> pending;
};
Registry& registry() {
  static vsbase::Forever<Registry> r;
  return *r;
}

// Responder start data (the message TSID_TESTRESPONDER; never leaves the
// process): script name, the test's number, flags.
#pragma pack(push, 1)
struct StartData {
  char script[MSGTEST_NAME_LEN];
  uint64_t test;
  uint32_t flags;
};
#pragma pack(pop)
static_assert(sizeof(StartData) == MSGTEST_START_SIZE, "start data");

// Pattern n of an instance: word i = comp << 24 | inst << 16 | n << 8 | i.
// Built on first use and kept for the process, so a located message left in
// a queue never points at freed memory.
struct Patterns {
  std::mutex m;
  std::map<uint64_t, std::unique_ptr<uint32_t[]>> areas;
};
Patterns& patterns() {
  static vsbase::Forever<Patterns> p;
  return *p;
}
const uint32_t* pattern(int16_t comp, int16_t inst, int n) {
  Patterns& p = patterns();
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint16_t>(comp)) << 32) |
                       (static_cast<uint64_t>(static_cast<uint16_t>(inst)) << 8) |
                       static_cast<uint64_t>(n);
  std::lock_guard<std::mutex> l(p.m);
  auto& a = p.areas[key];
  if (!a) {
    a = std::make_unique<uint32_t[]>(kPatternWords);
    for (uint32_t i = 0; i < kPatternWords; ++i)
      a[i] = (static_cast<uint32_t>(static_cast<uint8_t>(comp)) << 24) |
             (static_cast<uint32_t>(static_cast<uint8_t>(inst)) << 16) |
             (static_cast<uint32_t>(n) << 8) | (i & 0xFFu);
  }
  return a.get();
}

// A script name: 1 to 39 letters, digits and "_-$#@.", not led by "."; so
// no path, no "..", nothing outside the test directory.
bool script_name_ok(const char* name, size_t room) {
  const size_t n = strnlen(name, room);
  if (n == 0 || n >= room || name[0] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::strchr("_-$#@.", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

// The script's text from the test directory; false when it cannot be had.
bool load_script(const char* name, std::string* text) {
  if (!script_name_ok(name, MSGTEST_NAME_LEN)) return false;
  vsbase::UniqueFd dir(vsbase::os::open(MSGTEST_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  vsbase::UniqueFd fd(
      vsbase::os::openat(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || vsbase::os::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxText)
    return false;
  text->resize(static_cast<size_t>(st.st_size));
  const ssize_t n = vsbase::read_full(fd.get(), text->data(), text->size());
  if (n < 0) return false;
  text->resize(static_cast<size_t>(n));
  return true;
}

std::string now_text() {
  CS_LOCALTIME t{};
  cs_getlocaltime(&t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.hundredths);
  return buf;
}

void trace(PIB* pib, int type, const char* format, ...) __attribute__((format(printf, 3, 4)));
void trace(PIB* pib, int type, const char* format, ...) {
  if (pib == nullptr || pib_trace_mode(pib) == 0 || pib_trace_state(pib) != TRC_ACTIVE) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ts_comp_tr(pib, type, 0, text, 0);
}

// One party's run of the script.
class Party {
 public:
  Party(PIB* pib, char me, uint32_t other, std::shared_ptr<Shared> sh, const char* script,
        uint32_t flags)
      : pib_(pib),
        me_(me),
        idx_(me == 'D' ? 0 : 1),
        other_(other),
        sh_(std::move(sh)),
        script_name_(script),
        flags_(flags),
        verbosity_(MSGTEST_VERBOSITY(flags)) {}

  void run();

 private:
  void out(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool open_output(const char* heading);
  void error() { ++errors_; }
  bool param(const Step& s, int i, int64_t lo, int64_t hi, int32_t* v);
  void check_rc(const Step& s, int rc);
  void check(const Step& s, int i, const char* what, int64_t got);
  void received(const Step& s, int rc, const void* data, uint16_t len, uint32_t sender,
                void* handle, const std::vector<int32_t>& sigs, int32_t index);
  bool signals(const Step& s, int from, std::vector<int32_t>* numbers,
               std::vector<CS_HANDLE>* handles);
  bool other_stopped();
  void sync();
  void dump();
  void list();
  // Runs step `pc`; false when it failed. `next` and `end` steer the run.
  bool exec(const Step& s, int* next, bool* end);

  PIB* pib_;
  char me_;
  int idx_;
  uint32_t other_;
  std::shared_ptr<Shared> sh_;
  std::string script_name_;
  uint32_t flags_;
  uint32_t verbosity_;
  FILE* file_ = nullptr;
  bool trapped_ = false;
  int errors_ = 0;
  int step_ = 0;
  Script script_;
  int32_t vars_[kVars] = {};
  void* located_ = nullptr;
};

void Party::out(const char* format, ...) {
  if (file_ == nullptr || trapped_) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(file_, format, ap);
  va_end(ap);
}

bool Party::open_output(const char* heading) {
  if (file_ != nullptr) return true;
  char name[32];
  std::snprintf(name, sizeof name, "mt%02d%04d.out", pib_->sComp, pib_->sInst);
  const int fd =
      vsbase::os::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    vsbase::os::close(fd);
    return false;
  }
  if (heading != nullptr) out("\n%sMessage dump - script %s\n", now_text().c_str(), heading);
  return true;
}

bool Party::param(const Step& s, int i, int64_t lo, int64_t hi, int32_t* v) {
  if (!s.has_p[i] || s.p[i] < lo || s.p[i] > hi) {
    out("SCRIPT PARAMETER ERROR - step %d, action %s, parameter %d\n", step_, action_name(s.action),
        i + 1);
    error();
    return false;
  }
  *v = s.p[i];
  return true;
}

void Party::check_rc(const Step& s, int rc) {
  if (s.has_rc) {
    if (rc == s.rc) {
      if (verbosity_ >= 4) out("[%d] message rc %d (checked OK)\n", step_, rc);
    } else {
      out("[%d] message rc %d (FAILED CHECK expected %d )\n", step_, rc, s.rc);
      error();
    }
  } else if (verbosity_ >= 4) {
    out("[%d] message rc %d (not checked)\n", step_, rc);
  }
}

void Party::check(const Step& s, int i, const char* what, int64_t got) {
  if (!s.has_r[i]) return;
  if (got == s.r[i]) {
    if (verbosity_ >= 12) out("result %s OK\n", what);
  } else {
    out("result %s FAILED CHECK expected %d got %" PRId64 "\n", what, s.r[i], got);
    error();
  }
}

void Party::received(const Step& s, int rc, const void* data, uint16_t len, uint32_t sender,
                     void* handle, const std::vector<int32_t>& sigs, int32_t index) {
  if (rc == MSG_GET_SIGNAL) {
    if (index < 0 || static_cast<size_t>(index) >= sigs.size()) {
      out("[%d] signal index out of range\n", step_);
      error();
      return;
    }
    // The wait took the signal, as an automatic-reset event's does.
    cs_eventsem_reset(sh_->sig[sigs[index] - 1]);
    check(s, 0, "signal number", sigs[index]);
    return;
  }
  if (rc != MSG_OK && rc != MSG_TRUNCATE) return;
  if (verbosity_ >= 8)
    out("[%d] msg from %d:%d length %u address %p handle %p\n", step_, MSG_ADDR_COMP(sender),
        MSG_ADDR_INST(sender), len, data, handle);
  check(s, 0, "msg length", len);
  if (s.has_r[1]) {
    if (s.r[1] < 1 || s.r[1] > kPatterns || data == nullptr) {
      out("result msg pattern FAILED CHECK expected %d got %d\n", s.r[1], 0);
      error();
    } else {
      const uint32_t* want = pattern(MSG_ADDR_COMP(sender), MSG_ADDR_INST(sender), s.r[1]);
      const auto* got = static_cast<const uint8_t*>(data);
      bool ok = true;
      for (uint32_t w = 0; w < len / 4u && w < kPatternWords; ++w) {
        uint32_t v;
        std::memcpy(&v, got + 4u * w, 4);
        if (v != want[w]) {
          out("[%d] msg word %u FAILED CHECK expected %08X got %08X\n", step_, w, want[w], v);
          error();
          ok = false;
          break;
        }
      }
      if (ok && verbosity_ >= 12) out("msg word OK\n");
    }
  }
  check(s, 2, "msg id", pib_->ulMsgId);
}

bool Party::signals(const Step& s, int from, std::vector<int32_t>* numbers,
                    std::vector<CS_HANDLE>* handles) {
  for (int i = from; i < kParams && s.has_p[i]; ++i) {
    int32_t n = 0;
    if (!param(s, i, 1, kSignals, &n)) return false;
    numbers->push_back(n);
    handles->push_back(sh_->sig[n - 1]);
  }
  return true;
}

bool Party::other_stopped() {
  std::lock_guard<std::mutex> l(sh_->m);
  return sh_->stop[1 - idx_];
}

void Party::sync() {
  Shared& s = *sh_;
  std::unique_lock<std::mutex> l(s.m);
  s.sync[idx_] = true;
  s.cv.notify_all();
  s.cv.wait(l, [&] { return s.sync[1 - idx_] || s.stop[1 - idx_]; });
  s.sync[1 - idx_] = false;
}

void Party::dump() {
  if (!open_output(script_name_.c_str())) return;
  out("[%d] Dump of Message System Data\n\n", step_);
  if (!trapped_) {
    std::fflush(file_);
    TSMsgDump(file_);
    std::fflush(file_);
  }
}

void Party::list() {
  out("\nTest Control Buffer at %p\n", static_cast<void*>(&script_));
  out("STEP WHO   ACTION         P1      P2      P3      P4      P5  EXP-RC      R1      R2      "
      "R3      R4      R5\n");
  auto num = [](bool has, int32_t v) {
    char b[16];
    if (has)
      std::snprintf(b, sizeof b, "%7d", v);
    else
      std::snprintf(b, sizeof b, "%7s", "-");
    return std::string(b);
  };
  for (size_t i = 0; i < script_.steps.size(); ++i) {
    const Step& s = script_.steps[i];
    char act[16];
    std::snprintf(act, sizeof act, "%-11s", action_name(s.action));
    out("%4zu  %c  %s %s %s %s %s %s %s %s %s %s %s %s\n", i, s.party, act,
        num(s.has_p[0], s.p[0]).c_str(), num(s.has_p[1], s.p[1]).c_str(),
        num(s.has_p[2], s.p[2]).c_str(), num(s.has_p[3], s.p[3]).c_str(),
        num(s.has_p[4], s.p[4]).c_str(), num(s.has_rc, s.rc).c_str(),
        num(s.has_r[0], s.r[0]).c_str(), num(s.has_r[1], s.r[1]).c_str(),
        num(s.has_r[2], s.r[2]).c_str(), num(s.has_r[3], s.r[3]).c_str(),
        num(s.has_r[4], s.r[4]).c_str());
  }
  for (int l = 1; l <= kMaxLabels; ++l)
    if (script_.labels[l] >= 0) out("  label %3d = step %d\n", l, script_.labels[l]);
  out("  number steps = %zu; onerror = %d\n\n", script_.steps.size(), script_.onerror);
}

bool Party::exec(const Step& s, int* next, bool* end) {
  const int before = errors_;
  int32_t a = 0, b = 0, c = 0;
  switch (s.action) {
    case kPutMov:
    case kPutLoc: {
      if (!param(s, 0, 1, kPatterns, &a) || !param(s, 1, 0, kPatternBytes, &b) ||
          !param(s, 2, INT16_MIN, INT16_MAX, &c))
        break;
      auto* data = const_cast<uint32_t*>(pattern(pib_->sComp, pib_->sInst, a));
      const int rc = s.action == kPutMov ? TSMsgPut(other_, pib_, static_cast<int16_t>(c),
                                                    static_cast<uint16_t>(b), data)
                                         : TSMsgPutLoc(other_, pib_, static_cast<int16_t>(c),
                                                       static_cast<uint16_t>(b), data, nullptr);
      check_rc(s, rc);
      break;
    }
    case kGetMov:
    case kGetMovFrom:
    case kGetMovFromL:
    case kGetMovSig: {
      if (!param(s, 0, -1, INT32_MAX, &a) || !param(s, 1, 0, UINT16_MAX, &b)) break;
      std::vector<int32_t> nums;
      std::vector<CS_HANDLE> hs;
      uint32_t from = other_;
      if (s.action == kGetMovFrom) {
        if (!param(s, 2, 0, INT16_MAX, &c)) break;
        from = MSG_ADDR(c, c);
      }
      if (s.action == kGetMovSig && !signals(s, 2, &nums, &hs)) break;
      std::vector<uint8_t> buf(static_cast<size_t>(b) + 1);
      uint32_t sender = 0;
      uint16_t len = 0;
      int32_t index = -1;
      int rc;
      if (s.action == kGetMov) {
        rc = TSMsgGet(pib_, buf.data(), static_cast<uint16_t>(b), a, &sender, &len);
      } else if (s.action == kGetMovSig) {
        rc = TSMsgGetWithSignal(pib_, buf.data(), static_cast<uint16_t>(b), a, &sender, &len,
                                static_cast<int32_t>(hs.size()), hs.data(), &index);
      } else {
        rc = TSMsgGetFrom(pib_, from, buf.data(), static_cast<uint16_t>(b), a, &len);
        sender = from;
      }
      check_rc(s, rc);
      received(s, rc, buf.data(), std::min<uint16_t>(len, static_cast<uint16_t>(b)), sender,
               nullptr, nums, index);
      break;
    }
    case kGetLoc:
    case kGetLocSig: {
      if (!param(s, 0, -1, INT32_MAX, &a)) break;
      std::vector<int32_t> nums;
      std::vector<CS_HANDLE> hs;
      if (s.action == kGetLocSig && !signals(s, 1, &nums, &hs)) break;
      void* addr = nullptr;
      void* handle = nullptr;
      uint16_t len = 0;
      uint32_t sender = 0;
      int32_t index = -1;
      const int rc = s.action == kGetLoc ? TSMsgGetLoc(pib_, a, &addr, &len, &sender, &handle)
                                         : TSMsgGetLocWithSignal(
                                               pib_, a, &addr, &len, &sender, &handle,
                                               static_cast<int32_t>(hs.size()), hs.data(), &index);
      if (handle != nullptr) located_ = handle;
      check_rc(s, rc);
      received(s, rc, addr, len, sender, handle, nums, index);
      break;
    }
    case kGetLocDisp: {
      const int rc = TSMsgGetLocDisp(pib_, &located_);
      located_ = nullptr;
      check_rc(s, rc);
      break;
    }
    case kPause:
      if (param(s, 0, 0, 600000, &a)) cs_thread_sleep(static_cast<uint32_t>(a));
      break;
    case kClearQ:
      break;
    case kClearSig:
    case kSetSig: {
      if (!param(s, 0, 1, kSignals, &a)) break;
      const CS_RC rc = s.action == kSetSig ? cs_eventsem_post(sh_->sig[a - 1])
                                           : cs_eventsem_reset(sh_->sig[a - 1]);
      if (rc != CS_RC_OK) {
        out("SYSTEM ERROR - step %d, action %s, call %s, rc %d, last error %d\n", step_,
            action_name(s.action), s.action == kSetSig ? "SetEvent" : "ResetEvent",
            static_cast<int>(rc), static_cast<int>(rc));
        error();
      }
      break;
    }
    case kExit:
      *end = true;
      break;
    case kLoop:
      if (param(s, 0, 1, kMaxLabels, &a)) {
        if (script_.labels[a] < 0) {
          out("SCRIPT PARAMETER ERROR - step %d, action %s, parameter %d\n", step_,
              action_name(s.action), 1);
          error();
          break;
        }
        *next = script_.labels[a];
      }
      break;
    case kOnError:
      if (param(s, 0, kEnd, kIgnoreDump, &a)) {
        if (a != kEnd && a != kTrap && a != kIgnore && a != kEndDump && a != kIgnoreDump) {
          out("SCRIPT PARAMETER ERROR - step %d, action %s, parameter %d\n", step_,
              action_name(s.action), 1);
          error();
        } else {
          script_.onerror = a;
        }
      }
      break;
    case kSetId:
      if (param(s, 0, INT32_MIN, UINT32_MAX, &a)) pib_->ulMsgId = static_cast<uint32_t>(a);
      break;
    case kSetVar:
      if (param(s, 0, 1, kVars, &a) && param(s, 1, INT32_MIN, INT32_MAX, &b)) vars_[a - 1] = b;
      break;
    case kTestVar:
      if (param(s, 0, 1, kVars, &a) && param(s, 1, 1, kMaxLabels, &b)) {
        if (script_.labels[b] < 0) {
          out("SCRIPT PARAMETER ERROR - step %d, action %s, parameter %d\n", step_,
              action_name(s.action), 2);
          error();
          break;
        }
        const int32_t prev = vars_[a - 1];
        vars_[a - 1] = prev - 1;
        if (prev != 1) *next = script_.labels[b];
      }
      break;
    case kSync:
      sync();
      break;
    case kDump:
      dump();
      break;
  }
  return errors_ == before;
}

void Party::run() {
  TRACESW saved;
  pib_get_trace_sw(pib_, &saved);
  const int saved_mem = (vsbase::load_relaxed(pib_->Trace.lFlags) & TRC_FLAG_INMEM) != 0 ? 1 : 0;
  if ((flags_ & MSGTEST_F_TRACE) != 0) {
    TRACESW t = saved;
    t.bMode = 1;
    for (int i = 0; i < 3; ++i) t.abSw[i] = TRSW_ON;
    tr_change_sw(pib_, &t, (flags_ & MSGTEST_F_TRACEMEM) != 0 ? 1 : 0);
  }
  CS_HANDLE* h = sh_->sig;
  if ((flags_ & MSGTEST_F_FILE) != 0 && open_output(nullptr))
    out("\n%sStart of message test - script %s, party %c, to %d:%d handles %p %p %p %p %p\n",
        now_text().c_str(), script_name_.c_str(), me_, MSG_ADDR_COMP(other_), MSG_ADDR_INST(other_),
        h[0], h[1], h[2], h[3], h[4]);
  trace(pib_, TRT_EVENT, "Messaging test - script %s, party %c, to %d:%d handles %p %p %p %p %p",
        script_name_.c_str(), me_, MSG_ADDR_COMP(other_), MSG_ADDR_INST(other_), h[0], h[1], h[2],
        h[3], h[4]);

  std::string text, failure;
  bool ok;
  if (!load_script(script_name_.c_str(), &text)) {
    failure = "Unable to open " + script_name_;
    ok = false;
  } else {
    ok = read(text.data(), text.size(), script_name_.c_str(), &script_, &failure);
  }
  if (!ok) {
    out("%s\n", failure.c_str());
    trace(pib_, TRT_ERROR, "%s", failure.c_str());
    error();
  } else {
    if (verbosity_ >= 12) list();
    out("Starting Test\n");
    const int n = static_cast<int>(script_.steps.size());
    for (int pc = 0; pc < n;) {
      if (other_stopped()) {
        out("Test completing - other party stopped\n");
        break;
      }
      const Step& s = script_.steps[pc];
      step_ = pc;
      int next = pc + 1;
      if (s.party != 'A' && s.party != me_) {
        pc = next;
        continue;
      }
      if (verbosity_ >= 12) out("[%d] %c %s\n", pc, s.party, action_name(s.action));
      bool end = false;
      if (!exec(s, &next, &end)) {
        const int32_t on = script_.onerror;
        if (on == kEndDump || on == kIgnoreDump) dump();
        if (on == kTrap) {
          out("\n!!!!! TRAPPING ON ERROR !!!!!\n");
          if (file_ != nullptr) std::fclose(file_);
          file_ = nullptr;
          trapped_ = true;
          trace(pib_, TRT_ERROR, "!!!!! TRAPPING ON ERROR !!!!!");
          break;
        }
        if (on == kEnd || on == kEndDump) break;
      }
      if (end) break;
      pc = next;
    }
  }
  if (located_ != nullptr) TSMsgGetLocDisp(pib_, &located_);
  {
    std::lock_guard<std::mutex> l(sh_->m);
    sh_->stop[idx_] = true;
    sh_->cv.notify_all();
  }
  out("Test complete; number errors = %d\n\n", errors_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if ((flags_ & MSGTEST_F_TRACE) != 0) tr_change_sw(pib_, &saved, saved_mem);
  std::printf("Message test by %d:%d complete- Number errors = %d\n", pib_->sComp, pib_->sInst,
              errors_);
  std::fflush(stdout);
}

}  // namespace

extern "C" {

int TSMsg_Test_Init(PIB* pib, uint32_t, HTLDS request, HTLDS, int16_t* funrc, int32_t* aux) {
  void* data = nullptr;
  uint16_t type = 0, len = 0;
  if (TLDS_Find(pib, request, TSID_TESTDRIVER, TLDS_FIRST, &type, &len, &data) != TLDS_OK ||
      len < sizeof(MSGTEST_CMD)) {
    *funrc = -4;
    trace(pib, TRT_ERROR, "TSMsg_Test_Driver no cmd TLD");
    return 0;
  }
  MSGTEST_CMD cmd;
  std::memcpy(&cmd, data, sizeof cmd);
  if (!script_name_ok(cmd.szScript, sizeof cmd.szScript)) {
    *funrc = -5;
    *aux = TSID_TESTDRIVER;
    return 0;
  }
  if (cmd.ulDriver == cmd.ulResponder) {
    *funrc = -5;
    *aux = TSID_TESTRESPONDER;
    return 0;
  }
  trace(pib, TRT_EVENT, "tell driver end to start - comp %d", MSG_ADDR_COMP(cmd.ulDriver));
  trace(pib, TRT_EVENT, "tell driver end to start - instance %d", MSG_ADDR_INST(cmd.ulDriver));
  uint8_t msg[TLDS_ELEMENT_HEAD + sizeof cmd];
  const uint16_t head[2] = {TSID_TESTDRIVER, static_cast<uint16_t>(sizeof cmd)};
  std::memcpy(msg, head, sizeof head);
  std::memcpy(msg + TLDS_ELEMENT_HEAD, &cmd, sizeof cmd);
  const int rc = TSMsgPut(cmd.ulDriver, pib, MSG_PRIORITY_HIGH, sizeof msg, msg);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "TSMsg_Test_Init send msg to driver %d:%d rc %d",
                 MSG_ADDR_COMP(cmd.ulDriver), MSG_ADDR_INST(cmd.ulDriver), rc);
    *funrc = -3;
    *aux = rc;
    return 0;
  }
  return 1;
}

void TSMsg_Test_Driver(PIB* pib, uint32_t sender, const void* command) {
  // Only a component's own instance starts a driver, never a session.
  if (command == nullptr || MSG_ADDR_COMP(sender) == COMP_SESSIONS) return;
  MSGTEST_CMD cmd;
  std::memcpy(&cmd, command, sizeof cmd);
  cmd.szScript[sizeof cmd.szScript - 1] = '\0';
  auto sh = std::make_shared<Shared>();
  for (int i = 0; i < kSignals; ++i) {
    const int rc = ts_eventsem_create(pib, &sh->sig[i], 1, "msgtest signal");
    if (rc != 0) {
      sh->sig[i] = nullptr;
      ts_loginterr(pib, 1, "TSMsg_Test_Driver create event [%d] error %d", i, rc);
    }
  }
  uint64_t test = 0;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.m);
    test = r.next++;
    r.pending[test] = sh;
  }
  StartData sd{};
  std::memcpy(sd.script, cmd.szScript, sizeof sd.script);
  sd.test = test;
  sd.flags = cmd.ulFlags;
  uint8_t msg[TLDS_ELEMENT_HEAD + sizeof sd];
  const uint16_t head[2] = {TSID_TESTRESPONDER, static_cast<uint16_t>(sizeof sd)};
  std::memcpy(msg, head, sizeof head);
  std::memcpy(msg + TLDS_ELEMENT_HEAD, &sd, sizeof sd);
  const int rc = TSMsgPut(cmd.ulResponder, pib, MSG_PRIORITY_HIGH, sizeof msg, msg);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "TSMsg_Test_Driver send msg to responder %d:%d rc %d",
                 MSG_ADDR_COMP(cmd.ulResponder), MSG_ADDR_INST(cmd.ulResponder), rc);
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.m);
    r.pending.erase(test);
  }
  cs_thread_sleep(kDriverWait);
  trace(pib, TRT_EVENT, "start test");
  Party(pib, 'D', cmd.ulResponder, std::move(sh), cmd.szScript, cmd.ulFlags).run();
}

int TSMsg_Test_Responder(PIB* pib, uint32_t sender, const void* start) {
  if (start == nullptr || MSG_ADDR_COMP(sender) == COMP_SESSIONS) return 0;
  StartData sd;
  std::memcpy(&sd, start, sizeof sd);
  sd.script[sizeof sd.script - 1] = '\0';
  std::shared_ptr<Shared> sh;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.m);
    auto it = r.pending.find(sd.test);
    if (it == r.pending.end()) return 0;
    sh = std::move(it->second);
    r.pending.erase(it);
  }
  Party(pib, 'R', sender, std::move(sh), sd.script, sd.flags).run();
  return 0;
}

}  // extern "C"
