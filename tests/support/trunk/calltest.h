// Test support of the line sub-server's call requests: a Telephony Server
// of two lines (ACUTRNK on the simulated trunk board's first E1 port), two
// voice instances (DLGVOICE) and two voice-function test instances
// (TSTIV), a session block that talks to the line, and the parameter file
// every line reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "boothost.h"
#include "lctl.h"
#include "lineconf.h"
#include "linemsg.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "scramblefile.h"
#include "testenv.h"
#include "tsdefs.h"
#include "voxsim.h"
#include "vpmsgs.h"
#include "vptest.h"

namespace calltest {

using boothost::Bytes;
using boothost::Reply;

using lineconf::timeslot_of;

inline void install(int lines, int ext, const std::string& nif = {}, const std::string& more = {}) {
  boothost::catalogue();
  ASSERT_TRUE(vstest::scramble_file(lineconf::params(), "LINEDEF.DTA"));
  ASSERT_TRUE(vstest::scramble_file(lineconf::voice_params(), "VPDEF.DTA"));
  vstest::write_file("CALLTEST.CFG", lineconf::statements(lines, false, ext, nif) + more);
}

// Element 160 of a wait for a call: answer after one ring, wait up to
// `tenths` of a second.
inline Bytes wait_for_call_cmd(int32_t tenths = 100) {
  Bytes b(8);
  const int16_t mode = 1, rings = 1;
  std::memcpy(b.data(), &mode, 2);
  std::memcpy(b.data() + 2, &tenths, 4);
  std::memcpy(b.data() + 6, &rings, 2);
  return b;
}

// The signalling systems of `cases` (each with a `sigsys`) in the order
// they first come: the cases of one may share a server.
template <typename Cases>
std::vector<int> systems_of(const Cases& cases) {
  std::vector<int> out;
  for (const auto& c : cases)
    if (std::find(out.begin(), out.end(), c.sigsys) == out.end()) out.push_back(c.sigsys);
  return out;
}

// A session's block that talks to a line instance.
class Session {
 public:
  explicit Session(PIB* pib) : pib_(pib) {}
  int send(int16_t line, const Bytes& msg) {
    return TSMsgPut(MSG_ADDR(COMP_NIF, line), pib_, MSG_PRIORITY_MED,
                    static_cast<uint16_t>(msg.size()), msg.data());
  }
  int request(int16_t line, uint16_t function,
              const std::vector<std::pair<uint16_t, Bytes>>& elements = {}) {
    return send(line, boothost::request(function, elements));
  }
  // The next message from the line (empty when none came).
  Bytes from(int16_t line, int32_t timeout = boothost::kAnswerWait) {
    Bytes buf(4096);
    uint16_t len = 0;
    if (TSMsgGetFrom(pib_, MSG_ADDR(COMP_NIF, line), buf.data(), static_cast<uint16_t>(buf.size()),
                     timeout, &len) != MSG_OK)
      return {};
    buf.resize(len);
    return buf;
  }
  Reply reply(int16_t line) {
    const Bytes m = from(line);
    Reply r;
    if (m.empty()) return r;
    r = boothost::decode(m.data(), static_cast<uint16_t>(m.size()));
    r.rc = MSG_OK;
    return r;
  }
  Reply ask(int16_t line, uint16_t function,
            const std::vector<std::pair<uint16_t, Bytes>>& elements = {}) {
    if (request(line, function, elements) != MSG_OK) return {};
    return reply(line);
  }
  // The hook state the line reports to the host (44000): 8 or 2, -1 none.
  int16_t hook(int16_t line) {
    const Bytes req{static_cast<uint8_t>(NIFID_HOOKSTATEREQ & 0xFF),
                    static_cast<uint8_t>(NIFID_HOOKSTATEREQ >> 8),
                    2,
                    0,
                    0,
                    0};
    if (send(line, req) != MSG_OK) return -1;
    const Bytes m = from(line);
    int16_t v = -1;
    if (m.size() >= 6) std::memcpy(&v, m.data() + 4, 2);
    return v;
  }

 private:
  PIB* pib_;
};

// A booted and started server of `lines` lines on one card of kind 1 whose
// ports run `sigsys`, the media clock at `scale`; `nif` adds keywords to
// the line statement, `more` further statements.
class Server {
 public:
  explicit Server(int sigsys = S_ETS300, double scale = 1, int lines = 2, int ext = 0,
                  const std::string& nif = {}, const std::string& more = {})
      : host_(static_cast<uint16_t>(lines), static_cast<uint16_t>(lines), "CALLTEST.CFG") {
    EXPECT_EQ(vsim_set_clock_scale(scale), 0);
    EXPECT_EQ(acusim_set_cards(1, 1, sigsys), 0);
    install(lines, ext, nif, more);
    rc_ = vptest::boot(host_);
  }
  bool ok() const { return rc_ == 0; }
  boothost::Host& host() { return host_; }

  // Attaches a component to the session: its instance. A voice instance
  // takes the line's channel data on its own thread once attached, and a
  // line message it receives meanwhile (a new-call signal) would answer its
  // channel data request: this waits until it has served a request behind
  // the attach.
  int16_t attach(int16_t s, int16_t component) {
    const Reply r = host_.attach(s, component);
    EXPECT_EQ(r.ret.sFunRc, 0) << "attach " << component;
    const int16_t inst = r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    if (component == COMP_VP && r.ret.sFunRc == 0) {
      PIB* me = host_.session(s);
      const uint32_t vp = MSG_ADDR(COMP_VP, inst);
      const Bytes req = boothost::request(VPF_NOP4, {});
      EXPECT_EQ(TSMsgPut(vp, me, MSG_PRIORITY_MED, static_cast<uint16_t>(req.size()), req.data()),
                MSG_OK);
      Bytes rep(4096);
      uint16_t len = 0;
      EXPECT_EQ(TSMsgGetFrom(me, vp, rep.data(), static_cast<uint16_t>(rep.size()),
                             boothost::kAnswerWait, &len),
                MSG_OK)
          << "voice instance " << inst << " ready";
    }
    return inst;
  }
  Session session(int16_t s) { return Session(host_.session(s)); }

 private:
  boothost::Host host_;
  int32_t rc_ = -1;
};

}  // namespace calltest
