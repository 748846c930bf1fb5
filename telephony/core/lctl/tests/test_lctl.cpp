// The control sub-server on a started Telephony Server (the fixture of
// three sessions, four test lines and four test voice instances, each test
// in a process of its own): refused attaches and detaches, requests that
// cannot be read, instances that become inoperative or operational, trace
// switches by scope, a line's diagnostic recording, SS statistics, the
// detach of a busy instance, and the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "boothost.h"

namespace {

using namespace boothost;

// Boots the fixture, starts it, runs `body`, stops it.
void with_server(const std::function<void(Host&)>& body) {
  in_child([&] {
    catalogue();
    fixture("BOOT.CFG");
    Host h(3, 4, "BOOT.CFG");
    ASSERT_EQ(h.boot(), 0);
    h.start();
    body(h);
    h.stop();
  });
}

Bytes devreq(const std::string& text) { return bytes_of(text); }

Bytes requirement(uint16_t kind, std::vector<int16_t> words) {
  Bytes b = bytes_of(kind);
  for (int16_t w : words) {
    const Bytes x = bytes_of(w);
    b.insert(b.end(), x.begin(), x.end());
  }
  return b;
}

Bytes impl_range(uint32_t a, uint32_t b) {
  Bytes r = bytes_of(uint16_t{ATCHREQ_IMPL});
  for (uint32_t v : {a, b}) {
    const Bytes x = bytes_of(v);
    r.insert(r.end(), x.begin(), x.end());
  }
  return r;
}

struct Want {
  int16_t funrc;
  int32_t aux;
};

void expect(const Reply& r, Want w, const std::string& what) {
  EXPECT_EQ(r.rc, MSG_OK) << what;
  const int16_t funrc = r.ret.sFunRc;
  const int32_t aux = r.ret.lAux;
  EXPECT_EQ(funrc, w.funrc) << what;
  EXPECT_EQ(aux, w.aux) << what;
}

TEST(Control, AttachRefusals) {
  with_server([](Host& h) {
    const CSD_ATCHCMD_DATA ok{COMP_VP, 1, 1, 1};
    struct Case {
      std::string what;
      int16_t session;
      std::vector<std::pair<uint16_t, Bytes>> elements;
      Want want;
      std::string message;
    } cases[] = {
        {"device",
         0,
         {{CSD_ATCHCMD, bytes_of(CSD_ATCHCMD_DATA{3, 1, 1, 1})}},
         {1, 1},
         "Control sub-server: attach device 3 is not valid"},
        {"nothing configured",
         0,
         {{CSD_ATCHCMD, bytes_of(CSD_ATCHCMD_DATA{COMP_VR, 1, 1, 1})}},
         {11, 0},
         ""},
        {"period",
         0,
         {{CSD_ATCHCMD, bytes_of(CSD_ATCHCMD_DATA{COMP_VP, 4, 1, 1})}},
         {1, 2},
         "Control sub-server: attach period 4 is not valid"},
        {"binding", 0, {{CSD_ATCHCMD, bytes_of(CSD_ATCHCMD_DATA{COMP_VP, 1, 2, 1})}}, {1, 3}, ""},
        {"force", 0, {{CSD_ATCHCMD, bytes_of(CSD_ATCHCMD_DATA{COMP_VP, 1, 1, 0})}}, {1, 4}, ""},
        {"no command",
         0,
         {},
         {2, CSD_ATCHCMD},
         "Control sub-server: request CSF_ATTACH has no element CSD_ATCHCMD"},
        {"short command", 0, {{CSD_ATCHCMD, Bytes(6, 1)}}, {-3, TLDS_RC_MALFORMED}, ""},
        {"requirement kind",
         0,
         {{CSD_ATCHCMD, bytes_of(ok)}, {CSD_ATCHREQ, requirement(3, {})}},
         {1, 5},
         "Control sub-server: attach requirement 3 is not valid"},
        {"requirement twice",
         0,
         {{CSD_ATCHCMD, bytes_of(ok)},
          {CSD_ATCHREQ, requirement(ATCHREQ_INST, {0, 3})},
          {CSD_ATCHREQ, requirement(ATCHREQ_INST, {1, 1})}},
         {15, 2},
         "Control sub-server: attach requirement type 2 is given twice"},
        {"no line for a voice instance", 0, {{CSD_ATCHCMD, bytes_of(ok)}}, {11, 0}, ""},
        {"number not configured, no line",
         0,
         {{CSD_ATCHCMD, bytes_of(CSD_ATCHCMD_DATA{COMP_NIF, 1, 1, 1})},
          {CSD_ATCHREQ, Bytes{11, 0, 3, 0, '9', '9', '9'}}},
         {13, 11},
         ""},
        {"number longer than its element",
         0,
         {{CSD_ATCHCMD, bytes_of(CSD_ATCHCMD_DATA{COMP_NIF, 1, 1, 1})},
          {CSD_ATCHREQ, Bytes{11, 0, 9, 0, '9'}}},
         {-3, TLDS_RC_MALFORMED},
         ""},
        {"device requirement starting with =",
         0,
         {{CSD_ATCHCMD, bytes_of(ok)}, {CSD_ATCHDEVREQ, devreq("=G711")}},
         {-5, 0},
         ""},
        {"device requirement with two =",
         0,
         {{CSD_ATCHCMD, bytes_of(ok)}, {CSD_ATCHDEVREQ, devreq("CODEC=G=711")}},
         {-5, 0},
         ""},
        {"device requirement blank",
         0,
         {{CSD_ATCHCMD, bytes_of(ok)}, {CSD_ATCHDEVREQ, devreq("   ")}},
         {-5, 0},
         ""},
        {"device requirement without value",
         0,
         {{CSD_ATCHCMD, bytes_of(ok)}, {CSD_ATCHDEVREQ, devreq("CODEC =  ")}},
         {-5, 0},
         ""},
        {"six device requirements",
         0,
         {{CSD_ATCHCMD, bytes_of(ok)},
          {CSD_ATCHDEVREQ, devreq("A")},
          {CSD_ATCHDEVREQ, devreq("B")},
          {CSD_ATCHDEVREQ, devreq("C")},
          {CSD_ATCHDEVREQ, devreq("D")},
          {CSD_ATCHDEVREQ, devreq("E")},
          {CSD_ATCHDEVREQ, devreq("F")}},
         {-5, 0},
         ""},
    };
    for (const Case& c : cases) {
      Reply r;
      const auto got = messages([&] { r = h.ask(c.session, request(CSF_ATTACH, c.elements)); });
      expect(r, c.want, c.what);
      EXPECT_EQ(r.ret.usFunc, CSF_ATTACH) << c.what;
      EXPECT_EQ(r.find(CSD_ATCHREP), nullptr) << c.what;
      if (!c.message.empty()) {
        EXPECT_TRUE(in_order(got, {c.message})) << c.what << "\n" << join(got);
      }
    }

    // With a line: an unknown number is 14; a voice instance outside the
    // implementation or instance range none; the one attached already
    // that does not meet a new requirement 14.
    expect(h.attach(0, COMP_NIF), {0, 0}, "line");
    expect(h.attach(0, COMP_NIF, {{CSD_ATCHREQ, Bytes{11, 0, 3, 0, '9', '9', '9'}}}), {14, 11},
           "number not configured");
    expect(h.attach(0, COMP_VP, {{CSD_ATCHREQ, impl_range(0x7000, 0x6001)}}), {11, 0}, "impl");
    expect(h.attach(0, COMP_VP, {{CSD_ATCHREQ, requirement(ATCHREQ_INST, {3, 3})}}), {11, 0},
           "instance range without that line");
    // "CODEC" alone is met by instances 0 and 1 (condition 2, no value).
    Reply r = h.attach(0, COMP_VP, {{CSD_ATCHDEVREQ, devreq("CODEC")}});
    expect(r, {0, 0}, "keyword only");
    EXPECT_EQ(r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst, 0);
    expect(h.attach(0, COMP_VP, {{CSD_ATCHDEVREQ, devreq("CODEC=G729")}}), {14, 0},
           "attached one does not meet it");
    expect(h.attach(0, COMP_VP, {{CSD_ATCHREQ, requirement(ATCHREQ_INST, {2, 3})}}), {14, 0},
           "attached one outside the instance range");

    Reply f;
    const auto got = messages([&] { f = h.ask(0, request(3, {})); });
    expect(f, {-1, 0}, "function 3");
    EXPECT_TRUE(in_order(got, {"Control sub-server: function 3 is not known"}));
  });
}

TEST(Control, DetachAnswers) {
  with_server([](Host& h) {
    Tst vp("TSTVP");
    Reply r;
    auto got = messages([&] { r = h.detach(0, 3); });
    expect(r, {1, 1}, "device");
    EXPECT_TRUE(in_order(got, {"Control sub-server: detach device 3 is not valid"}));
    got = messages([&] { r = h.ask(0, request(CSF_DETACH, {})); });
    expect(r, {2, CSD_DETACHCMD}, "no element");
    EXPECT_TRUE(
        in_order(got, {"Control sub-server: request CSF_DETACH has no element CSD_DETACHCMD"}));
    got = messages([&] { r = h.detach(0, COMP_VP, 2); });
    expect(r, {21, 0}, "nothing attached");
    EXPECT_TRUE(in_order(
        got, {"Control sub-server: detach of device 6 instance 2: no instance is attached"}));

    expect(h.attach(0, COMP_NIF), {0, 0}, "line");
    expect(h.attach(0, COMP_VP), {0, 0}, "voice");
    const int16_t inst = SesSrvTbl[0][COMP_VP];
    ASSERT_TRUE(vp.noted(std::to_string(inst) + " attach"));
    got = messages([&] { r = h.detach(0, COMP_VP, static_cast<int16_t>(inst == 0 ? 1 : 0)); });
    expect(r, {22, 0}, "another instance");
    EXPECT_EQ(got.size(), 1u);
    const uint32_t before = vp.count();
    expect(h.detach(0, COMP_VP, inst), {0, 0}, "the instance named");
    EXPECT_EQ(vp.count(), before + 1);  // answered before the reply
    EXPECT_EQ(SesSrvTbl[0][COMP_VP], -1);
    EXPECT_EQ(SesSrvTbl[0][COMP_NIF], 0);

    // The client unbinds: everything goes.
    const uint16_t unbind[2] = {TSID_UNBIND, 0};
    ASSERT_EQ(
        TSMsgPut(MSG_ADDR(COMP_CS, 0), h.session(0), MSG_PRIORITY_HIGH, sizeof unbind, unbind),
        MSG_OK);
    expect(h.ask(0, request(CSF_SYSINFO, {})), {0, 0}, "after the unbind");
    EXPECT_EQ(SesSrvTbl[0][COMP_NIF], -1);
  });
}

TEST(Control, RequestsThatCannotBeReadOrAnsweredLeaveTheInstanceRunning) {
  with_server([](Host& h) {
    struct Case {
      std::string what;
      Bytes stream;
    } cases[] = {
        {"type 0", Bytes{0, 0, 0, 0}},
        {"length past the end", Bytes{1, 0, 10, 0, 1, 0}},
        {"function cut short", Bytes{1, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
      const Reply r = h.ask(1, c.stream);
      expect(r, {-3, TLDS_RC_MALFORMED}, c.what);
      EXPECT_EQ(r.ret.usFunc, 0) << c.what;
      EXPECT_EQ(r.ret.sInst, 1) << c.what;
    }
    // A reply its sender cannot take (no such queue) is reported.
    PIB nowhere;
    std::memset(&nowhere, 0, sizeof nowhere);
    nowhere.sInst = 99;
    const auto got = messages([&] {
      ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_CS, 1), &nowhere, MSG_PRIORITY_MED, 6,
                         request(CSF_SYSINFO, {}).data()),
                MSG_OK);
      expect(h.ask(1, request(CSF_SYSINFO, {})), {0, 0}, "next request");
    });
    EXPECT_TRUE(in_order(got, {"Control sub-server failure: rep close, code 913"})) << join(got);
  });
}

TEST(Control, InoperativeAndOperationalInstances) {
  with_server([](Host& h) {
    expect(h.attach(0, COMP_NIF), {0, 0}, "line");
    expect(h.attach(0, COMP_VP), {0, 0}, "voice");
    const int16_t line = SesSrvTbl[0][COMP_NIF], voice = SesSrvTbl[0][COMP_VP];
    PIB vp;
    std::memset(&vp, 0, sizeof vp);
    vp.sComp = COMP_VP;
    vp.sInst = voice;
    auto signal = [&](uint16_t type, int16_t comp, int16_t inst) {
      const int16_t data[4] = {static_cast<int16_t>(type), 4, comp, inst};
      ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_CS, 0), &vp, MSG_PRIORITY_HIGH, sizeof data, data), 0);
      // Handled before the next request of the session.
      expect(h.ask(0, request(CSF_SYSINFO, {})), {0, 0}, "after the signal");
    };
    std::vector<std::string> got = messages([&] { signal(TSID_INOPERATIVE, COMP_VP, voice); });
    const std::string name = "VP inst " + std::to_string(voice);
    EXPECT_TRUE(
        in_order(got, {"Sub-server " + name + " is inoperative (reported by " + name + ")"}))
        << join(got);
    EXPECT_EQ(SesSrvTbl[0][COMP_VP], RES_INOPERATIVE);
    EXPECT_EQ(VP_Table[voice].sStatus, RES_INOPERATIVE);
    EXPECT_EQ(VP_Table[voice].sSess, SESS_INOPERATIVE);
    // A detach of that device alone finds nothing; a new attach another.
    expect(h.detach(0, COMP_VP), {21, 0}, "detach of the inoperative one");
    Reply r = h.attach(0, COMP_VP);
    expect(r, {0, 0}, "attach again");
    EXPECT_NE(r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst, voice);

    got = messages([&] { signal(TSID_OPERATIONAL, COMP_VP, voice); });
    EXPECT_TRUE(
        in_order(got, {"Sub-server " + name + " is operational again (reported by " + name + ")"}));
    EXPECT_EQ(VP_Table[voice].sStatus, RES_FREE);
    EXPECT_EQ(VP_Table[voice].sSess, SESS_OPERATIONAL);

    // A line: its state follows; a component outside 4 to 16 is ignored.
    signal(TSID_INOPERATIVE, COMP_NIF, line);
    EXPECT_EQ(phsubr_line_state(line), CTLBLK_INOPERATIVE);
    EXPECT_EQ(SesSrvTbl[0][COMP_NIF], RES_INOPERATIVE);
    signal(TSID_INOPERATIVE, COMP_SS, 0);
    signal(TSID_INOPERATIVE, COMP_VP, 77);
    EXPECT_EQ(SS_Table[0].sStatus, 1);
    // Detaching everything clears the inoperative column.
    expect(h.detach(0, CS_DETACH_ALL), {0, 0}, "detach all");
    EXPECT_EQ(SesSrvTbl[0][COMP_NIF], -1);
  });
}

TEST(Control, TraceSwitchesByScope) {
  with_server([](Host& h) {
    Tst nif("TSTNIF"), vp("TSTVP");
    expect(h.attach(0, COMP_NIF), {0, 0}, "line");
    expect(h.attach(0, COMP_VP), {0, 0}, "voice");
    expect(h.attach(1, COMP_NIF), {0, 0}, "line of session 1");
    const int16_t voice = SesSrvTbl[0][COMP_VP];
    ASSERT_TRUE(nif.noted(std::to_string(SesSrvTbl[0][COMP_NIF]) + " attach"));
    ASSERT_TRUE(nif.noted(std::to_string(SesSrvTbl[1][COMP_NIF]) + " attach"));
    ASSERT_TRUE(vp.noted(std::to_string(voice) + " attach"));
    const TRACESW on{0, {'1', 0, 0, 0, 0, 0, 0, 0, 0}};
    auto trace = [&](int16_t s, uint16_t fn, uint16_t scope, int16_t sess, int16_t comp,
                     int16_t inst, PIB* from = nullptr) {
      const CSD_SETTRACESW_DATA d{scope, sess, comp, inst, on};
      return h.ask(s, request(fn, {{CSD_SETTRACESW, bytes_of(d)}}), from);
    };
    struct Case {
      std::string what;
      uint16_t scope;
      int16_t sess, comp, inst;
      bool management;
      Want want;
    } cases[] = {
        {"scope", 7, 0, 0, 0, false, {-5, 8}},
        {"TRD", TRSCOPE_INSTANCE, 0, COMP_TRD, 0, true, {-5, 9}},
        {"instance beyond", TRSCOPE_INSTANCE, 0, COMP_VP, 5, true, {-5, 9}},
        {"another session's instance", TRSCOPE_INSTANCE, 0, COMP_NIF, 1, false, {-5, 13}},
        {"everything, from a session", TRSCOPE_ALL, 0, 0, 0, false, {-5, 13}},
        {"a component, from a session", TRSCOPE_COMPONENT, 0, COMP_VP, 0, false, {-5, 13}},
        {"session beyond", TRSCOPE_SESSION, 3, 0, 0, true, {-5, 10}},
        {"another session", TRSCOPE_SESSION, 1, 0, 0, false, {-5, 13}},
        {"line beyond", TRSCOPE_LINE, 9, 0, 0, true, {-5, 10}},
        {"line without a session", TRSCOPE_LINE, 4, 0, 0, true, {-5, 10}},
        {"line of another session", TRSCOPE_LINE, 2, 0, 0, false, {-5, 13}},
        {"manager instance", TRSCOPE_INSTANCE, 0, COMP_VP, 4, true, {0, 0}},
    };
    for (const Case& c : cases) {
      expect(trace(0, CSF_SETTRACE, c.scope, c.sess, c.comp, c.inst,
                   c.management ? h.init() : nullptr),
             c.want, c.what);
    }
    Reply r;
    const auto got = messages([&] { r = h.ask(0, request(CSF_SETTRACE, {})); });
    expect(r, {2, CSD_SETTRACESW}, "no element");
    EXPECT_TRUE(
        in_order(got, {"Control sub-server: request trace cmd has no element CSD_SETTRACESW"}));

    // The session's own line, in memory mode; then a flush of the voice
    // instance; then everything, from the management path.
    uint32_t n0 = nif.count(), v0 = vp.count();
    expect(trace(0, CSF_SETTRACEMEM, TRSCOPE_LINE, 1, 0, 0), {0, 0}, "own line");
    EXPECT_EQ(nif.wait(n0, 1), std::vector<std::string>{"0 settrace 1 1 100000000"});
    EXPECT_EQ(vp.wait(v0, 1),
              std::vector<std::string>{std::to_string(voice) + " settrace 1 1 100000000"});
    expect(trace(0, CSF_FLUSHTRACE, TRSCOPE_SESSION_COMP, -1, COMP_VP, 0), {0, 0}, "flush");
    EXPECT_EQ(vp.wait(v0 + 1, 1), std::vector<std::string>{std::to_string(voice) + " flush"});
    n0 = nif.count();
    v0 = vp.count();
    expect(trace(0, CSF_SETTRACE, TRSCOPE_ALL, 0, 0, 0, h.init()), {0, 0}, "everything");
    EXPECT_EQ(nif.wait(n0, 4).size(), 4u);
    EXPECT_EQ(vp.wait(v0, 4).size(), 4u);
  });
}

TEST(Control, DiagnosticRecordingAndStatistics) {
  with_server([](Host& h) {
    expect(h.attach(0, COMP_NIF), {0, 0}, "line");
    const uint16_t line = static_cast<uint16_t>(SesSrvTbl[0][COMP_NIF] + 1);
    auto diag = [&](uint16_t action, uint16_t l, PIB* from = nullptr) {
      return h.ask(0, request(CSF_DIAGREC, {{CSD_DIAGREC, bytes_of(CSD_DIAGREC_DATA{action, l})}}),
                   from);
    };
    Reply r = diag(DIAGREC_START, line);
    expect(r, {0, 0}, "start");
    auto rep = r.get<CSD_DIAGRECREP_DATA>(CSD_DIAGRECREP);
    EXPECT_EQ(rep.usResult, 1);
    EXPECT_EQ(rep.usNameLen, 12);
    EXPECT_EQ(std::string(rep.achName, 12), "DIAG0001.WAV");
    expect(diag(3, line), {-5, 11}, "action");
    expect(diag(1, 0), {-5, 12}, "line 0");
    expect(diag(1, 5), {-5, 12}, "line beyond");
    expect(diag(1, line == 1 ? 2 : 1), {-5, 13}, "another line");
    r = diag(DIAGREC_STOP, 4, h.init());
    expect(r, {0, 0}, "any line, from the management path");
    EXPECT_EQ(r.get<CSD_DIAGRECREP_DATA>(CSD_DIAGRECREP).usResult, 2);
    expect(h.ask(0, request(CSF_DIAGREC, {})), {-4, CSD_DIAGREC}, "no element");

    // SS dumps its statistics.
    struct Ss {
      PHSS_WAITDUMPS_FN wait;
    };
    constexpr std::array kSs{vs::entry<&Ss::wait>("phss_wait_dumps")};
    vs::Plugin<Ss> ss("PHSS", kSs);
    ASSERT_TRUE(ss);
    expect(h.ask(2, request(CSF_DUMPSTATS, {})), {0, 0}, "statistics");
    EXPECT_EQ(ss->wait(1, kAnswerWait), 1u);

    // The message-system test needs the management path.
    expect(h.ask(0, request(CSF_MSGTEST, {})), {-5, 13}, "message test from a session");
  });
}

TEST(Control, DetachWaitsForRoomInABusyInstancesQueue) {
  with_server([](Host& h) {
    Tst vp("TSTVP");
    expect(h.attach(0, COMP_NIF), {0, 0}, "line");
    expect(h.attach(0, COMP_VP), {0, 0}, "voice");
    const int16_t voice = SesSrvTbl[0][COMP_VP];
    const uint32_t addr = MSG_ADDR(COMP_VP, voice);
    ASSERT_TRUE(vp.noted(std::to_string(voice) + " attach"));
    // The instance holds on a request while its queue fills up.
    const uint32_t before = vp.count();
    const Bytes hold = request(TST_FUNC_HOLD, {});
    ASSERT_EQ(
        TSMsgPut(addr, h.init(), MSG_PRIORITY_MED, static_cast<uint16_t>(hold.size()), hold.data()),
        0);
    EXPECT_EQ(vp.wait(before, 1), std::vector<std::string>{std::to_string(voice) + " hold"});
    const uint16_t call[3] = {TSID_NEWCALL, 2, 0};
    int queued = 0;
    while (TSMsgPut(addr, h.init(), MSG_PRIORITY_MED, sizeof call, call) == MSG_OK) ++queued;

    // The detach waits for room; then the instance is detached, not lost.
    const Bytes detach =
        request(CSF_DETACH, {{CSD_DETACHCMD, bytes_of(CSD_DETACHCMD_DATA{COMP_VP, -1})}});
    ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_CS, 0), h.session(0), MSG_PRIORITY_MED,
                       static_cast<uint16_t>(detach.size()), detach.data()),
              0);
    const std::string full =
        "CS detach signal to 6:" + std::to_string(voice) + " finds the queue full";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
    auto seen = [&] {
      for (const auto& l : log_lines())
        if (l == full) return true;
      return false;
    };
    while (!seen() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_TRUE(seen());
    vp.release();

    std::vector<uint8_t> buf(1024);
    uint16_t len = 0;
    ASSERT_EQ(TSMsgGetFrom(h.session(0), MSG_ADDR(COMP_CS, 0), buf.data(), 1024, kAnswerWait, &len),
              0);
    Reply r = decode(buf.data(), len);
    r.rc = MSG_OK;
    expect(r, {0, 0}, "detach");
    // The detach signal overtakes the calls still queued; all are served.
    const auto events = vp.wait(before, 2 + static_cast<uint32_t>(queued));
    EXPECT_EQ(std::count(events.begin(), events.end(), std::to_string(voice) + " detach 0"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), std::to_string(voice) + " message 44020"),
              queued);
    EXPECT_EQ(VP_Table[voice].sStatus, RES_FREE);
    EXPECT_EQ(VP_Table[voice].sSess, SESS_DETACHED);
    // The hold's own answer.
    ASSERT_EQ(TSMsgGetFrom(h.init(), addr, buf.data(), 1024, kAnswerWait, &len), 0);
    EXPECT_EQ(decode(buf.data(), len).ret.usFunc, TST_FUNC_HOLD);
  });
}

TEST(Control, ConcurrentAttachesNeverShareAnInstance) {
  with_server([](Host& h) {
    // Three sessions attach a line and a voice instance at once, then
    // detach everything, again and again.
    for (int round = 0; round < 10; ++round) {
      std::vector<std::thread> sessions;
      std::atomic<int> failures{0};
      for (int16_t s = 0; s < 3; ++s) {
        sessions.emplace_back([&, s] {
          if (h.attach(s, COMP_NIF).ret.sFunRc != 0) ++failures;
          if (h.attach(s, COMP_VP).ret.sFunRc != 0) ++failures;
        });
      }
      for (auto& t : sessions) t.join();
      // Three lines of four; a voice instance each (line 3 has only one).
      std::vector<int16_t> lines, voices;
      for (int16_t s = 0; s < 3; ++s) {
        const int16_t line = SesSrvTbl[s][COMP_NIF], voice = SesSrvTbl[s][COMP_VP];
        lines.push_back(line);
        if (voice >= 0) voices.push_back(voice);
        if (line >= 0) {
          EXPECT_EQ(NIF_Table[line].r.sSess, s);
        }
        if (voice >= 0) {
          EXPECT_EQ(VP_Table[voice].sSess, s);
        }
      }
      std::sort(lines.begin(), lines.end());
      std::sort(voices.begin(), voices.end());
      EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << round;
      EXPECT_EQ(std::adjacent_find(voices.begin(), voices.end()), voices.end()) << round;
      EXPECT_EQ(lines, (std::vector<int16_t>{0, 1, 2})) << round;
      EXPECT_EQ(voices.size(), 3u) << round;
      sessions.clear();
      for (int16_t s = 0; s < 3; ++s) {
        sessions.emplace_back([&, s] {
          if (h.detach(s, CS_DETACH_ALL).ret.sFunRc != 0) ++failures;
        });
      }
      for (auto& t : sessions) t.join();
      EXPECT_EQ(failures.load(), 0) << round;
    }
  });
}

TEST(Control, Dump) {
  with_server([](Host& h) {
    const std::string d = written([&](FILE* f) {
      for (TS_DLLREC* r : h.modules()) {
        if (r->usComp == COMP_CS) r->pfnDump(h.init(), f);
      }
    });
    const auto lines = lines_of(d);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Control Server Dump");
    EXPECT_EQ(lines[2].substr(0, 30), "  LCTL.DLL link date / time 20");
    EXPECT_EQ(lines[3].substr(0, 34), "  PHSERVER.DLL link date / time 20");
    EXPECT_EQ(lines[4].substr(0, 30), "  PHSUBR.DLL link date / time ");
    EXPECT_TRUE(in_order(
        lines, {"CS Instance Block Dump", "Control Server Data", "SUB-SERVER NAME NAME TABLE"}))
        << d;
    int pibs = 0;
    for (const auto& l : lines) pibs += l.rfind("PIB addr ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(pibs, 3);
  });
}

TEST(Control, EntriesOnTheirOwn) {
  in_child([] {
    catalogue();
    struct Entries {
      TS_IDENTIFY_FN identify;
      TS_INIT_FN init;
    };
    constexpr std::array kEntries{vs::entry<&Entries::identify>("TS_Identify"),
                                  vs::entry<&Entries::init>("TS_Init")};
    vs::Plugin<Entries> cs("LCTL", kEntries);
    ASSERT_TRUE(cs) << cs.error().text();
    PIB pib;
    std::memset(&pib, 0, sizeof pib);
    char name[20];
    uint32_t type = 0;
    int16_t comp = 0;
    EXPECT_EQ(cs->identify(&pib, name, 10, &type, &comp), 0);
    EXPECT_STREQ(name, "Control S");
    EXPECT_EQ(type, static_cast<uint32_t>(CS_SERVER_TYPE));
    EXPECT_EQ(comp, COMP_CS);
    int rc = 0;
    const auto got = messages([&] { rc = cs->init(&pib, 1, 2, nullptr); });
    EXPECT_EQ(rc, 1001);
    EXPECT_EQ(got,
              std::vector<std::string>{"Control sub-server: first instance 1 given, 0 expected"});
  });
}

}  // namespace
