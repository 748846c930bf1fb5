// Calls extended to an agent on the simulated boards: ACUTRNK in a
// Telephony Server host with the real control sub-server; the agent
// extension's instance is a test sub-server without threads (TSTEXTR)
// whose queue the test reads and answers, so each message the line sends
// it is seen as sent. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calltest.h"
#include "exttest.h"
#include "trunktest.h"
#include "vptest.h"

namespace extend_test {

namespace {

using boothost::Bytes;
using boothost::Reply;
using calltest::Server;
using calltest::Session;

constexpr int16_t kSession = 0;
constexpr uint16_t kWaitForCall = 5, kConfig = 10, kInit = 11, kTran = 12, kRef = 13, kRel = 14;
constexpr char kExtStatement[] = "TYPE=EXT\n  QUANTITY=1 DLL=TSTEXTR\n;\n";

// Element stream bytes {type, length, data}... of `elements`.
Bytes stream(const std::vector<std::pair<uint16_t, Bytes>>& elements) {
  Bytes out;
  for (const auto& [type, data] : elements) {
    const Bytes e =
        trunktest::Requester::element(type, data.data(), static_cast<uint16_t>(data.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}
std::vector<std::pair<uint16_t, Bytes>> elements_of(const Bytes& m) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  for (size_t at = 0; at + 4 <= m.size();) {
    uint16_t type = 0, len = 0;
    std::memcpy(&type, m.data() + at, 2);
    std::memcpy(&len, m.data() + at + 2, 2);
    if (at + 4 + len > m.size()) break;
    out.emplace_back(type, Bytes(m.begin() + static_cast<long>(at + 4),
                                 m.begin() + static_cast<long>(at + 4 + len)));
    at += 4 + len;
  }
  return out;
}
// Words packed little-endian: i16 for `short`, i32 for `int`.
template <typename... T>
Bytes pack(T... v) {
  Bytes out;
  (
      [&] {
        const size_t at = out.size();
        out.resize(at + sizeof v);
        std::memcpy(out.data() + at, &v, sizeof v);
      }(),
      ...);
  return out;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Element 240 as the client builds it: 100, 0, screen, final state code,
// valid-connection mask, the number's length, the number.
std::pair<uint16_t, Bytes> init_cmd(const std::string& number, uint16_t screen = 40,
                                    uint16_t mask = 5) {
  Bytes b = pack<uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t>(
      100, 0, screen, 0, mask, static_cast<uint16_t>(number.size()));
  b.insert(b.end(), number.begin(), number.end());
  return {240, b};
}

// The agent-extension instance 0, played by the test: it reads what the
// line and the control sub-server send it and answers.
class Ext {
 public:
  explicit Ext(int16_t line) : line_(MSG_ADDR(COMP_NIF, line)) {
    std::memset(&pib_, 0, sizeof pib_);
    pib_.sSession = -1;
    pib_.sComp = COMP_EXT;
    pib_.sInst = 0;
  }
  // The next message from `from` (the line when 0); call signals skipped.
  Bytes next(uint32_t from = 0, int32_t timeout = boothost::kAnswerWait) {
    for (;;) {
      Bytes buf(4096);
      uint16_t len = 0;
      if (TSMsgGetFrom(&pib_, from != 0 ? from : line_, buf.data(),
                       static_cast<uint16_t>(buf.size()), timeout, &len) != MSG_OK)
        return {};
      buf.resize(len);
      const uint16_t type = trunktest::Requester::type_of(buf);
      if (type != TSID_NEWCALL && type != TSID_ENDCALL) return buf;
    }
  }
  // The next function request from the line: its elements after 51000
  // (empty with function -1 when none came).
  std::vector<std::pair<uint16_t, Bytes>> request(int* function) {
    auto e = elements_of(next());
    *function = -1;
    if (e.empty() || e[0].first != EXTID_FUNREQ || e[0].second.size() != 2) return {};
    *function = trunktest::Requester::word(e[0].second, 0);
    e.erase(e.begin());
    return e;
  }
  // Answers a function request: EXTID_FUNRESP {result, 0} and `more`.
  void answer(int16_t result, const std::vector<std::pair<uint16_t, Bytes>>& more = {}) {
    std::vector<std::pair<uint16_t, Bytes>> e{{EXTID_FUNRESP, pack(result, 0)}};
    e.insert(e.end(), more.begin(), more.end());
    put(line_, stream(e));
  }
  void send(uint16_t type, const Bytes& data) { put(line_, stream({{type, data}})); }
  // The control sub-server's attach signal for session 0.
  bool attached() {
    const Bytes m = next(MSG_ADDR(COMP_CS, kSession));
    return trunktest::Requester::type_of(m) == TSID_ATTACH &&
           trunktest::Requester::word(m, 4) == kSession;
  }
  // The release and the detach that follow a detach of the line: the
  // release answered 0, the control sub-server's signal answered.
  bool released() {
    int function = 0;
    request(&function);
    if (function != EXTIF_RELEASE) return false;
    answer(0);
    const uint32_t cs = MSG_ADDR(COMP_CS, kSession);
    if (trunktest::Requester::type_of(next(cs)) != TSID_DETACH) return false;
    put(cs, stream({{TSID_DETACHREP, pack<int16_t>(kSession)}}));
    return true;
  }
  // Exchange (101) answered with the agent's trunk port 1, stream 18,
  // timeslot 5: its two data elements.
  std::vector<std::pair<uint16_t, Bytes>> exchange() {
    int function = 0;
    auto e = request(&function);
    EXPECT_EQ(function, EXTIF_EXGINFO);
    answer(0,
           {{EXTID_EXGINFOREP, cat(pack(1), Bytes(80))},
            {EXTID_ACULINFO, pack<int16_t, int16_t, int16_t, int16_t, int16_t>(1, 18, 5, 0, 6)}});
    return e;
  }

 private:
  void put(uint32_t to, const Bytes& m) {
    ASSERT_EQ(TSMsgPut(to, &pib_, MSG_PRIORITY_MED, static_cast<uint16_t>(m.size()), m.data()),
              MSG_OK);
  }
  uint32_t line_;
  PIB pib_;
};

// The session of the cases: line, voice and voice-function instances.
struct Bench {
  explicit Bench(Server& s)
      : line(s.attach(kSession, COMP_NIF)),
        vp(s.attach(kSession, COMP_VP)),
        iv(s.attach(kSession, COMP_IV)),
        ts(calltest::timeslot_of(line)),
        session(s.session(kSession)),
        ext(line),
        d(trunktest::line_data(line)) {}
  long slot() const { return ACUSIM_SLOT(0, ts); }
  // Answers a ringing call: the reply's result.
  int16_t answer() {
    EXPECT_EQ(acusim_wait_armed(0, ts, boothost::kAnswerWait), 0);
    const Bytes b = pack<int16_t, int32_t, int16_t>(1, 100, 1);
    EXPECT_EQ(session.request(line, kWaitForCall, {{160, b}}), MSG_OK);
    ACUSIM_NUMBERS n{};
    std::snprintf(n.calling, sizeof n.calling, "4000");
    EXPECT_EQ(acusim_ring(0, ts, &n, 0), 0);
    return session.reply(line).ret.sFunRc;
  }
  void caller_clears() {
    ASSERT_EQ(acusim_clear(slot(), LC_NORMAL, 0), 0);
    ASSERT_EQ(acusim_wait_state(slot(), ACUL_CS_REMOTE_DISCONNECT, boothost::kAnswerWait), 0);
  }
  bool ext_free() const {
    return SesSrvTbl[kSession][COMP_EXT] == -1 && EXT_Table != nullptr &&
           EXT_Table[0].sStatus == RES_FREE;
  }

  int16_t line, vp, iv;
  int ts;
  Session session;
  Ext ext;
  const acutrnk::NifData* d;
};

std::vector<uint16_t> types_of(const Reply& r) {
  std::vector<uint16_t> out;
  for (const auto& e : r.elements) out.push_back(e.first);
  return out;
}

// The extension's answer to a connected agent call, and the details of a
// referral.
const Bytes kDetails = pack<int16_t, int16_t, int32_t>(2, 3, 18);
const Bytes kCallSt = pack(0, 0, 1);
const Bytes kAgentSt = pack(1, 1, 1);
const Bytes kLineDet = pack<int16_t, int16_t, int16_t, int16_t, int16_t>(1, 1, 5, 0, 0);
std::vector<std::pair<uint16_t, Bytes>> call_answer(uint16_t result, uint16_t type) {
  return {{EXTID_EXTINITREP, pack(result, type)},
          {EXTID_EXTCALLST, kCallSt},
          {EXTID_EXTDETAILS, kDetails},
          {EXTID_EXTAGNTST, kAgentSt},
          {EXTID_EXTLINEDET, kLineDet}};
}

// Extends the answered call to a person: the reply's result.
int16_t connect_agent(Bench& b) {
  EXPECT_EQ(b.session.request(b.line, kInit, {init_cmd("5000")}), MSG_OK);
  EXPECT_TRUE(b.ext.attached());
  b.ext.exchange();
  int function = 0;
  b.ext.request(&function);
  EXPECT_EQ(function, EXTIF_CALL);
  b.ext.answer(0, call_answer(EXT_CR_CONNECTED, EXT_ANS_PERSON));
  return b.session.reply(b.line).ret.sFunRc;
}

// ---- configuration ---------------------------------------------------------------------

TEST(Extend, ConfigurationBySignallingSystem) {
  struct Case {
    int sigsys;
    int16_t tran, ref, sw;
    int32_t tranpos;
  };
  const Case cases[] = {{S_CAS, 2, 2, 3, 18},
                        {S_ETS300, 1, 1, 1, 17},
                        {S_NI2, 1, 1, 1, 17},
                        {S_T1RBS, 2, 2, 3, 18},
                        {S_DPNSS, 2, 2, 3, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigsys);
    vptest::in_child([&] {
      Server server(c.sigsys, 10, 2, 1, {}, kExtStatement);
      ASSERT_TRUE(server.ok());
      Bench b(server);
      const Reply r = b.session.ask(b.line, kConfig);
      EXPECT_EQ(+r.ret.sFunRc, 0);
      const Bytes want = cat(cat(pack<int16_t, int16_t, int16_t, int16_t, int32_t, int16_t>(
                                     1, c.tran, c.ref, c.sw, c.tranpos, 40),
                                 pack(0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1)),
                             {});
      ASSERT_NE(r.find(231), nullptr);
      EXPECT_EQ(*r.find(231), want);
    });
  }
}

// ---- starting an extended call ------------------------------------------------------------

TEST(Extend, InitRefusals) {
  enum Setup { kNoCall, kCall, kCallerGone, kStopped, kExtBusy };
  struct Case {
    const char* name;
    bool ext;  // an extension instance is configured
    Setup setup;
    std::vector<std::pair<uint16_t, Bytes>> elements;
    int16_t result;
    const char* message;  // an operator message written, or null
  };
  const Case cases[] = {
      {"line stopped", true, kStopped, {init_cmd("5000")}, 1, nullptr},
      {"no caller", true, kNoCall, {init_cmd("5000")}, 82, nullptr},
      {"caller hung up", true, kCallerGone, {init_cmd("5000")}, 82, nullptr},
      {"no element 240", true, kCall, {}, 2, nullptr},
      {"element 240 shorter than its number",
       true,
       kCall,
       {{240,
         pack<uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t>(100, 0, 40, 0, 5, 4)}},
       2,
       nullptr},
      {"screen level 30", true, kCall, {init_cmd("5000", 30)}, 87, nullptr},
      {"hook-flash number",
       true,
       kCall,
       {init_cmd("&5000")},
       88,
       "An agent call to a hook-flash number is not possible"},
      {"no extension instance configured", false, kCall, {init_cmd("5000")}, 84, nullptr},
      {"the extension instance attached elsewhere",
       true,
       kExtBusy,
       {init_cmd("5000")},
       84,
       nullptr},
  };
  // Neighbouring cases of one set-up share a server: a refusal leaves the
  // line as it found it.
  const size_t count = std::size(cases);
  for (size_t first = 0, end = 0; first < count; first = end) {
    const Case& set = cases[first];
    for (end = first + 1; end < count && cases[end].ext == set.ext && cases[end].setup == set.setup;
         ++end) {
    }
    SCOPED_TRACE(set.name);
    vptest::in_child([&] {
      Server server(S_ETS300, 10, 2, set.ext ? 1 : 0, {}, set.ext ? kExtStatement : "");
      ASSERT_TRUE(server.ok());
      Bench b(server);
      if (set.setup != kNoCall && set.setup != kStopped) {
        ASSERT_EQ(b.answer(), 0);
      }
      if (set.setup == kCallerGone) b.caller_clears();
      if (set.setup == kStopped) {
        trunktest::Requester host;
        ASSERT_EQ(host.manager(NIFID_MGRHOOKREQ, b.line, 7, 1), 0);
      }
      if (set.setup == kExtBusy) {
        server.attach(1, COMP_NIF);
        server.attach(1, COMP_EXT);
        ASSERT_TRUE(b.ext.next(MSG_ADDR(COMP_CS, 1)).size() > 0);  // its attach signal
      }
      for (size_t i = first; i < end; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Reply r;
        const auto msgs = boothost::messages([&] { r = b.session.ask(b.line, kInit, c.elements); });
        EXPECT_EQ(+r.ret.sFunRc, c.result);
        if (c.message != nullptr) {
          EXPECT_NE(boothost::join(msgs).find(c.message), std::string::npos)
              << boothost::join(msgs);
        }
        // Nothing reached an extension instance, and none is the line's.
        EXPECT_TRUE(b.ext.next(0, 0).empty());
        EXPECT_EQ(b.d->sExtInst, -1);
        if (set.setup == kCall) {
          EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_OFF);
        }
      }
    });
  }
}

TEST(Extend, AgentConnectedThenReferredAndReleased) {
  vptest::in_child([&] {
    Server server(S_ETS300, 10, 2, 1, {}, kExtStatement);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_NE(b.d, nullptr);
    ASSERT_EQ(b.answer(), 0);
    ACUSIM_CALL caller{};
    ASSERT_EQ(acusim_call(b.slot(), &caller), 0);
    const auto cmd = init_cmd("5000", 40, 15);
    ASSERT_EQ(b.session.request(b.line, kInit, {cmd}), MSG_OK);

    // Attached through the control sub-server, then the exchange: the
    // line's channel and call, and its trunk.
    ASSERT_TRUE(b.ext.attached());
    const auto x = b.ext.exchange();
    ASSERT_EQ(x.size(), 2u);
    ASSERT_EQ(x[0].first, EXTID_EXGINFOREQ);
    ASSERT_EQ(x[0].second.size(), EXT_EXGINFOREQ_SIZE);
    EXT_EXGINFOREQ_DATA info{};
    std::memcpy(&info, x[0].second.data(), sizeof info);
    EXPECT_EQ(+info.lOne, 1);
    EXPECT_EQ(+info.sBusType, NIF_BUS_SC);
    EXPECT_EQ(+info.sBusStream, b.d->sBusStream);
    EXPECT_EQ(+info.lNifTxSlot, b.d->lNifScTx);
    EXPECT_EQ(+info.sChan, b.d->hVPChannelDesc.load());
    EXPECT_EQ(+info.sChanNum, b.d->sVPChanNum);
    EXPECT_EQ(+info.lVoxTxSlot, b.d->lVceScTx);
    EXPECT_EQ(static_cast<uint16_t>(info.sCallHandle), caller.handle & 0xFFFF);
    EXPECT_EQ(+info.pCap, b.d->pCap);
    EXPECT_NE(+info.pCap, nullptr);
    EXPECT_EQ(+info.pHupTpt, b.d->pHupTpt);
    EXPECT_EQ(+info.sToneType, 'T');
    EXPECT_STREQ(info.szCallerNum, b.d->szUpdExt);
    EXPECT_EQ(+info.lGetTransitMsgTimeout, b.d->lEXTGetTransitMsgTimeout);
    EXPECT_EQ(+info.lGetNIFMsgTimeout, b.d->lEXTGetNIFMsgTimeout);
    ASSERT_EQ(x[1].first, EXTID_ACULINFO);
    EXPECT_EQ(x[1].second, (pack<int16_t, int16_t, int16_t, int16_t, int16_t>(
                               0, b.d->sNetStream, static_cast<int16_t>(b.ts), 30, S_ETS300)));

    // The agent call carries the application's element as it came.
    int function = 0;
    const auto call = b.ext.request(&function);
    EXPECT_EQ(function, EXTIF_CALL);
    ASSERT_EQ(call.size(), 1u);
    EXPECT_EQ(call[0].first, EXTID_APIDATA);
    EXPECT_EQ(call[0].second, cmd.second);
    b.ext.answer(0, call_answer(EXT_CR_CONNECTED, EXT_ANS_PERSON));
    Reply r = b.session.reply(b.line);
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(types_of(r), (std::vector<uint16_t>{241, 245, 242, 243, 244, 241}));
    EXPECT_EQ(*r.find(241), (pack<uint16_t, uint16_t>(1, 1)));
    EXPECT_EQ(*r.find(245), kDetails);
    EXPECT_EQ(*r.find(242), kCallSt);
    EXPECT_EQ(*r.find(243), kAgentSt);
    EXPECT_EQ(*r.find(244), kLineDet);
    EXPECT_EQ(b.d->sExtInst, 0);
    EXPECT_EQ(SesSrvTbl[kSession][COMP_EXT], 0);
    EXPECT_EQ(b.d->sAgentNet, 1);
    EXPECT_EQ(b.d->sAgentStream, 18);
    EXPECT_EQ(b.d->sAgentTs, 5);

    // One extension at a time.
    r = b.session.ask(b.line, kInit, {cmd});
    EXPECT_EQ(+r.ret.sFunRc, 86);

    // Referral: the extension's details passed on.
    const Bytes ref_details = pack<int16_t, int16_t, int32_t>(2, 3, 0);
    ASSERT_EQ(b.session.request(b.line, kRef), MSG_OK);
    EXPECT_TRUE(b.ext.request(&function).empty());
    EXPECT_EQ(function, EXTIF_REFERRAL);
    b.ext.answer(0, {{EXTID_EXTDETAILS, ref_details},
                     {EXTID_EXTCALLST, kCallSt},
                     {EXTID_EXTAGNTST, pack(1, 0, 1)},
                     {EXTID_EXTLINEDET, kLineDet}});
    r = b.session.reply(b.line);
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(types_of(r), (std::vector<uint16_t>{245, 242, 243, 244}));
    EXPECT_EQ(*r.find(245), ref_details);
    EXPECT_EQ(*r.find(243), pack(1, 0, 1));

    // Release: the extension released and detached, the caller back with
    // the voice channel.
    ASSERT_EQ(b.session.request(b.line, kRel), MSG_OK);
    ASSERT_TRUE(b.ext.released());
    r = b.session.reply(b.line);
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(types_of(r), (std::vector<uint16_t>{245, 242, 243, 244}));
    EXPECT_EQ(*r.find(245), (pack<int16_t, int16_t, int32_t>(1, 0, 0)));
    EXPECT_EQ(*r.find(242), pack(1, 1, 1));
    EXPECT_EQ(*r.find(243), pack(0, 0, 0));
    EXPECT_EQ(*r.find(244), Bytes(10));
    EXPECT_EQ(b.d->sExtInst, -1);
    EXPECT_TRUE(b.ext_free());
  });
}

TEST(Extend, InitOutcomes) {
  struct Case {
    const char* name;
    bool caller_clears;  // during the exchange
    int16_t funrc;       // of the agent call
    uint16_t call_result;
    int16_t result;
    Bytes rep241;
  };
  const Case cases[] = {
      {"agent busy", false, 0, EXT_CR_BUSY, 0, pack<uint16_t, uint16_t>(2, 0)},
      {"caller hung up during the agent call", false, 0, EXT_CR_CALLERGONE, 80,
       pack<uint16_t, uint16_t>(8, 0)},
      {"no agent", false, 2, 0, 83, Bytes(4)},
      {"the agent call failed", false, 4, 0, 1, Bytes(4)},
      {"caller hung up during the attach", true, 0, 0, 80, Bytes(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vptest::in_child([&] {
      Server server(S_ETS300, 10, 2, 1, {}, kExtStatement);
      ASSERT_TRUE(server.ok());
      Bench b(server);
      ASSERT_EQ(b.answer(), 0);
      ASSERT_EQ(b.session.request(b.line, kInit, {init_cmd("5000")}), MSG_OK);
      ASSERT_TRUE(b.ext.attached());
      if (c.caller_clears) b.caller_clears();
      b.ext.exchange();
      if (!c.caller_clears) {
        int function = 0;
        b.ext.request(&function);
        EXPECT_EQ(function, EXTIF_CALL);
        std::vector<std::pair<uint16_t, Bytes>> more;
        if (c.funrc == 0) more = {{EXTID_EXTINITREP, pack(c.call_result, uint16_t{0})}};
        b.ext.answer(c.funrc, more);
      }
      // Not connected: released and detached before the answer.
      ASSERT_TRUE(b.ext.released());
      const Reply r = b.session.reply(b.line);
      EXPECT_EQ(+r.ret.sFunRc, c.result);
      EXPECT_EQ(types_of(r), (std::vector<uint16_t>{241}));
      ASSERT_NE(r.find(241), nullptr);
      EXPECT_EQ(*r.find(241), c.rep241);
      EXPECT_EQ(b.d->sExtInst, -1);
      EXPECT_TRUE(b.ext_free());
      if (c.call_result == EXT_CR_CALLERGONE) {
        EXPECT_EQ(b.d->lAculState, ACUL_CS_REMOTE_DISCONNECT);
      }
    });
  }
}

// ---- transfer ------------------------------------------------------------------------------

TEST(Extend, TransferWatchedToItsEnd) {
  enum Then { kNothing, kAgentClears, kCallerClears };
  struct Case {
    const char* name;
    int16_t funrc;  // the extension's answer to the transfer
    int16_t state;  // its answer to the watch request
    Then then;
    int16_t result;
  };
  const Case cases[] = {
      {"agent hangs up", 0, 4, kAgentClears, 81},
      {"caller hangs up", 0, 4, kCallerClears, 80},
      {"agent already gone", 0, 3, kNothing, 81},
      {"agent line on hook", 0, 2, kNothing, 0},
      {"no agent", 2, 0, kNothing, 83},
      {"agent hung up before the transfer", 5, 0, kNothing, 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vptest::in_child([&] {
      Server server(S_ETS300, 10, 2, 1, {}, kExtStatement);
      ASSERT_TRUE(server.ok());
      Bench b(server);
      ASSERT_EQ(b.answer(), 0);
      ASSERT_EQ(connect_agent(b), 0);
      ASSERT_EQ(b.session.request(b.line, kTran), MSG_OK);
      int function = 0;
      EXPECT_TRUE(b.ext.request(&function).empty());
      EXPECT_EQ(function, EXTIF_TRANSFER);
      b.ext.answer(c.funrc);
      if (c.funrc == 0) {
        // The watch: 52011 with the number of lines + 1, ended by 52014
        // with the extension's word.
        const Bytes req = b.ext.next();
        ASSERT_EQ(trunktest::Requester::type_of(req), EXTID_DETDISREQ);
        EXPECT_EQ(trunktest::Requester::word(req, 4), ausCompInstances[COMP_NIF] + 1);
        b.ext.send(EXTID_DETDISREP, pack<int16_t, int16_t>(c.state, 7));
        // An extension that does not watch reports the disconnect at once.
        if (c.state != 4) b.ext.send(EXTID_DISCONNECT, pack<int16_t, int16_t>(101, b.line));
        if (c.then == kAgentClears)
          b.ext.send(EXTID_DISCONNECT, pack<int16_t, int16_t>(101, b.line));
        else if (c.then == kCallerClears)
          b.caller_clears();
        const Bytes stop = b.ext.next();
        ASSERT_EQ(trunktest::Requester::type_of(stop), EXTID_STOPDETDIS);
        EXPECT_EQ(trunktest::Requester::word(stop, 4), 7);
      }
      ASSERT_TRUE(b.ext.released());
      const Reply r = b.session.reply(b.line);
      EXPECT_EQ(+r.ret.sFunRc, c.result);
      if (c.funrc == 0) {
        EXPECT_EQ(types_of(r), (std::vector<uint16_t>{245, 242, 243, 244}));
        EXPECT_EQ(*r.find(245), (pack<int16_t, int16_t, int32_t>(0, 3, 0)));
        EXPECT_EQ(*r.find(242), pack(0, 0, 0));
        // The line's part of the call is over.
        EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_ON);
      } else {
        EXPECT_TRUE(r.elements.empty());
      }
      EXPECT_TRUE(b.ext_free());
      // The release found its own answer (a report left over was drained).
      for (const auto& l : boothost::log_lines())
        EXPECT_EQ(l.find("DetachEXT"), std::string::npos) << l;
    });
  }
}

TEST(Extend, DpnssTransitTextRelayedBothWaysWhileWatched) {
  vptest::in_child([&] {
    Server server(S_DPNSS, 10, 2, 1, {}, kExtStatement);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_EQ(b.answer(), 0);
    ACUSIM_CALL caller{};
    ASSERT_EQ(acusim_call(b.slot(), &caller), 0);
    ASSERT_EQ(connect_agent(b), 0);
    ASSERT_EQ(b.session.request(b.line, kTran), MSG_OK);
    int function = 0;
    b.ext.request(&function);
    ASSERT_EQ(function, EXTIF_TRANSFER);
    b.ext.answer(0);
    ASSERT_EQ(trunktest::Requester::type_of(b.ext.next()), EXTID_DETDISREQ);
    b.ext.send(EXTID_DETDISREP, pack<int16_t, int16_t>(4, 7));

    // The caller's text reaches the extension as the board's record.
    ASSERT_EQ(acusim_transit(caller.handle, "from the caller", 0), 0);
    const Bytes up = b.ext.next();
    ASSERT_EQ(trunktest::Requester::type_of(up), EXTID_TRANSIT);
    ASSERT_EQ(up.size(), 4u + ACU_TRANSIT_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(up.data()) + 4 + ACU_TRANSIT_TEXT),
              "from the caller");
    EXPECT_NE(trunktest::Requester::dword(up, 4 + ACU_TRANSIT_VALID), 0);

    // The agent's text goes out on the caller's call; the agent's hang-up
    // after it ends the watch.
    Bytes down(ACU_TRANSIT_SIZE);
    std::snprintf(reinterpret_cast<char*>(down.data()) + ACU_TRANSIT_TEXT, ACU_TRANSIT_TEXT_LEN,
                  "from the agent");
    b.ext.send(EXTID_TRANSIT, down);
    b.ext.send(EXTID_DISCONNECT, pack<int16_t, int16_t>(101, b.line));
    ASSERT_EQ(trunktest::Requester::type_of(b.ext.next()), EXTID_STOPDETDIS);
    char text[64] = {};
    EXPECT_EQ(acusim_transit_read(caller.handle, text, sizeof text), 14);
    EXPECT_STREQ(text, "from the agent");
    ASSERT_TRUE(b.ext.released());
    EXPECT_EQ(+b.session.reply(b.line).ret.sFunRc, 81);
  });
}

// ---- requests without an extension ---------------------------------------------------------

TEST(Extend, RequestsWithoutAnExtension) {
  struct Case {
    uint16_t function;
    bool call;
    int16_t result;
  };
  const Case cases[] = {{kTran, false, 82}, {kTran, true, 83}, {kRef, false, 82},
                        {kRef, true, 83},   {kRel, false, 82}, {kRel, true, 83}};
  vptest::in_child([&] {
    Server server(S_ETS300, 10, 2, 1, {}, kExtStatement);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    for (bool call : {false, true}) {
      if (call) {
        ASSERT_EQ(b.answer(), 0);
      }
      for (const Case& c : cases) {
        if (c.call != call) continue;
        SCOPED_TRACE(std::to_string(c.function) + (call ? " with a call" : " without a call"));
        const Reply r = b.session.ask(b.line, c.function);
        EXPECT_EQ(+r.ret.sFunRc, c.result);
        // A release always tells the application where the call stands.
        if (c.function == kRel) {
          EXPECT_EQ(types_of(r), (std::vector<uint16_t>{245, 242, 243, 244}));
        } else {
          EXPECT_TRUE(r.elements.empty());
        }
      }
    }
    EXPECT_TRUE(b.ext.next(0, 0).empty());
  });
}

// ---- with the agent-extension sub-server -------------------------------------------------------

// The session's line with its caller on the board's first port, and the
// agent-extension sub-server's instance (DEV_NAME=31) whose agents are far
// ends of the dial plan on the second port, timeslot 1.
struct Agents {
  explicit Agents(exttest::Server& s)
      : line(s.attach(COMP_NIF)),
        session(s.host().session(kSession)),
        d(trunktest::line_data(line)) {
    const Reply r = session.ask(line, 16385, {{10, pack(0x40000002, 0)}, {13, pack(300)}});
    EXPECT_EQ(+r.ret.sFunRc, 0);
  }
  int caller_ts() const { return lineconf::timeslot_of(line); }
  // The line answers a call from the network (`clc` its DPNSS call-line
  // category): its handle.
  int answer(int clc = 0) {
    EXPECT_EQ(acusim_wait_armed(0, caller_ts(), boothost::kAnswerWait), 0);
    EXPECT_EQ(
        session.request(line, kWaitForCall, {{160, pack<int16_t, int32_t, int16_t>(1, 100, 1)}}),
        MSG_OK);
    ACUSIM_NUMBERS n{};
    std::snprintf(n.calling, sizeof n.calling, "4000");
    n.clc = clc;
    EXPECT_EQ(acusim_ring(0, caller_ts(), &n, 0), 0);
    EXPECT_EQ(+session.reply(line).ret.sFunRc, 0);
    return d->lCallHandle;
  }
  Reply extend(const ACUSIM_PLAN& agent, uint16_t mask = 15) {
    EXPECT_EQ(acusim_plan(kAgentNumber, &agent), 0);
    return session.ask(line, kInit, {init_cmd(kAgentNumber, 40, mask)});
  }
  // Switch outputs: of the caller's timeslot, of the agent's, of the bus
  // timeslot the line's voice channel hears.
  exttest::Output caller_out() const { return exttest::output(d->sNetStream, caller_ts()); }
  static exttest::Output agent_out() {
    return exttest::output(call_port_2_stream(exttest::kAgentPort), 1);
  }
  exttest::Output voice_hears() const { return exttest::output(ACU_BUS_STREAM, d->lNifScTx); }
  static exttest::Output from_agent() {
    return exttest::from(call_port_2_stream(exttest::kAgentPort), 1);
  }
  exttest::Output from_caller() const { return exttest::from(d->sNetStream, caller_ts()); }
  bool caller_with_voice() const {
    return caller_out() == exttest::from(ACU_BUS_STREAM, d->lVceScTx) &&
           voice_hears() == from_caller();
  }
  bool caller_with_agent() const {
    return agent_out() == from_caller() && caller_out() == from_agent();
  }
  static bool ext_free() {
    return SesSrvTbl[kSession][COMP_EXT] == -1 && EXT_Table[0].sStatus == RES_FREE;
  }
  static bool agent_released(int handle) {
    ACUSIM_CALL c{};
    return acusim_call(handle, &c) != 0 || c.released;
  }

  static constexpr char kAgentNumber[] = "5000";
  int16_t line;
  Session session;
  const acutrnk::NifData* d;
};

const ACUSIM_STEP kRinging{ACUL_CS_OUTGOING_RINGING, 0, 100};
const ACUSIM_STEP kAnswered{ACUL_CS_CALL_CONNECTED, 0, 400};
const ACUSIM_PLAN kPerson =
    exttest::plan({kRinging, kAnswered}, {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500});

// Waits until `ready` holds (a state other threads bring about); false
// when it does not within the answer wait.
bool until(const std::function<bool()>& ready) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(boothost::kAnswerWait);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
  return true;
}

void with_agents(int sigsys, const std::function<void(Agents&)>& body) {
  vptest::in_child([&] {
    exttest::Server server(sigsys, exttest::ext_statement(1, 31), 1);
    ASSERT_TRUE(server.ok());
    Agents a(server);
    ASSERT_NE(a.d, nullptr);
    body(a);
  });
}

TEST(ExtendAgents, CallOutcomes) {
  struct Case {
    const char* name;
    ACUSIM_PLAN plan;
    uint16_t mask;
    Bytes rep241;
    bool connected;
  };
  const Case cases[] = {
      {"person", kPerson, 15, pack<uint16_t, uint16_t>(EXT_CR_CONNECTED, EXT_ANS_PERSON), true},
      {"busy", exttest::plan({kRinging, {ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 300}}), 15,
       pack<uint16_t, uint16_t>(EXT_CR_BUSY, 0), false},
      {"machine where only persons may answer",
       exttest::plan({kRinging, kAnswered}, {CR_CNCT, CON_PAMD, 450, 0, 0, 0, 700}), 1,
       pack<uint16_t, uint16_t>(EXT_CR_INVALIDTYPE, EXT_ANS_MACHINE), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_agents(S_ETS300, [&](Agents& a) {
      a.answer();
      const Reply r = a.extend(c.plan, c.mask);
      EXPECT_EQ(+r.ret.sFunRc, 0);
      ASSERT_NE(r.find(241), nullptr);
      EXPECT_EQ(*r.find(241), c.rep241);
      const ACUSIM_CALL agent = exttest::Bench::agent_call(1);
      if (c.connected) {
        EXPECT_EQ(types_of(r), (std::vector<uint16_t>{241, 245, 242, 243, 244, 241}));
        EXPECT_EQ(*r.find(245), (pack<int16_t, int16_t, int32_t>(2, 3, 18)));
        EXPECT_EQ(*r.find(244), (pack<int16_t, int16_t, int16_t, int16_t, int16_t>(1, 1, 1, 0, 0)));
        // The agent and the line's voice channel hear each other.
        EXPECT_EQ(a.agent_out(), exttest::from(ACU_BUS_STREAM, a.d->lVceScTx));
        EXPECT_EQ(a.voice_hears(), a.from_agent());
        EXPECT_FALSE(Agents::agent_released(agent.handle));
        EXPECT_EQ(a.d->sExtInst, 0);
        EXPECT_EQ(a.d->sAgentTs, 1);
      } else {
        // Released and detached; the caller back with the voice channel.
        EXPECT_EQ(types_of(r), (std::vector<uint16_t>{241}));
        EXPECT_TRUE(Agents::agent_released(agent.handle));
        EXPECT_TRUE(Agents::ext_free());
        EXPECT_EQ(a.d->sExtInst, -1);
        EXPECT_TRUE(a.caller_with_voice());
      }
    });
  }
}

TEST(ExtendAgents, ReferralJoinsAllThreeReleaseGivesTheCallerBack) {
  with_agents(S_ETS300, [](Agents& a) {
    a.answer();
    ASSERT_EQ(+a.extend(kPerson).ret.sFunRc, 0);
    const ACUSIM_CALL agent = exttest::Bench::agent_call(1);
    Reply r = a.session.ask(a.line, kRef);
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(types_of(r), (std::vector<uint16_t>{245, 242, 243, 244}));
    EXPECT_EQ(*r.find(243), pack(1, 0, 1));
    EXPECT_TRUE(a.caller_with_agent());
    EXPECT_EQ(a.voice_hears(), a.from_agent());

    r = a.session.ask(a.line, kRel);
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_TRUE(a.caller_with_voice());
    EXPECT_TRUE(Agents::agent_released(agent.handle));
    EXPECT_TRUE(Agents::ext_free());
    // The caller is still the line's.
    ACUSIM_CALL caller{};
    ASSERT_EQ(acusim_call(a.d->lCallHandle, &caller), 0);
    EXPECT_EQ(caller.state, ACUL_CS_CALL_CONNECTED);
  });
}

TEST(ExtendAgents, TransferredCallWatchedUntilAHangUp) {
  struct Case {
    const char* name;
    bool agent_clears;
    int16_t result;
  };
  const Case cases[] = {{"agent hangs up", true, 81}, {"caller hangs up", false, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_agents(S_ETS300, [&](Agents& a) {
      const int caller = a.answer();
      ASSERT_EQ(+a.extend(kPerson).ret.sFunRc, 0);
      const ACUSIM_CALL agent = exttest::Bench::agent_call(1);
      ASSERT_EQ(a.session.request(a.line, kTran), MSG_OK);
      ASSERT_TRUE(until([&] { return a.caller_with_agent(); }));
      ASSERT_EQ(acusim_clear(c.agent_clears ? agent.handle : caller, LC_NORMAL, 0), 0);
      const Reply r = a.session.reply(a.line);
      EXPECT_EQ(+r.ret.sFunRc, c.result);
      EXPECT_EQ(*r.find(245), (pack<int16_t, int16_t, int32_t>(0, 3, 0)));
      // Both calls end; the line is on hook, the extension detached.
      EXPECT_TRUE(Agents::agent_released(agent.handle));
      EXPECT_EQ(a.session.hook(a.line), NIF_HOOK_ON);
      EXPECT_TRUE(Agents::ext_free());
    });
  }
}

TEST(ExtendAgents, DpnssCallerHeldTransferMarkedTransitRelayed) {
  with_agents(S_DPNSS, [](Agents& a) {
    const int caller = a.answer(5);
    ASSERT_EQ(+a.extend(kPerson).ret.sFunRc, 0);
    // The caller waits on hold; the agent's enquiry call carries its
    // call-line category.
    ACUSIM_CALL held{};
    ASSERT_EQ(acusim_call(caller, &held), 0);
    EXPECT_EQ(held.state, ACUL_CS_DPNS_HOLDING);
    ACUSIM_LOG placed{};
    ASSERT_EQ(acusim_log_get(acusim_log_find("dpns_openout", 1), &placed), 0);
    EXPECT_EQ(placed.block_in[ACU_DPNS_OPENOUT_CLC], 5);
    const ACUSIM_CALL agent = exttest::Bench::agent_call(1);

    // The transfer marks the agent's call terminating, then the caller's
    // originating.
    ASSERT_EQ(a.session.request(a.line, kTran), MSG_OK);
    ASSERT_TRUE(until([&] {
      ACUSIM_CALL c{};
      return acusim_call(caller, &c) == 0 && c.joined == agent.handle;
    }));
    std::vector<std::pair<int, int>> marks;
    for (int64_t q = acusim_log_find("dpns_send_feat_info", 1); q != 0;
         q = acusim_log_find("dpns_send_feat_info", q + 1)) {
      ACUSIM_LOG e{};
      ASSERT_EQ(acusim_log_get(q, &e), 0);
      const int code = acu_get32(e.block_in, ACU_FEAT_CODE);
      if (code == ACU_FEAT_TRANSFER_ORIG || code == ACU_FEAT_TRANSFER_TERM)
        marks.emplace_back(acu_get32(e.block_in, ACU_FEAT_HANDLE), code);
    }
    EXPECT_EQ(marks, (std::vector<std::pair<int, int>>{{agent.handle, ACU_FEAT_TRANSFER_TERM},
                                                       {caller, ACU_FEAT_TRANSFER_ORIG}}));

    // Transit text both ways while the line watches the call.
    char text[64] = {};
    ASSERT_EQ(acusim_transit(caller, "from the caller", 0), 0);
    ASSERT_TRUE(until([&] { return acusim_transit_read(agent.handle, text, sizeof text) >= 0; }));
    EXPECT_STREQ(text, "from the caller");
    ASSERT_EQ(acusim_transit(agent.handle, "from the agent", 0), 0);
    ASSERT_TRUE(until([&] { return acusim_transit_read(caller, text, sizeof text) >= 0; }));
    EXPECT_STREQ(text, "from the agent");

    ASSERT_EQ(acusim_clear(agent.handle, LC_NORMAL, 0), 0);
    EXPECT_EQ(+a.session.reply(a.line).ret.sFunRc, 81);
    EXPECT_TRUE(Agents::ext_free());
  });
}

}  // namespace

}  // namespace extend_test
