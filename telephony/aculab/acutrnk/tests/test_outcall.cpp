// Outbound calls, hook flashes, ISDN transfers, listening and line
// parameters on the simulated boards: ACUTRNK in a Telephony Server host
// beside DLGVOICE and the voice-function test sub-server; the trunk board's
// dial plan scripts who answers each number, and the voice board analyses
// the call the line's voice channel hears. Each case runs in a process of
// its own (initialise is once per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "calltest.h"
#include "phsubr.h"
#include "trunktest.h"
#include "vptest.h"

namespace outcall_test {

namespace {

using boothost::Bytes;
using boothost::Reply;
using calltest::Server;
using calltest::Session;

constexpr int16_t kSession = 0;
constexpr uint16_t kMakeCall = 4, kWaitForCall = 5, kSetLineState = 8, kListen = 15, kUnListen = 16,
                   kGetInfo = 17, kSetParameter = 16385;
constexpr int32_t kExtCli = 0x20000001, kNoAnswerTime = 0x40000002;

// Element 140: 100, 1, 0, the length word, then the number.
std::pair<uint16_t, Bytes> call_cmd(const std::string& number, int length = -1) {
  const uint16_t head[4] = {100, 1, 0, static_cast<uint16_t>(length < 0 ? number.size() : length)};
  Bytes b(sizeof head + number.size());
  std::memcpy(b.data(), head, sizeof head);
  std::memcpy(b.data() + sizeof head, number.data(), number.size());
  return {140, b};
}
std::pair<uint16_t, Bytes> parm(int32_t id, int32_t use_default = 0) {
  const int32_t w[2] = {id, use_default};
  Bytes b(sizeof w);
  std::memcpy(b.data(), w, sizeof w);
  return {10, b};
}

ACUSIM_PLAN steps(std::initializer_list<ACUSIM_STEP> s) {
  ACUSIM_PLAN p{};
  for (const ACUSIM_STEP& x : s) p.steps[p.nsteps++] = x;
  return p;
}
ACUSIM_PLAN with_cpa(ACUSIM_PLAN p, VSIM_CPA cpa) {
  p.cpa = cpa;
  return p;
}

// The session of the cases: line, voice and voice-function instances; the
// line's no-answer time set to 3 s.
struct Bench {
  explicit Bench(Server& s)
      : line(s.attach(kSession, COMP_NIF)),
        vp(s.attach(kSession, COMP_VP)),
        iv(s.attach(kSession, COMP_IV)),
        ts(calltest::timeslot_of(line)),
        session(s.session(kSession)),
        tstiv("TSTIV") {
    const Reply r = session.ask(line, kSetParameter, {parm(kNoAnswerTime), number(300)});
    EXPECT_EQ(r.get<int32_t>(11), 0);
  }
  static std::pair<uint16_t, Bytes> number(int32_t v) { return {13, boothost::bytes_of(v)}; }
  long slot() const { return ACUSIM_SLOT(0, ts); }
  // Whether the session's voice-function instance heard of a new call
  // after its first `since` events: it notes the signal on its own thread,
  // so a signal is waited for.
  bool newcall_signalled(bool expected, uint32_t since = 0) {
    return tstiv.noted_after(since, std::to_string(iv) + " message " + std::to_string(TSID_NEWCALL),
                             expected);
  }
  // What the trunk timeslot transmits: the bus timeslot it takes, -1 none.
  int trunk_input() {
    int mode = 0, in_stream = 0, in_ts = 0, pattern = 0;
    if (acusim_output(call_port_2_swdrvr(0), call_port_2_stream(0), ts, &mode, &in_stream, &in_ts,
                      &pattern) != 0 ||
        mode != ACU_SW_CONNECT || in_stream != ACU_BUS_STREAM)
      return -1;
    return in_ts;
  }
  static int voice_ts(int16_t line) { return vsim_xmit_ts(line / 4 + 1, line % 4 + 1); }
  bool trunk_hears_voice() { return trunk_input() == voice_ts(line); }
  // Answers a ringing call: the reply's result.
  int16_t answer() {
    EXPECT_EQ(acusim_wait_armed(0, ts, boothost::kAnswerWait), 0);
    EXPECT_EQ(session.request(line, kWaitForCall, {{160, calltest::wait_for_call_cmd()}}), MSG_OK);
    ACUSIM_NUMBERS n{};
    std::snprintf(n.calling, sizeof n.calling, "4000");
    EXPECT_EQ(acusim_ring(0, ts, &n, 0), 0);
    return session.reply(line).ret.sFunRc;
  }
  // The statistics events of class 2 (outbound calls) so far.
  std::vector<int> call_events() const {
    std::vector<PHSUBR_LINE_EVENT> e(phsubr_line_events(COMP_NIF, line, nullptr, 0));
    phsubr_line_events(COMP_NIF, line, e.data(), static_cast<uint32_t>(e.size()));
    std::vector<int> out;
    for (const auto& x : e)
      if (x.sClass == 2 && x.lUpdate == 0) out.push_back(x.sEvent);
    return out;
  }

  int16_t line, vp, iv;
  int ts;
  Session session;
  boothost::Tst tstiv;
};

// Element 141's outcome and phase, -1 each without it.
std::pair<int, int> outcome_of(const Reply& r) {
  const Bytes* b = r.find(141);
  if (b == nullptr || b->size() != 8) return {-1, -1};
  int16_t w[4];
  std::memcpy(w, b->data(), sizeof w);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[3], 0);
  return {w[0], w[2]};
}

std::vector<std::string> log_lines() {
  std::ifstream f("NIFEPCAL.OUT");
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// The place-call log entry of the last call, looked for past the log's
// first `from` lines: its four lines from "Line", or fewer when the log
// holds less.
std::vector<std::string> log_entry(int16_t line, const std::string& number, size_t from = 0) {
  char head[64];
  std::snprintf(head, sizeof head, "Line %02d call %-18.18s ", line + 1, number.c_str());
  const auto all = log_lines();
  for (size_t i = all.size(); i-- > from;)
    if (all[i].rfind(head, 0) == 0)
      return std::vector<std::string>(all.begin() + static_cast<long>(i),
                                      all.begin() + static_cast<long>(std::min(i + 4, all.size())));
  return {};
}

int64_t calls_of(const char* function, int64_t from) {
  int64_t n = 0;
  for (int64_t s = acusim_log_find(function, from); s != 0; s = acusim_log_find(function, s + 1))
    ++n;
  return n;
}

// ---- outbound calls --------------------------------------------------------------------

struct OutCase {
  const char* name;
  int sigsys;
  ACUSIM_PLAN plan;
  int16_t result, outcome, phase;
  bool on_hook;             // the line is back on hook
  std::vector<int> events;  // class 2 statistics events
  char mark;                // the time mark of the state check, 0 none
  const char* log;          // the log text (a pattern; null: no log entry)
};

// Places the case's call and checks its outcome: what the call added to
// the boards' log, the statistics and the place-call log.
void place_call(Bench& b, const OutCase& c) {
  ASSERT_EQ(acusim_plan("5551234", &c.plan), 0);
  const int64_t from = acusim_log_count() + 1;
  const size_t events_before = b.call_events().size();
  const size_t log_before = log_lines().size();
  const uint32_t noted_before = b.tstiv.count();
  const Reply r = b.session.ask(b.line, kMakeCall, {call_cmd("5551234")});
  ASSERT_EQ(r.rc, MSG_OK);
  EXPECT_EQ(+r.ret.sFunRc, c.result);
  EXPECT_EQ(outcome_of(r), std::make_pair(+c.outcome, +c.phase));
  EXPECT_EQ(b.session.hook(b.line), c.on_hook ? NIF_HOOK_ON : NIF_HOOK_OFF);
  // Only a person or a fax is connected and announced to the session.
  const bool connected = (c.outcome == 1 || c.outcome == 8) && c.phase == 2;
  EXPECT_EQ(b.trunk_hears_voice(), connected);
  EXPECT_EQ(b.newcall_signalled(connected, noted_before), connected);
  const std::vector<int> events = b.call_events();
  EXPECT_EQ(std::vector<int>(events.begin() + static_cast<long>(events_before), events.end()),
            c.events);
  // The call placed: number and the line's phone number.
  ACUSIM_LOG placed{};
  ASSERT_EQ(acusim_log_get(acusim_log_find("call_openout", from), &placed), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(placed.block_in + ACU_OPENOUT_DEST), "5551234");
  EXPECT_STREQ(reinterpret_cast<const char*>(placed.block_in + ACU_OPENOUT_ORIG), "4711");
  const auto entry = log_entry(b.line, "5551234", log_before);
  if (c.log == nullptr) {
    EXPECT_TRUE(entry.empty());
    return;
  }
  ASSERT_EQ(entry.size(), 4u) << boothost::join(log_lines());
  const std::string t = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
  char head[40];
  std::snprintf(head, sizeof head, "Line %02d call %-18.18s ", b.line + 1, "5551234");
  const std::string mark = c.mark == 0 ? "" : std::string("\\") + c.mark + t;
  EXPECT_TRUE(std::regex_match(
      entry[0], std::regex(std::string(head) + t + "-" + t + mark + " StdCPA " + c.log)))
      << entry[0];
  EXPECT_TRUE(std::regex_match(entry[1], std::regex("    \\[TT=( *[0-9]+) FO=.* AS=( *[0-9]+)")))
      << entry[1];
  EXPECT_EQ(entry[2].rfind("     CT=", 0), 0u) << entry[2];
  EXPECT_TRUE(std::regex_match(entry[3], std::regex("     ER=.* ST=( *[0-9]+) ID=( *[0-9]+)\\]")))
      << entry[3];
}

TEST(Outcall, OutboundCallsByFarEnd) {
  const ACUSIM_STEP ringing{ACUL_CS_OUTGOING_RINGING, 0, 100};
  const ACUSIM_STEP answered{ACUL_CS_CALL_CONNECTED, 0, 400};
  ACUSIM_PLAN tsbusy{};
  tsbusy.result = ERR_TSBUSY;
  auto refused = [](int cause) { return steps({{ACUL_CS_REMOTE_DISCONNECT, cause, 0}}); };
  const OutCase cases[] = {
      {"person",
       S_ETS300,
       with_cpa(steps({ringing, answered}), {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500}),
       0,
       1,
       2,
       false,
       {0, 1},
       '#',
       "Answered \\(CAD\\)"},
      {"machine by connection type",
       S_ETS300,
       with_cpa(steps({ringing, answered}), {CR_CNCT, CON_PAMD, 450, 0, 0, 0, 700}),
       0,
       2,
       2,
       false,
       {0, 3, 9},
       '#',
       "Answer m/c \\(PAMD\\)"},
      // An answer of 4 s against the line's 3 s answering-machine time.
      {"machine by answer time",
       S_ETS300,
       with_cpa(steps({ringing, answered}), {CR_CNCT, CON_CAD, 400, 0, 0, 0, 700}),
       0,
       2,
       2,
       false,
       {0, 3, 9},
       '#',
       "Answer m/c \\(TIME\\)"},
      {"fax",
       S_ETS300,
       with_cpa(steps({{ACUL_CS_CALL_CONNECTED, 0, 200}}), {CR_FAXTONE, 0, 0, 0, 0, TID_FAX1, 500}),
       0,
       8,
       2,
       false,
       {0, 1},
       '#',
       "FAX/modem"},
      {"busy",
       S_ETS300,
       steps({ringing, {ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 300}}),
       0,
       4,
       2,
       false,
       {0, 2, 9},
       0,
       "Busy"},
      // Ringing until the line's no-answer time (3 s) ends the analysis.
      {"no answer", S_ETS300, steps({ringing}), 0, 5, 2, false, {0, 3, 9}, 0, "No answer"},
      // No ringback heard, but the network reports the call answered:
      // robbed-bit signalling believes the network, E1 CAS does not.
      {"no ringback then answered, signalling 9",
       S_T1RBS,
       with_cpa(steps({{ACUL_CS_CALL_CONNECTED, 0, 200}}), {CR_NORB, 0, 0, 0, 0, 0, 300}),
       0,
       1,
       2,
       false,
       {0, 1},
       '+',
       "Answered \\(Unknown\\)"},
      {"no ringback then answered, signalling 4",
       S_CAS,
       with_cpa(steps({{ACUL_CS_CALL_CONNECTED, 0, 200}}), {CR_NORB, 0, 0, 0, 0, 0, 300}),
       0,
       6,
       2,
       false,
       {0, 3, 9},
       '+',
       "No ringback"},
      {"operator intercept",
       S_ETS300,
       with_cpa(steps({{ACUL_CS_CALL_CONNECTED, 0, 100}}), {CR_CEPT, 0, 0, 0, 0, 0, 300}),
       0,
       3,
       2,
       false,
       {0, 3, 9},
       0,
       "Operator Intercept"},
      {"no dial tone",
       S_ETS300,
       with_cpa(steps({}), {CR_NODIALTONE, 0, 0, 0, 'L', TID_DIAL_LCL, 100}),
       0,
       0,
       2,
       false,
       {0, 3, 9},
       0,
       "No dialtone"},
      {"analysis error taken as a person",
       S_ETS300,
       with_cpa(steps({ringing}), {CR_ERROR, 0, 0, CR_TMOUTON, 0, 0, 200}),
       0,
       1,
       2,
       false,
       {0, 1},
       0,
       "CPA error"},
      // Refused by the network at once: the clearing cause decides.
      {"refused, cause 1", S_ETS300, refused(LC_NUMBER_BUSY), 0, 4, 1, true, {0, 2, 9}, 0, nullptr},
      {"refused, cause 2", S_ETS300, refused(LC_NO_ANSWER), 0, 5, 1, true, {0, 9}, 0, nullptr},
      {"refused, cause 3",
       S_ETS300,
       refused(LC_NUMBER_UNOBTAINABLE),
       0,
       3,
       1,
       true,
       {0, 3, 9},
       0,
       nullptr},
      {"refused, cause 8", S_ETS300, refused(LC_CALL_FAILED), 0, 3, 1, true, {0, 3, 9}, 0, nullptr},
      {"refused, another cause",
       S_ETS300,
       refused(LC_NORMAL),
       5,
       0,
       0,
       true,
       {0, 3, 9},
       0,
       nullptr},
      // A network that stays in a state the line does not follow: given up
      // after the no-answer time, as a failed call (cause 8).
      {"network stuck in another state",
       S_ETS300,
       steps({{ACUL_CS_WAIT_FOR_ACCEPT, 0, 0}}),
       0,
       3,
       1,
       true,
       {0, 3, 9},
       0,
       nullptr},
      {"timeslot busy", S_ETS300, tsbusy, 0, 6, 0, false, {0, 3, 9}, 0, nullptr},
  };
  // The cases of one signalling system share a server: the application
  // hangs up a call the line kept before the next case.
  for (const int sigsys : calltest::systems_of(cases)) {
    SCOPED_TRACE(testing::Message() << "signalling system " << sigsys);
    vptest::in_child([&] {
      std::remove("NIFEPCAL.OUT");
      Server server(sigsys, 10, 2, 0, "LOG_PLACECALL");
      ASSERT_TRUE(server.ok());
      Bench b(server);
      for (const OutCase& c : cases) {
        if (c.sigsys != sigsys) continue;
        SCOPED_TRACE(c.name);
        place_call(b, c);
        if (testing::Test::HasFatalFailure()) return;
        if (c.on_hook) continue;
        const Reply r =
            b.session.ask(b.line, kSetLineState, {{200, boothost::bytes_of(int16_t{4})}});
        ASSERT_EQ(r.ret.sFunRc, 0);
        ASSERT_EQ(b.session.hook(b.line), NIF_HOOK_ON);
      }
    });
  }
}

// An analysis that cannot run is taken as no answer; its log entry holds
// the two time stamps only.
TEST(Outcall, AnalysisThatCannotRun) {
  vptest::in_child([] {
    std::remove("NIFEPCAL.OUT");
    Server server(S_ETS300, 10, 2, 0, "LOG_PLACECALL");
    ASSERT_TRUE(server.ok());
    Bench b(server);
    const acutrnk::NifData* d = trunktest::line_data(b.line);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(vsim_fail(d->hVPChannelDesc.load(), "dx_dial", EDX_BADPARM, 1), 0);
    const Reply r = b.session.ask(b.line, kMakeCall, {call_cmd("5551234")});
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(outcome_of(r), std::make_pair(5, 2));
    EXPECT_FALSE(b.trunk_hears_voice());
    EXPECT_FALSE(b.newcall_signalled(false));
    EXPECT_EQ(b.call_events(), (std::vector<int>{0, 3, 9}));
    const auto entry = log_entry(b.line, "5551234");
    ASSERT_FALSE(entry.empty()) << boothost::join(log_lines());
    const std::string t = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
    EXPECT_TRUE(std::regex_match(entry[0], std::regex("Line 01 call 5551234 {12}" + t + "-" + t)))
        << entry[0];
  });
}

// A leading "&": a hook flash on the call the line has, and what follows it.
TEST(Outcall, HookFlashesAndHostileNumbers) {
  // ISDN without the transfer switch: no flash possible, nothing placed.
  vptest::in_child([] {
    std::remove("NIFEPCAL.OUT");
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_EQ(b.answer(), 0);
    const int64_t from = acusim_log_count() + 1;
    Reply r;
    const auto msgs =
        boothost::messages([&] { r = b.session.ask(b.line, kMakeCall, {call_cmd("&123")}); });
    EXPECT_EQ(+r.ret.sFunRc, 40);
    EXPECT_EQ(r.find(141), nullptr);
    EXPECT_NE(boothost::join(msgs).find("hook flash is not possible"), std::string::npos);
    EXPECT_EQ(calls_of("call_openout", from) + calls_of("call_hold", from), 0);

    // A number longer than its element, or than 31 characters: 2, no call.
    for (const auto& cmd :
         {call_cmd("5551234", 200), call_cmd(std::string(32, '5')), call_cmd("", 1)}) {
      r = b.session.ask(b.line, kMakeCall, {cmd});
      EXPECT_EQ(+r.ret.sFunRc, 2);
      EXPECT_EQ(r.find(141), nullptr);
    }
    r = b.session.ask(b.line, kMakeCall, {parm(1)});
    EXPECT_EQ(+r.ret.sFunRc, 2);
    EXPECT_EQ(calls_of("call_openout", from), 0);
    // 31 characters are placed.
    const std::string longest(31, '7');
    r = b.session.ask(b.line, kSetLineState, {{200, boothost::bytes_of(int16_t{4})}});
    ASSERT_EQ(r.ret.sFunRc, 0);
    r = b.session.ask(b.line, kMakeCall, {call_cmd(longest)});
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(outcome_of(r), std::make_pair(1, 2));
    ACUSIM_CALL call{};
    ASSERT_EQ(acusim_call(b.slot(), &call), 0);
    EXPECT_EQ(call.called, longest);
    // Without the place-call log the call is analysed all the same.
    EXPECT_TRUE(log_lines().empty());
  });
  // E1 CAS: the flash, then the digits dialled in band on the call. The
  // trunk takes them from the audio it hears: the paced clock waits for
  // its ear, which on a loaded machine fell behind what the bus keeps.
  vptest::in_child([] {
    Server server(S_CAS, 10);
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(vsim_pace_clock(1), 0);
    Bench b(server);
    ASSERT_EQ(b.answer(), 0);
    const Reply r = b.session.ask(b.line, kMakeCall, {call_cmd("&123")});
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(outcome_of(r), std::make_pair(1, 2));
    ACUSIM_CALL call{};
    ASSERT_EQ(acusim_call(b.slot(), &call), 0);
    EXPECT_EQ(call.hook_flashes, 1);
    EXPECT_FALSE(call.outgoing);
    ASSERT_EQ(acusim_wait_digits(0, b.ts, 3, boothost::kAnswerWait), 0);
    char digits[16] = {};
    EXPECT_EQ(acusim_tx_digits(0, b.ts, digits, sizeof digits), 3);
    EXPECT_STREQ(digits, "123");
    EXPECT_TRUE(b.trunk_hears_voice());
  });
}

// ---- ISDN transfer ----------------------------------------------------------------------

TEST(Outcall, IsdnTransfer) {
  vptest::in_child([] {
    setenv("VS_DOISDNXFER", "true", 1);
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    const acutrnk::NifData* d = trunktest::line_data(b.line);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(b.answer(), 0);
    ACUSIM_CALL caller{};
    ASSERT_EQ(acusim_call(b.slot(), &caller), 0);

    // "&" alone without a transfer: nothing to take back.
    Reply r;
    auto msgs = boothost::messages([&] { r = b.session.ask(b.line, kMakeCall, {call_cmd("&")}); });
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_NE(boothost::join(msgs).find("no caller is on hold"), std::string::npos);

    // Hold and enquiry: the caller held, the enquiry call the line's call.
    r = b.session.ask(b.line, kMakeCall, {call_cmd("&5000")});
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(outcome_of(r), std::make_pair(1, 2));
    ACUSIM_CALL held{}, enquiry{};
    ASSERT_EQ(acusim_call(caller.handle, &held), 0);
    EXPECT_EQ(held.state, ACUL_CS_HOLD);
    ASSERT_EQ(acusim_call(b.slot(), &enquiry), 0);
    EXPECT_TRUE(enquiry.outgoing);
    EXPECT_STREQ(enquiry.called, "5000");
    EXPECT_EQ(d->lIsdnXfer, 1);
    EXPECT_EQ(d->lOrigCallHandle, caller.handle);
    EXPECT_EQ(d->lCallHandle, enquiry.handle);
    // A second transfer while one is in progress.
    msgs = boothost::messages([&] { r = b.session.ask(b.line, kMakeCall, {call_cmd("&6000")}); });
    EXPECT_EQ(+r.ret.sFunRc, 40);
    EXPECT_NE(boothost::join(msgs).find("already in progress"), std::string::npos);

    // "&" alone: the caller back, the enquiry call released.
    r = b.session.ask(b.line, kMakeCall, {call_cmd("&")});
    EXPECT_EQ(+r.ret.sFunRc, 0);
    ASSERT_EQ(acusim_call(caller.handle, &held), 0);
    EXPECT_EQ(held.state, ACUL_CS_CALL_CONNECTED);
    EXPECT_EQ(acusim_call(enquiry.handle, &enquiry), -1);
    EXPECT_EQ(d->lIsdnXfer, 0);
    EXPECT_EQ(d->lOrigCallHandle, 0);
    EXPECT_EQ(d->lCallHandle, caller.handle);

    // The application's hang-up completes a transfer: the two far ends are
    // joined, the line is back on hook.
    r = b.session.ask(b.line, kMakeCall, {call_cmd("&5000")});
    ASSERT_EQ(r.ret.sFunRc, 0);
    ASSERT_EQ(acusim_call(b.slot(), &enquiry), 0);
    ASSERT_NE(enquiry.handle, caller.handle);
    r = b.session.ask(b.line, kSetLineState, {{200, boothost::bytes_of(int16_t{4})}});
    EXPECT_EQ(+r.ret.sFunRc, 0);
    int64_t seq = acusim_log_find("call_transfer", 1);
    ASSERT_NE(seq, 0);
    ACUSIM_LOG entry{};
    ASSERT_EQ(acusim_log_get(seq, &entry), 0);
    EXPECT_EQ(entry.result, 0);
    int32_t a = 0, c = 0;
    std::memcpy(&a, entry.block_in + ACU_TRANSFER_HANDLEA, 4);
    std::memcpy(&c, entry.block_in + ACU_TRANSFER_HANDLEC, 4);
    EXPECT_EQ(a, caller.handle);
    EXPECT_EQ(c, enquiry.handle);
    EXPECT_EQ(d->lIsdnXfer, 0);
    EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_ON);
  });
  // The far end refuses the hold: no enquiry call, and message 3829 once
  // in the process.
  vptest::in_child([] {
    setenv("VS_DOISDNXFER", "TRUE", 1);
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_EQ(b.answer(), 0);
    ASSERT_EQ(acusim_reject(b.slot(), 1, 0), 0);
    const int64_t from = acusim_log_count() + 1;
    for (int i = 0; i < 2; ++i) {
      Reply r;
      const auto msgs =
          boothost::messages([&] { r = b.session.ask(b.line, kMakeCall, {call_cmd("&5000")}); });
      EXPECT_EQ(+r.ret.sFunRc, 0);
      EXPECT_EQ(boothost::join(msgs).find("not held after the hold request") != std::string::npos,
                i == 0)
          << boothost::join(msgs);
    }
    EXPECT_EQ(calls_of("call_hold", from), 2);
    EXPECT_EQ(calls_of("call_openout", from), 0);
    EXPECT_EQ(trunktest::line_data(b.line)->lIsdnXfer, 0);
  });
  // The caller clears as the board takes the hold: 47, no enquiry call.
  vptest::in_child([] {
    setenv("VS_DOISDNXFER", "TRUE", 1);
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_EQ(b.answer(), 0);
    ASSERT_EQ(acusim_reject(b.slot(), ACUSIM_HOLD_CLEARS, 0), 0);
    const int64_t from = acusim_log_count() + 1;
    const Reply r = b.session.ask(b.line, kMakeCall, {call_cmd("&5000")});
    EXPECT_EQ(+r.ret.sFunRc, 47);
    EXPECT_EQ(r.find(141), nullptr);
    EXPECT_EQ(calls_of("call_hold", from), 1);
    EXPECT_EQ(calls_of("call_openout", from), 0);
    EXPECT_EQ(trunktest::line_data(b.line)->lIsdnXfer, 0);
  });
}

// ---- line parameters, listening, details ---------------------------------------------

TEST(Outcall, SetParameter) {
  vptest::in_child([] {
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    const acutrnk::NifData* d = trunktest::line_data(b.line);
    ASSERT_NE(d, nullptr);
    const std::string def = d->szDefExt;
    const unsigned short def_time = static_cast<unsigned short>(d->sDefNoAnswer);
    const std::string n31(31, '3'), n32(32, '4');
    auto text = [](const std::string& s) {
      return std::make_pair(uint16_t{12}, boothost::bytes_of(s));
    };
    struct Row {
      const char* name;
      std::vector<std::pair<uint16_t, Bytes>> elements;
      int16_t result;
      int32_t aux, outcome;  // outcome -1: no element 11
      std::string ext;
      unsigned short noanswer;
    };
    const Row rows[] = {
        {"31 characters", {parm(kExtCli), text(n31)}, 0, 0, 0, n31, 300},
        {"32 characters", {parm(kExtCli), text(n32)}, 0, 0, 2, n31, 300},
        {"ext default", {parm(kExtCli, 1)}, 0, 0, 0, def, 300},
        {"time 0", {parm(kNoAnswerTime), Bench::number(0)}, 0, 0, 2, def, 300},
        {"time 65536", {parm(kNoAnswerTime), Bench::number(65536)}, 0, 0, 2, def, 300},
        {"time 65535", {parm(kNoAnswerTime), Bench::number(65535)}, 0, 0, 0, def, 65535},
        {"time default", {parm(kNoAnswerTime, 1)}, 0, 0, 0, def, def_time},
        {"unknown id", {parm(0x20000002), Bench::number(5)}, 0, 0, 1, def, def_time},
        {"no parameter", {text(n31)}, -4, 10, -1, def, def_time},
        {"no text", {parm(kExtCli), Bench::number(5)}, -4, 10, -1, def, def_time},
        {"no number", {parm(kNoAnswerTime), text("5")}, -4, 10, -1, def, def_time},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const Reply r = b.session.ask(b.line, kSetParameter, row.elements);
      EXPECT_EQ(+r.ret.sFunRc, row.result);
      EXPECT_EQ(+r.ret.lAux, row.aux);
      if (row.outcome < 0) {
        EXPECT_EQ(r.find(11), nullptr);
      } else {
        EXPECT_EQ(r.get<int32_t>(11), row.outcome);
      }
      EXPECT_EQ(std::string(d->szUpdExt), row.ext);
      EXPECT_EQ(d->Cap.ca_noanswer, row.noanswer);
    }
  });
}

TEST(Outcall, ListenAndDetails) {
  vptest::in_child([] {
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_EQ(b.answer(), 0);
    ASSERT_TRUE(b.trunk_hears_voice());
    auto listen = [&](int32_t ts) {
      return b.session.ask(b.line, kListen, {{250, boothost::bytes_of(ts)}});
    };
    // The timeslot already heard: nothing is switched.
    int64_t from = acusim_log_count() + 1;
    Reply r = listen(Bench::voice_ts(b.line));
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(calls_of("sw_set_output", from), 0);
    // Another line's voice channel, then back to its own.
    const int other = Bench::voice_ts(1);
    r = listen(other);
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_EQ(b.trunk_input(), other);
    r = b.session.ask(b.line, kUnListen);
    EXPECT_EQ(+r.ret.sFunRc, 0);
    EXPECT_TRUE(b.trunk_hears_voice());
    // Outside the bus: -3, nothing switched; no timeslot: -4 with 250.
    from = acusim_log_count() + 1;
    for (int32_t ts : {-5, SC_PEBBASE, 0x7FFFFFFF}) {
      r = listen(ts);
      EXPECT_EQ(+r.ret.sFunRc, -3) << ts;
    }
    r = b.session.ask(b.line, kListen);
    EXPECT_EQ(+r.ret.sFunRc, -4);
    EXPECT_EQ(+r.ret.lAux, 250);
    EXPECT_EQ(calls_of("sw_set_output", from), 0);
    EXPECT_TRUE(b.trunk_hears_voice());

    // Element 260 against the channel data the line gives the voice channel.
    const uint16_t head[3] = {NIFID_PEBDATAREQ, 2, 0};
    Bytes req(6);
    std::memcpy(req.data(), head, 6);
    ASSERT_EQ(b.session.send(b.line, req), MSG_OK);
    const Bytes cd = b.session.from(b.line);
    ASSERT_EQ(cd.size(), 4u + NIF_CHANDATA_SIZE);
    NIF_CHANDATA chan{};
    std::memcpy(&chan, cd.data() + 4, sizeof chan);
    r = b.session.ask(b.line, kGetInfo);
    EXPECT_EQ(+r.ret.sFunRc, 0);
    Bytes want(94, 0);
    std::snprintf(reinterpret_cast<char*>(want.data()), 20, "dxxxB1C%d", b.line + 1);
    const int32_t sample = chan.sBusLaw == 1 ? 1 : 2;
    const int32_t words[6] = {3, 2, sample, chan.lNifTxSlot, Bench::voice_ts(b.line), sample};
    std::memcpy(want.data() + 20, words, sizeof words);
    ASSERT_NE(r.find(260), nullptr);
    EXPECT_EQ(*r.find(260), want);
  });
}

}  // namespace

}  // namespace outcall_test
