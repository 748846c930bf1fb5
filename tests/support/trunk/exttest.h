// Test support of the agent-extension sub-server: a Telephony Server host on
// the simulated boards with two ACUTRNK lines (the first E1 port carries the
// callers) and AUXDEVS instances whose agents are far ends of the trunk
// board's dial plan on the second port; a bench whose block speaks for a
// line to the extension instance it attached, as the line does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "acutrnk.h"
#include "boothost.h"
#include "calltest.h"
#include "lctl.h"
#include "lineconf.h"
#include "linemsg.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "scramblefile.h"
#include "testenv.h"
#include "trunktest.h"
#include "tsdefs.h"
#include "voxsim.h"

namespace exttest {

using boothost::Bytes;

constexpr int16_t kSession = 0;
constexpr int kLines = 2;
// A line instance without a thread of its own (the message system gives a
// component queues past its instances): the bench's block speaks for it.
constexpr int16_t kBenchLine = kLines + 1;
constexpr int kAgentPort = 1;
constexpr uint16_t kWaitForCall = 5, kSetParameter = 16385;
constexpr int32_t kNoAnswerTime = 0x40000002;
constexpr uint16_t kAllAnswers = 0xF;

// The files: the lines' (lineconf) and `ext` "TYPE=EXT" statements.
inline void install(const std::string& ext, int ext_count) {
  boothost::catalogue();
  ASSERT_TRUE(vstest::scramble_file(lineconf::params(), "LINEDEF.DTA"));
  ASSERT_TRUE(vstest::scramble_file(lineconf::voice_params(), "VPDEF.DTA"));
  vstest::write_file("EXTTEST.CFG", lineconf::statements(kLines, false, ext_count) + ext);
}

// One "TYPE=EXT" statement of AUXDEVS.
inline std::string ext_statement(int quantity, int dev_name, const std::string& more = {}) {
  return "TYPE=EXT\n  QUANTITY=" + std::to_string(quantity) +
         " DLL=AUXDEVS DEV_NAME=" + std::to_string(dev_name) + (more.empty() ? "" : " " + more) +
         "\n;\n";
}

// A booted and started server on one card of kind 1 whose two ports run
// `sigsys`, the media clock at `scale`.
class Server {
 public:
  Server(int sigsys, const std::string& ext, int ext_count, double scale = 10)
      : host_(kLines, kLines, "EXTTEST.CFG") {
    EXPECT_EQ(vsim_set_clock_scale(scale), 0);
    EXPECT_EQ(acusim_set_cards(1, 1, sigsys), 0);
    install(ext, ext_count);
    rc_ = boothost::boot_and_start(host_, &messages_);
  }
  bool ok() const { return rc_ == 0; }
  boothost::Host& host() { return host_; }
  const std::vector<std::string>& messages() const { return messages_; }
  int16_t attach(int16_t component) {
    const boothost::Reply r = host_.attach(kSession, component);
    EXPECT_EQ(r.ret.sFunRc, 0) << "attach " << component;
    return r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
  }
  // The dump of AUXDEVS.
  std::string dump() { return trunktest::component_dump(host_, COMP_EXT); }

 private:
  boothost::Host host_;
  int32_t rc_ = -1;
  std::vector<std::string> messages_;
};

// An extension's answer: EXTID_FUNRESP's words and the elements behind.
struct Answer {
  bool ok = false;
  int16_t result = -100;
  int32_t detail = -100;
  std::vector<std::pair<uint16_t, Bytes>> elements;
  const Bytes* find(uint16_t type) const {
    for (const auto& e : elements)
      if (e.first == type) return &e.second;
    return nullptr;
  }
  template <typename T>
  std::vector<T> words(uint16_t type) const {
    std::vector<T> out;
    if (const Bytes* b = find(type))
      for (size_t at = 0; at + sizeof(T) <= b->size(); at += sizeof(T)) {
        T v;
        std::memcpy(&v, b->data() + at, sizeof v);
        out.push_back(v);
      }
    return out;
  }
  std::vector<uint16_t> types() const {
    std::vector<uint16_t> t;
    for (const auto& e : elements) t.push_back(e.first);
    return t;
  }
};

// The elements of a message in order.
inline std::vector<std::pair<uint16_t, Bytes>> elements_of(const Bytes& m) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  for (size_t at = 0; at + 4 <= m.size();) {
    uint16_t type, len;
    std::memcpy(&type, m.data() + at, 2);
    std::memcpy(&len, m.data() + at + 2, 2);
    if (at + 4 + len > m.size()) break;
    out.emplace_back(type, Bytes(m.begin() + static_cast<long>(at) + 4,
                                 m.begin() + static_cast<long>(at + 4 + len)));
    at += 4 + len;
  }
  return out;
}

inline Answer answer_of(const Bytes& m) {
  Answer a;
  auto all = elements_of(m);
  if (all.empty() || all[0].first != EXTID_FUNRESP || all[0].second.size() != 6) return a;
  a.ok = true;
  std::memcpy(&a.result, all[0].second.data(), 2);
  std::memcpy(&a.detail, all[0].second.data() + 2, 4);
  a.elements.assign(all.begin() + 1, all.end());
  return a;
}

// Element 51020: the application's extended-call data with the number
// (`length` overrides its length word).
inline std::pair<uint16_t, Bytes> api_data(const std::string& number, uint16_t mask = kAllAnswers,
                                           int length = -1) {
  Bytes b(EXT_API_OFF_NUMBER + number.size(), 0);
  const int16_t screen = EXT_API_SCREEN_LEVEL;
  const uint16_t n = static_cast<uint16_t>(length < 0 ? number.size() : length);
  std::memcpy(b.data() + EXT_API_OFF_SCREEN, &screen, 2);
  std::memcpy(b.data() + EXT_API_OFF_VALIDMASK, &mask, 2);
  std::memcpy(b.data() + EXT_API_OFF_NUMLEN, &n, 2);
  std::memcpy(b.data() + EXT_API_OFF_NUMBER, number.data(), number.size());
  return {EXTID_APIDATA, b};
}

// A switch output of the board's one driver: {mode, input stream, input
// timeslot}.
struct Output {
  int mode = -1, stream = -1, ts = -1;
  bool operator==(const Output&) const = default;
};
inline Output output(int stream, int ts) {
  Output o;
  int pattern = 0;
  EXPECT_EQ(acusim_output(0, stream, ts, &o.mode, &o.stream, &o.ts, &pattern), 0);
  if (o.mode != ACU_SW_CONNECT) o.stream = o.ts = -1;
  return o;
}
inline Output from(int stream, int ts) { return {ACU_SW_CONNECT, stream, ts}; }
inline std::ostream& operator<<(std::ostream& os, const Output& o) {
  return os << "{" << o.mode << ", " << o.stream << ", " << o.ts << "}";
}

// The session: the first line (attached, its no-answer time 3 s) with its
// caller, the extension instance attached, and the block that speaks for
// the line to it.
class Bench {
 public:
  // `attach_ext` false: the line attaches its own extension.
  explicit Bench(Server& s, bool attach_ext = true)
      : line(s.attach(COMP_NIF)),
        ext(attach_ext ? s.attach(COMP_EXT) : int16_t{-1}),
        me(kBenchLine, COMP_NIF),
        session(s.host().session(kSession)) {
    const int32_t id[2] = {kNoAnswerTime, 0};
    Bytes parm(sizeof id);
    std::memcpy(parm.data(), id, sizeof id);
    EXPECT_EQ(session.ask(line, kSetParameter, {{10, parm}, {13, boothost::bytes_of(int32_t{300})}})
                  .ret.sFunRc,
              0);
  }
  const acutrnk::NifData* data() const { return trunktest::line_data(line); }
  uint32_t ext_addr() const { return MSG_ADDR(COMP_EXT, ext); }
  uint32_t line_addr() const { return MSG_ADDR(COMP_NIF, line); }
  int caller_ts() const { return lineconf::timeslot_of(line); }
  long caller() const { return ACUSIM_SLOT(0, caller_ts()); }

  // The line answers a call from the network: its result.
  int16_t answer_caller() {
    EXPECT_EQ(acusim_wait_armed(0, caller_ts(), boothost::kAnswerWait), 0);
    EXPECT_EQ(session.request(line, kWaitForCall, {{160, calltest::wait_for_call_cmd()}}), MSG_OK);
    ACUSIM_NUMBERS n{};
    std::snprintf(n.calling, sizeof n.calling, "4000");
    EXPECT_EQ(acusim_ring(0, caller_ts(), &n, 0), 0);
    return session.reply(line).ret.sFunRc;
  }

  // A function request to the extension and its answer.
  Answer ask(uint16_t function, const std::vector<std::pair<uint16_t, Bytes>>& elements = {}) {
    Bytes msg = trunktest::Requester::element(EXTID_FUNREQ, &function, sizeof function);
    for (const auto& [type, data] : elements) {
      const Bytes e =
          trunktest::Requester::element(type, data.data(), static_cast<uint16_t>(data.size()));
      msg.insert(msg.end(), e.begin(), e.end());
    }
    EXPECT_EQ(me.put(ext_addr(), msg), MSG_OK);
    return answer_of(me.from(ext_addr()));
  }

  // The exchange record and the trunk description of the line, as the
  // line sends them.
  std::vector<std::pair<uint16_t, Bytes>> exchange_elements(int16_t size = 30) const {
    const acutrnk::NifData* d = data();
    const EXT_EXGINFOREQ_DATA x = acutrnk::exchange_record(d);
    const EXT_ACULINFO_DATA a{d->sNetPort, d->sNetStream, d->sTimeslot, size, d->sSigSys};
    return {{EXTID_EXGINFOREQ, boothost::bytes_of(x)}, {EXTID_ACULINFO, boothost::bytes_of(a)}};
  }
  Answer exchange() { return ask(EXTIF_EXGINFO, exchange_elements()); }
  Answer call(const std::string& number, uint16_t mask = kAllAnswers) {
    return ask(EXTIF_CALL, {api_data(number, mask)});
  }

  // The bus timeslots of the line: the trunk's (heard by the voice
  // channel) and the voice channel's.
  int tx() const { return data()->lNifScTx; }
  int rx() const { return data()->lVceScTx; }
  int caller_stream() const { return data()->sNetStream; }
  // Outputs of the caller's timeslot, of an agent timeslot and of the
  // bus timeslot the voice channel hears.
  Output caller_out() const { return output(caller_stream(), caller_ts()); }
  static Output agent_out(int ts) { return output(call_port_2_stream(kAgentPort), ts); }
  Output voice_hears() const { return output(ACU_BUS_STREAM, tx()); }
  // The caller and the voice channel hear each other.
  bool caller_with_voice() const {
    return caller_out() == from(ACU_BUS_STREAM, rx()) &&
           voice_hears() == from(caller_stream(), caller_ts());
  }

  // The newest call of an agent timeslot.
  static ACUSIM_CALL agent_call(int ts) {
    ACUSIM_CALL c{};
    c.handle = -1;
    acusim_call(ACUSIM_SLOT(kAgentPort, ts), &c);
    return c;
  }

  int16_t line, ext;
  trunktest::Requester me;
  calltest::Session session;
};

// A plan whose far end answers, rings or clears as the steps say, with
// the voice channel's analysis `cpa` (cpterm 0: as the steps go).
inline ACUSIM_PLAN plan(std::initializer_list<ACUSIM_STEP> s, VSIM_CPA cpa = {}) {
  ACUSIM_PLAN p{};
  for (const ACUSIM_STEP& x : s) p.steps[p.nsteps++] = x;
  p.cpa = cpa;
  return p;
}

}  // namespace exttest
