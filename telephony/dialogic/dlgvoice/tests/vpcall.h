// A voice instance on a call of the real line: a Telephony Server host with
// four ACUTRNK lines on the simulated trunk board's first E1 port beside
// the voice sub-server's four instances; session 0 attaches a line and a
// voice instance, and the far end of the line's trunk timeslot rings, is
// answered, sends digits and audio and clears.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "boothost.h"
#include "lineconf.h"
#include "linemsg.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "scramblefile.h"
#include "tsdefs.h"
#include "voxlib.h"
#include "voxsim.h"
#include "vpmsgs.h"
#include "vptest.h"

namespace vpcall {

using boothost::Bytes;
using boothost::Reply;

constexpr int16_t kSession = 0;
constexpr uint16_t kWaitForCall = 5;

// The trace of voice instance `inst`.
inline std::vector<std::string> trace_of(int16_t inst) {
  char name[16];
  std::snprintf(name, sizeof name, "TS06%04d.OUT", inst);
  return vptest::trace_lines(name);
}

// What the simulated board played on channel `chan`.
inline Bytes played(int chan) {
  Bytes out(1 << 16);
  out.resize(vsim_played(chan, out.data(), out.size()));
  return out;
}

// One element {type, data} from block `from` to `to`.
inline int put_element(PIB* from, uint32_t to, uint16_t type, const void* data, uint16_t len,
                       int16_t priority = MSG_PRIORITY_MED) {
  Bytes m(4 + len);
  std::memcpy(m.data(), &type, 2);
  std::memcpy(m.data() + 2, &len, 2);
  if (len != 0) std::memcpy(m.data() + 4, data, len);
  return TSMsgPut(to, from, priority, static_cast<uint16_t>(m.size()), m.data());
}

// The files of vptest::install with ACUTRNK as the line sub-server
// (`keys` replace the lines' parameters, `totals` are added to the
// installation's).
inline void install(const std::map<std::string, std::string>& keys = {},
                    const std::string& totals = "") {
  ASSERT_TRUE(vstest::scramble_file(lineconf::params(keys), "LINEDEF.DTA"));
  vptest::install("",
                  "TYPE=NIF\n  QUANTITY=4 DLL=ACUTRNK DEF_FILE=LINEDEF.DTA TRACE_INIT=1234567\n;\n",
                  totals);
}

// A booted and started server whose trunk ports run `sigsys`.
class Server {
 public:
  explicit Server(int sigsys = S_ETS300, const std::map<std::string, std::string>& keys = {},
                  const std::string& totals = "") {
    EXPECT_EQ(acusim_set_cards(1, 1, sigsys), 0);
    install(keys, totals);
    rc_ = vptest::boot(host_);
  }
  bool ok() const { return rc_ == 0; }
  boothost::Host& host() { return host_; }

  // Attaches a line to the session: its instance, its trunk timeslot and
  // its voice channel.
  int16_t attach_line(int16_t s = kSession) {
    const Reply r = host_.attach(s, COMP_NIF);
    EXPECT_EQ(r.ret.sFunRc, 0);
    const int16_t l = r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    if (s == kSession) {
      line = l;
      ts = lineconf::timeslot_of(l);
      chan = chandata(l).sChan;
    }
    return l;
  }
  // Attaches a voice instance (vptest::attach_voice).
  int16_t attach_voice(int16_t s = kSession, int16_t low = -1, int16_t high = -1) {
    const int16_t v = vptest::attach_voice(host_, req, s, low, high);
    if (s == kSession) vp = v;
    return v;
  }
  // The far end rings the session's line, which a wait for a call answers.
  void answer(const char* calling = "4000", const char* called = "2345") {
    ASSERT_EQ(acusim_wait_armed(0, ts, boothost::kAnswerWait), 0);
    const Bytes q = boothost::request(kWaitForCall, {{160, wait_call()}});
    PIB* s = host_.session(kSession);
    ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_NIF, line), s, MSG_PRIORITY_MED,
                       static_cast<uint16_t>(q.size()), q.data()),
              MSG_OK);
    ACUSIM_NUMBERS n{};
    std::snprintf(n.calling, sizeof n.calling, "%s", calling);
    std::snprintf(n.called, sizeof n.called, "%s", called);
    ASSERT_EQ(acusim_ring(0, ts, &n, 0), 0);
    Bytes rep(4096);
    uint16_t len = 0;
    ASSERT_EQ(TSMsgGetFrom(s, MSG_ADDR(COMP_NIF, line), rep.data(),
                           static_cast<uint16_t>(rep.size()), boothost::kAnswerWait, &len),
              MSG_OK);
    ASSERT_EQ(boothost::decode(rep.data(), len).ret.sFunRc, 0);
  }
  // A line and a voice instance attached to the session, and a call
  // answered.
  void call() {
    attach_line();
    attach_voice();
    answer();
  }

  // The caller's side of the call.
  long slot() const { return ACUSIM_SLOT(0, ts); }
  int digits(const char* d, unsigned gap_ms = 0) {
    return acusim_rx_digits(0, ts, d, DG_DTMF, 0, gap_ms);
  }
  int audio(const Bytes& b, int loop = 0) {
    return acusim_rx_bytes(0, ts, b.data(), b.size(), loop);
  }
  int clear(unsigned after_ms = 0) { return acusim_clear(slot(), LC_NORMAL, after_ms); }
  ACUSIM_CALL far_end() const {
    ACUSIM_CALL c{};
    EXPECT_EQ(acusim_call(slot(), &c), 0);
    return c;
  }

  // The hook state the line reports (44000): NIF_HOOK_ON or _OFF, -1 none.
  // The line serves it after every message queued for it before.
  int16_t hook(int16_t l) {
    const int16_t zero = 0;
    const Bytes rep = exchange(l, NIFID_HOOKSTATEREQ, &zero, sizeof zero);
    int16_t v = -1;
    if (rep.size() >= 6) std::memcpy(&v, rep.data() + 4, 2);
    return v;
  }
  // The host's hook request to the line manager (41200): its answer.
  int16_t manager_hook(int16_t l, uint16_t state) {
    const uint32_t manager = MSG_ADDR(COMP_NIF, usInstalledLines);
    const int16_t data[3] = {7, l, static_cast<int16_t>(state)};
    EXPECT_EQ(put(manager, NIFID_MGRHOOKREQ, data, sizeof data), MSG_OK);
    const Bytes rep = from(manager);
    int16_t v = -1;
    if (rep.size() == 8) std::memcpy(&v, rep.data() + 6, 2);
    return v;
  }
  // The line's trace (its statement traces every line as it is written).
  static std::vector<std::string> line_trace(int16_t l) {
    char name[16];
    std::snprintf(name, sizeof name, "TS05%04d.OUT", l);
    return vptest::trace_lines(name);
  }
  std::string dump() { return vptest::voice_dump(host_); }
  vptest::Requester& requester() { return req; }

  // The channel data record of a line.
  NIF_CHANDATA chandata(int16_t l) {
    NIF_CHANDATA c{};
    const int16_t zero = 0;
    const Bytes rep = exchange(l, NIFID_PEBDATAREQ, &zero, sizeof zero);
    EXPECT_EQ(rep.size(), 4u + NIF_CHANDATA_SIZE);
    if (rep.size() == 4u + NIF_CHANDATA_SIZE) std::memcpy(&c, rep.data() + 4, sizeof c);
    return c;
  }

  vptest::Requester req;
  int16_t line = -1, vp = -1;
  int ts = -1;
  int chan = -1;

 private:
  // One element from the requester's block to `to`.
  int put(uint32_t to, uint16_t type, const void* data, uint16_t len) {
    return put_element(req.pib(), to, type, data, len);
  }
  Bytes from(uint32_t sender) {
    Bytes b(4096);
    uint16_t len = 0;
    if (TSMsgGetFrom(req.pib(), sender, b.data(), static_cast<uint16_t>(b.size()),
                     boothost::kAnswerWait, &len) != MSG_OK)
      return {};
    b.resize(len);
    return b;
  }
  // An internal message to a line and its answer.
  Bytes exchange(int16_t l, uint16_t type, const void* data, uint16_t len) {
    EXPECT_EQ(put(MSG_ADDR(COMP_NIF, l), type, data, len), MSG_OK);
    return from(MSG_ADDR(COMP_NIF, l));
  }

  // Element 160: mode 1, a minute, one ring.
  static Bytes wait_call() {
    Bytes b(8);
    const int16_t mode = 1, rings = 1;
    const int32_t tenths = 600;
    std::memcpy(b.data(), &mode, 2);
    std::memcpy(b.data() + 2, &tenths, 4);
    std::memcpy(b.data() + 6, &rings, 2);
    return b;
  }

  boothost::Host host_{4, 4, "VPTEST.CFG"};
  int32_t rc_ = -1;
};

// The session's stream-in instance, played by a requester block of its
// own: it gives `audio` through its read callback, from the start.
class StreamIn {
 public:
  explicit StreamIn(const Bytes& audio) {
    req_.pib()->sComp = COMP_STI;
    SesSrvTbl[kSession][COMP_STI] = 0;
    gbl_sti_data[kSession] = 2;
    std::lock_guard<std::mutex> g(lock());
    data() = audio;
    at() = 0;
  }
  // Serves a play-in: answers the voice instance's info request with the
  // stream's format (8000 Hz A-law, 1024-byte blocks) and says it is ready.
  void serve() {
    uint32_t from = 0;
    ASSERT_EQ(vptest::Requester::type_of(req_.next(boothost::kAnswerWait, &from)), STIID_INFOREQ);
    const STIID_INFOREP_DATA info{1, 8000, 8, 1, 1024, give};
    ASSERT_EQ(put_element(req_.pib(), from, STIID_INFOREP, &info, STIID_INFOREP_LEN - 4), MSG_OK);
    const int16_t zero = 0;
    ASSERT_EQ(put_element(req_.pib(), from, VPID_STIREADY, &zero, sizeof zero), MSG_OK);
  }
  // Gives `audio` again from its start.
  void rewind() {
    std::lock_guard<std::mutex> g(lock());
    at() = 0;
  }
  vptest::Requester& req() { return req_; }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static Bytes& data() {
    static Bytes d;
    return d;
  }
  static size_t& at() {
    static size_t a = 0;
    return a;
  }
  static int give(int, char* buffer, unsigned count) {
    std::lock_guard<std::mutex> g(lock());
    const size_t n = std::min<size_t>(count, data().size() - at());
    std::memcpy(buffer, data().data() + at(), n);
    at() += n;
    return static_cast<int>(n);
  }

  vptest::Requester req_{0};
};

}  // namespace vpcall
