// The agent-extension sub-server in a Telephony Server host on the simulated
// boards: an ACUTRNK line answers a caller on the first E1 port and owns the
// voice channel and its call-progress block; the test speaks for the line to
// the AUXDEVS instance it attached, as the line does; agents are far ends of
// the trunk board's dial plan on the second port. Each case runs in a
// process of its own (initialise is once per process).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "exttest.h"
#include "treepaths.h"
#include "vptest.h"

namespace {

using boothost::Bytes;
using exttest::Answer;
using exttest::Bench;
using exttest::from;
using exttest::Output;
using exttest::plan;
using exttest::Server;
using vptest::in_child;

constexpr char kAgent[] = "5000";
const ACUSIM_STEP kRinging{ACUL_CS_OUTGOING_RINGING, 0, 100};
const ACUSIM_STEP kAnswered{ACUL_CS_CALL_CONNECTED, 0, 400};
// Watch states of the extension's first answer.
constexpr int16_t kWatchOnHook = 2, kWatchGone = 3, kWatching = 4;

std::vector<std::string> log_lines() {
  std::ifstream f("EXTEPCAL.OUT");
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

int64_t calls_of(const char* function, int64_t from) {
  int64_t n = 0;
  for (int64_t s = acusim_log_find(function, from); s != 0; s = acusim_log_find(function, s + 1))
    ++n;
  return n;
}

// The dump lines of one instance (from its "EXT Instance Data" line up to
// its call-progress block).
std::vector<std::string> instance_dump(const std::string& dump, int inst) {
  std::vector<std::string> out;
  int seen = -1;
  for (const auto& l : boothost::lines_of(dump)) {
    if (l.rfind("EXT Instance Data at", 0) == 0) ++seen;
    if (seen == inst && l.rfind("    ", 0) == 0 && l.find('=') != std::string::npos &&
        l.rfind("    lGet", 0) != 0)
      out.push_back(l);
    if (seen == inst && l.rfind("    lGetNIFMsgTimeout", 0) == 0) break;
  }
  return out;
}

bool has(const std::vector<std::string>& lines, const std::string& want) {
  for (const auto& l : lines)
    if (l == want) return true;
  return false;
}

// A server of two extension instances (DEV_NAME=31 and `more`), the line's
// caller answered and its channel exchanged with the first instance:
// `body` runs with them in a process of its own.
void with_caller(int sigsys, const std::string& more,
                 const std::function<void(Server&, Bench&)>& body) {
  in_child([&] {
    Server server(sigsys, exttest::ext_statement(2, 31, more), 2);
    ASSERT_TRUE(server.ok()) << boothost::join(server.messages());
    Bench b(server);
    ASSERT_EQ(b.answer_caller(), 0);
    ASSERT_EQ(b.exchange().result, 0);
    body(server, b);
  });
}

// ---- the exchange ----------------------------------------------------------------------

// Four instances in two statements (DEV_NAME 31 and 13): each works out
// its agent's port and timeslot from its base channel, past timeslot 16 on
// E1, and answers it with the line's signalling system.
TEST(Auxdevs, ExchangeWorksOutTheAgentTimeslot) {
  in_child([] {
    std::remove("EXTEPCAL.OUT");
    Server server(S_ETS300,
                  exttest::ext_statement(2, 31, "LOG_PLACECALL") +
                      exttest::ext_statement(2, 13, "LOG_PLACECALL"),
                  4);
    ASSERT_TRUE(server.ok()) << boothost::join(server.messages());
    // The place-call log is opened once for the process.
    int opened = 0;
    for (const auto& m : server.messages())
      if (m.find("Agent extension place-call log EXTEPCAL.OUT opened") != std::string::npos)
        ++opened;
    EXPECT_EQ(opened, 1) << boothost::join(server.messages());
    Bench b(server);
    ASSERT_EQ(b.answer_caller(), 0);
    struct Row {
      int16_t inst, size;
      int16_t port, stream, ts;
    };
    const Row rows[] = {
        {0, 30, 1, 18, 1},   // channel 30: the second port's first timeslot
        {1, 30, 1, 18, 2},   //
        {2, 30, 0, 16, 15},  // channel 14: the last timeslot before 16
        {3, 30, 0, 16, 17},  // channel 15: timeslot 16 is skipped
        {0, 24, 1, 18, 6},   // 24 timeslots a port: channel 30 is timeslot 6
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << "instance " << r.inst << " size " << r.size);
      b.ext = r.inst;
      const Answer a = b.ask(EXTIF_EXGINFO, b.exchange_elements(r.size));
      ASSERT_TRUE(a.ok);
      EXPECT_EQ(a.result, 0);
      EXPECT_EQ(a.detail, 0);
      ASSERT_EQ(a.types(), (std::vector<uint16_t>{EXTID_EXGINFOREP, EXTID_ACULINFO}));
      EXPECT_EQ(a.words<int32_t>(EXTID_EXGINFOREP)[0], 1);
      EXPECT_EQ(*a.find(EXTID_EXGINFOREP), [] {
        Bytes want(84, 0);
        want[0] = 1;
        return want;
      }());
      EXPECT_EQ(a.words<int16_t>(EXTID_ACULINFO),
                (std::vector<int16_t>{r.port, r.stream, r.ts, 0, S_ETS300}));
    }
    // The instance keeps the line's channel and caller.
    const auto dump = instance_dump(server.dump(), 0);
    const acutrnk::NifData* d = b.data();
    EXPECT_TRUE(has(dump, "    Bus type=11, stream=24, tx ts=" + std::to_string(d->lNifScTx) +
                              ", rx ts=" + std::to_string(d->lVceScTx)))
        << boothost::join(dump);
    EXPECT_TRUE(
        has(dump, "    sCallerNet ts=" + std::to_string(b.caller_ts()) + ", num=0, stream=16"));
    EXPECT_TRUE(has(dump, "    VP chan desc=" + std::to_string(d->hVPChannelDesc.load())));
    EXPECT_TRUE(has(dump, "    orig phone num=>4711<"));

    // A missing element: -4 with its number, nothing kept.
    b.ext = 1;
    auto elements = b.exchange_elements();
    for (size_t drop : {0u, 1u}) {
      auto some = elements;
      some.erase(some.begin() + static_cast<long>(drop));
      const Answer a = b.ask(EXTIF_EXGINFO, some);
      EXPECT_EQ(a.result, -4);
      EXPECT_EQ(a.detail, drop == 0 ? EXTID_EXGINFOREQ : EXTID_ACULINFO);
      EXPECT_TRUE(a.elements.empty());
    }
  });
}

// ---- agent calls ------------------------------------------------------------------------

struct CallCase {
  const char* name;
  ACUSIM_PLAN plan;
  uint16_t mask;
  uint16_t call_result, answer_type;
  const char* log;           // the log line's outcome text (a pattern)
  bool caller_gone = false;  // the caller clears before the agent is called
};

// Calls the agent for the case on the answered caller's line and checks
// the outcome: the answer, who hears whom, what the call added to the
// boards' log and to the place-call log.
void agent_call(Bench& b, const CallCase& c) {
  ASSERT_EQ(acusim_plan(kAgent, &c.plan), 0);
  if (c.caller_gone) {
    ASSERT_EQ(acusim_clear(b.caller(), LC_NORMAL, 0), 0);
    ASSERT_EQ(acusim_wait_state(b.caller(), ACUL_CS_REMOTE_DISCONNECT, boothost::kAnswerWait), 0);
  }
  const int64_t first_entry = acusim_log_count() + 1;
  const size_t logged = log_lines().size();
  const Answer a = b.call(kAgent, c.mask);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.detail, 0);
  // The call result and, whatever it is, the party states and details.
  ASSERT_EQ(a.types(), (std::vector<uint16_t>{EXTID_EXTINITREP, EXTID_EXTCALLST, EXTID_EXTDETAILS,
                                              EXTID_EXTAGNTST, EXTID_EXTLINEDET}));
  EXPECT_EQ(a.words<uint16_t>(EXTID_EXTINITREP),
            (std::vector<uint16_t>{c.call_result, c.answer_type}));
  EXPECT_EQ(a.words<int32_t>(EXTID_EXTCALLST), (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(a.words<int16_t>(EXTID_EXTDETAILS), (std::vector<int16_t>{2, 3, 18, 0}));
  EXPECT_EQ(a.words<int32_t>(EXTID_EXTAGNTST), (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(a.words<int16_t>(EXTID_EXTLINEDET), (std::vector<int16_t>{1, 1, 1, 0, 0}));

  // The agent call placed on the agent's timeslot with the line's number.
  ACUSIM_LOG placed{};
  ASSERT_EQ(acusim_log_get(acusim_log_find("call_openout", first_entry), &placed), 0);
  EXPECT_EQ(acu_get32(placed.block_in, ACU_OPENOUT_NET), 1);
  EXPECT_EQ(acu_get32(placed.block_in, ACU_OPENOUT_TS), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(placed.block_in + ACU_OPENOUT_DEST), kAgent);
  EXPECT_STREQ(reinterpret_cast<const char*>(placed.block_in + ACU_OPENOUT_ORIG), "4711");
  const int handle = acu_get32(placed.block_out, ACU_OPENOUT_HANDLE);
  ACUSIM_CALL agent{};
  const bool connected = c.call_result == EXT_CR_CONNECTED;
  if (connected) {
    // The agent and the line's voice channel hear each other; the
    // caller's own timeslot is idle.
    ASSERT_EQ(acusim_call(handle, &agent), 0);
    EXPECT_FALSE(agent.released);
    EXPECT_EQ(Bench::agent_out(1), from(ACU_BUS_STREAM, b.rx()));
    EXPECT_EQ(b.voice_hears(), from(call_port_2_stream(1), 1));
    EXPECT_EQ(b.caller_out().mode, ACU_SW_PATTERN);
  } else {
    // The agent call is cleared and released; the caller is back with
    // the voice channel.
    EXPECT_TRUE(acusim_call(handle, &agent) != 0 || agent.released);
    EXPECT_TRUE(b.caller_with_voice());
  }

  // The place-call log: its head, then the call's lines.
  const auto lines = log_lines();
  const size_t at = std::max<size_t>(logged, 3);
  ASSERT_GE(lines.size(), at + 4) << boothost::join(lines);
  EXPECT_EQ(lines[1], std::string(90, '+'));
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("System initialised on [0-9]{2}-[0-9]{2}-"
                                                    "[0-9]{2} at [0-9:]{8}")))
      << lines[2];
  const std::string t = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
  EXPECT_TRUE(std::regex_match(lines[at + 0], std::regex("Line 01 call 5000 {15}" + t + "-" + t +
                                                         "([#+]" + t + ")? StdCPA " + c.log)))
      << lines[at + 0];
  EXPECT_EQ(lines[at + 1].rfind("    [TT=", 0), 0u) << lines[at + 1];
  EXPECT_EQ(lines[at + 2].rfind("     CT=", 0), 0u) << lines[at + 2];
  EXPECT_EQ(lines[at + 3].rfind("     ER=", 0), 0u) << lines[at + 3];
}

TEST(Auxdevs, AgentCallsByFarEnd) {
  const CallCase cases[] = {
      {"person", plan({kRinging, kAnswered}, {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500}),
       exttest::kAllAnswers, EXT_CR_CONNECTED, EXT_ANS_PERSON, "Answered \\(CAD\\)"},
      {"busy", plan({kRinging, {ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 300}}),
       exttest::kAllAnswers, EXT_CR_BUSY, 0, "Busy"},
      {"no answer", plan({kRinging}), exttest::kAllAnswers, EXT_CR_NOANSWER, 0, "No answer"},
      {"no ringback", plan({}, {CR_NORB, 0, 0, 0, 0, 0, 300}), exttest::kAllAnswers,
       EXT_CR_NORINGBACK, 0, "No ringback"},
      // No ringback heard, but the network reports the agent answered.
      {"no ringback, then answered",
       plan({{ACUL_CS_CALL_CONNECTED, 0, 200}}, {CR_NORB, 0, 0, 0, 0, 0, 300}),
       exttest::kAllAnswers, EXT_CR_CONNECTED, EXT_ANS_PERSON, "Answered \\(Unknown\\)"},
      // Waiting for the network after no ringback, the caller is found gone.
      {"no ringback, the caller gone", plan({}, {CR_NORB, 0, 0, 0, 0, 0, 300}),
       exttest::kAllAnswers, EXT_CR_CALLERGONE, 0, "No ringback", true},
      {"no dial tone", plan({}, {CR_NODIALTONE, 0, 0, 0, 'L', TID_DIAL_LCL, 100}),
       exttest::kAllAnswers, EXT_CR_NODIALTONE, 0, "No dialtone"},
      {"fax", plan({{ACUL_CS_CALL_CONNECTED, 0, 200}}, {CR_FAXTONE, 0, 0, 0, 0, TID_FAX1, 500}),
       exttest::kAllAnswers, EXT_CR_CONNECTED, EXT_ANS_FAX, "Answered by FAX"},
      {"operator intercept",
       plan({{ACUL_CS_CALL_CONNECTED, 0, 100}}, {CR_CEPT, 0, 0, 0, 0, 0, 300}),
       exttest::kAllAnswers, EXT_CR_CONNECTED, EXT_ANS_OPERATOR, "Operator Intercept"},
      {"machine where only persons may answer",
       plan({kRinging, kAnswered}, {CR_CNCT, CON_PAMD, 450, 0, 0, 0, 700}), EXT_ANS_PERSON,
       EXT_CR_INVALIDTYPE, EXT_ANS_MACHINE, "Answer m/c \\(PAMD\\)"},
      {"cleared after the answer",
       plan({kAnswered, {ACUL_CS_REMOTE_DISCONNECT, LC_NORMAL, 600}},
            {CR_CNCT, CON_CAD, 100, 0, 0, 0, 700}),
       exttest::kAllAnswers, EXT_CR_CLEARED, 0, ""},
  };
  // The cases share a server and its caller, the agent released after a
  // connected call; a case whose caller clears has a server of its own.
  std::remove("EXTEPCAL.OUT");
  with_caller(S_ETS300, "LOG_PLACECALL", [&](Server&, Bench& b) {
    for (const CallCase& c : cases) {
      if (c.caller_gone) continue;
      SCOPED_TRACE(c.name);
      agent_call(b, c);
      if (testing::Test::HasFatalFailure()) return;
      if (c.call_result != EXT_CR_CONNECTED) continue;
      const Answer a = b.ask(EXTIF_RELEASE);
      ASSERT_EQ(a.result, 0);
      ASSERT_TRUE(b.caller_with_voice());
    }
  });
  for (const CallCase& c : cases) {
    if (!c.caller_gone) continue;
    SCOPED_TRACE(c.name);
    std::remove("EXTEPCAL.OUT");
    with_caller(S_ETS300, "LOG_PLACECALL", [&](Server&, Bench& b) { agent_call(b, c); });
  }
}

// Refused calls, and what the loop answers itself.
TEST(Auxdevs, RefusalsAndLoopAnswers) {
  with_caller(S_ETS300, "", [](Server&, Bench& b) {
    // A number whose length word runs past its element, or longer than 31
    // characters, or no element: -4 with 51020 and no call.
    int64_t from_seq = acusim_log_count() + 1;
    for (const auto& el :
         {exttest::api_data(kAgent, exttest::kAllAnswers, 200),
          exttest::api_data(std::string(32, '5')), exttest::api_data("", exttest::kAllAnswers, 1),
          std::pair<uint16_t, Bytes>{EXTID_ACULINFO, Bytes(10, 0)}}) {
      const Answer a = b.ask(EXTIF_CALL, {el});
      EXPECT_EQ(a.result, -4);
      EXPECT_EQ(a.detail, EXTID_APIDATA);
      EXPECT_TRUE(a.elements.empty());
    }
    EXPECT_EQ(calls_of("call_openout", from_seq), 0);

    // A timeslot busy nine times: no agent call, the caller with the voice
    // channel.
    ACUSIM_PLAN busy{};
    busy.result = ERR_TSBUSY;
    ASSERT_EQ(acusim_plan(kAgent, &busy), 0);
    from_seq = acusim_log_count() + 1;
    Answer a = b.call(kAgent);
    EXPECT_EQ(a.result, 4);
    EXPECT_TRUE(a.elements.empty());
    EXPECT_EQ(calls_of("call_openout", from_seq), 9);
    EXPECT_EQ(Bench::agent_call(1).handle, -1);
    EXPECT_TRUE(b.caller_with_voice());

    // 31 characters are dialled; a second call while the agent is up: 3.
    const std::string longest(31, '7');
    a = b.call(longest);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.words<uint16_t>(EXTID_EXTINITREP)[0], EXT_CR_CONNECTED);
    EXPECT_STREQ(Bench::agent_call(1).called, longest.c_str());
    a = b.call(kAgent);
    EXPECT_EQ(a.result, 3);
    EXPECT_TRUE(a.elements.empty());

    // Function 106: -1. New-call and end-call signals and a stray answer
    // get no answer at all; another message type gets TSD_RET -2.
    a = b.ask(106);
    EXPECT_EQ(a.result, -1);
    const int16_t zero = 0;
    for (uint16_t type : {uint16_t{TSID_NEWCALL}, uint16_t{TSID_ENDCALL}, uint16_t{TSD_RET}})
      ASSERT_EQ(b.me.send(b.ext_addr(), type, zero), MSG_OK);
    ASSERT_EQ(b.me.send(b.ext_addr(), uint16_t{12345}, zero), MSG_OK);
    const auto unknown = exttest::elements_of(b.me.from(b.ext_addr()));
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].first, TSD_RET);
    TSD_RET_DATA ret{};
    std::memcpy(&ret, unknown[0].second.data(), std::min(sizeof ret, unknown[0].second.size()));
    EXPECT_EQ(ret.sFunRc, -2);
    EXPECT_TRUE(b.me.from(b.ext_addr(), 0).empty());
  });
}

// ---- referral, transfer, release -----------------------------------------------------------

// Connects the caller's agent (a person answering "5000" on the second
// port's first timeslot): the agent call.
ACUSIM_CALL connect_agent(Bench& b) {
  const ACUSIM_PLAN person = plan({kRinging, kAnswered}, {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500});
  EXPECT_EQ(acusim_plan(kAgent, &person), 0);
  const Answer a = b.call(kAgent);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.words<uint16_t>(EXTID_EXTINITREP),
            (std::vector<uint16_t>{EXT_CR_CONNECTED, EXT_ANS_PERSON}));
  return Bench::agent_call(1);
}

TEST(Auxdevs, ReferralTransferAndRelease) {
  with_caller(S_ETS300, "", [](Server& server, Bench& b) {
    const ACUSIM_CALL agent = connect_agent(b);
    const Output agent_side = from(call_port_2_stream(1), 1);
    auto joined = [&] {
      return Bench::agent_out(1) == from(b.caller_stream(), b.caller_ts()) &&
             b.caller_out() == agent_side && b.voice_hears() == agent_side;
    };

    // A referral joins the three: caller and agent hear each other, the
    // voice channel hears the agent.
    Answer a = b.ask(EXTIF_REFERRAL);
    EXPECT_EQ(a.result, 0);
    ASSERT_EQ(a.types(), (std::vector<uint16_t>{EXTID_EXTDETAILS, EXTID_EXTCALLST, EXTID_EXTAGNTST,
                                                EXTID_EXTLINEDET}));
    EXPECT_EQ(a.words<int16_t>(EXTID_EXTDETAILS), (std::vector<int16_t>{2, 3, 0, 0}));
    EXPECT_EQ(a.words<int32_t>(EXTID_EXTCALLST), (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(a.words<int32_t>(EXTID_EXTAGNTST), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(a.words<int16_t>(EXTID_EXTLINEDET), (std::vector<int16_t>{1, 1, 1, 0, 0}));
    EXPECT_TRUE(joined());

    // A transfer joins caller and agent the same way; nothing else comes.
    a = b.ask(EXTIF_TRANSFER);
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(a.elements.empty());
    EXPECT_TRUE(joined());
    ACUSIM_CALL now{};
    ASSERT_EQ(acusim_call(agent.handle, &now), 0);
    EXPECT_EQ(now.state, ACUL_CS_CALL_CONNECTED);

    // A release clears the agent call; the caller is back with the voice
    // channel.
    a = b.ask(EXTIF_RELEASE);
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(acusim_call(agent.handle, &now) != 0 || now.released);
    EXPECT_TRUE(b.caller_with_voice());

    // Without an agent: 2, the caller stays with the voice channel.
    for (uint16_t f : {uint16_t{EXTIF_TRANSFER}, uint16_t{EXTIF_REFERRAL}}) {
      a = b.ask(f);
      EXPECT_EQ(a.result, 2) << f;
      EXPECT_TRUE(a.elements.empty());
      EXPECT_TRUE(b.caller_with_voice());
    }

    // The host's stop clears an agent call still up.
    const ACUSIM_CALL again = connect_agent(b);
    server.host().stop();
    EXPECT_TRUE(acusim_call(again.handle, &now) != 0 || now.released);
  });
}

// An agent who has hung up: referral and transfer answer 5 and give the
// caller back to the voice channel; an agent call cleared with cause 1 is
// traced by its cause's name.
TEST(Auxdevs, AgentHungUpBeforeTheTransfer) {
  with_caller(S_ETS300, "TRACE_INIT=1234567", [](Server&, Bench& b) {
    const ACUSIM_CALL agent = connect_agent(b);
    ASSERT_EQ(acusim_clear(agent.handle, LC_NUMBER_BUSY, 0), 0);
    ASSERT_EQ(acusim_wait_state(agent.handle, ACUL_CS_REMOTE_DISCONNECT, boothost::kAnswerWait), 0);
    Answer a = b.ask(EXTIF_REFERRAL);
    EXPECT_EQ(a.result, 5);
    EXPECT_TRUE(a.elements.empty());
    EXPECT_TRUE(b.caller_with_voice());

    // The call cleared on this side too: idle, its cause kept.
    uint8_t blk[ACU_CAUSE_SIZE] = {};
    acu_put32(blk, ACU_CAUSE_HANDLE, agent.handle);
    ASSERT_EQ(call_disconnect(blk), 0);
    a = b.ask(EXTIF_TRANSFER);
    EXPECT_EQ(a.result, 5);
    EXPECT_TRUE(b.caller_with_voice());
    EXPECT_TRUE(vptest::has_match(vptest::trace_lines("TS110000.OUT"),
                                  ".*Disconnect cause = 1 \\(NUMBER_BUSY\\).*"));
  });
}

// ---- the disconnect watch ---------------------------------------------------------------------

TEST(Auxdevs, DisconnectWatch) {
  with_caller(S_ETS300, "", [](Server&, Bench& b) {
    const uint16_t lines = exttest::kLines + 1;
    // A one-element message as words: its type, length and data.
    auto words = [](const Bytes& m) {
      std::vector<int> w;
      for (size_t at = 0; at + 2 <= m.size(); at += 2) {
        int16_t v;
        std::memcpy(&v, m.data() + at, 2);
        w.push_back(at == 0 ? static_cast<uint16_t>(v) : v);
      }
      return w;
    };
    const int16_t ext = b.ext;
    const int16_t me = exttest::kBenchLine;

    // No agent call yet (3) or the agent line back on hook (2): the first
    // answer, and at once the disconnect-detected message.
    auto no_watch = [&](int state) {
      ASSERT_EQ(b.me.send(b.ext_addr(), EXTID_DETDISREQ, lines), MSG_OK);
      EXPECT_EQ(words(b.me.from(b.ext_addr())), (std::vector<int>{EXTID_DETDISREP, 4, state, ext}));
      EXPECT_EQ(words(b.me.from(b.ext_addr())), (std::vector<int>{EXTID_DISCONNECT, 4, 101, me}));
    };
    no_watch(kWatchGone);
    connect_agent(b);
    ASSERT_EQ(b.ask(EXTIF_RELEASE).result, 0);
    no_watch(kWatchOnHook);

    // Watching a connected agent until the agent hangs up.
    ACUSIM_CALL agent = connect_agent(b);
    ASSERT_EQ(b.me.send(b.ext_addr(), EXTID_DETDISREQ, lines), MSG_OK);
    EXPECT_EQ(words(b.me.from(b.ext_addr())),
              (std::vector<int>{EXTID_DETDISREP, 4, kWatching, ext}));
    ASSERT_EQ(acusim_clear(agent.handle, LC_NORMAL, 0), 0);
    EXPECT_EQ(words(b.me.from(b.ext_addr())), (std::vector<int>{EXTID_DISCONNECT, 4, 101, me}));

    // Stopped: no disconnect message; the loop answers again.
    ASSERT_EQ(b.ask(EXTIF_RELEASE).result, 0);
    agent = connect_agent(b);
    ASSERT_EQ(b.me.send(b.ext_addr(), EXTID_DETDISREQ, lines), MSG_OK);
    EXPECT_EQ(words(b.me.from(b.ext_addr())),
              (std::vector<int>{EXTID_DETDISREP, 4, kWatching, ext}));
    ASSERT_EQ(b.me.send(b.ext_addr(), EXTID_STOPDETDIS, lines), MSG_OK);
    const Answer a = b.ask(106);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.result, -1);
    ACUSIM_CALL now{};
    ASSERT_EQ(acusim_call(agent.handle, &now), 0);
    EXPECT_EQ(now.state, ACUL_CS_CALL_CONNECTED);
  });
}

// ---- DPNSS ------------------------------------------------------------------------------------

// On DPNSS the caller is held while the agent is called by an enquiry call
// (the caller's handle comes as its low 16 bits: a handle with bit 15 set
// must be taken back unsigned to reach the caller), the transfer marks
// the agent's call terminating and the caller's originating, and the watch
// relays transit text both ways.
TEST(Auxdevs, DpnssTransferAndTransit) {
  with_caller(S_DPNSS, "", [](Server&, Bench& b) {
    ACUSIM_CALL caller{};
    ASSERT_EQ(acusim_call(b.caller(), &caller), 0);
    ASSERT_GE(caller.handle, 0x8000);

    const ACUSIM_PLAN person = plan({kRinging, kAnswered}, {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500});
    ASSERT_EQ(acusim_plan(kAgent, &person), 0);
    Answer a = b.call(kAgent);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.words<uint16_t>(EXTID_EXTINITREP),
              (std::vector<uint16_t>{EXT_CR_CONNECTED, EXT_ANS_PERSON}));
    EXPECT_EQ(a.words<int16_t>(EXTID_EXTDETAILS), (std::vector<int16_t>{2, 3, 17, 0}));
    ACUSIM_CALL held{};
    ASSERT_EQ(acusim_call(caller.handle, &held), 0);
    EXPECT_EQ(held.state, ACUL_CS_DPNS_HOLDING);
    ACUSIM_LOG placed{};
    ASSERT_EQ(acusim_log_get(acusim_log_find("dpns_openout", 1), &placed), 0);
    EXPECT_EQ(acu_get32(placed.block_in, ACU_DPNS_OPENOUT_FEATURE), ACU_FEAT_ENQUIRY);
    const ACUSIM_CALL agent = Bench::agent_call(1);
    EXPECT_TRUE(agent.dpnss);

    // The transfer: the caller taken off hold, then the two calls marked.
    a = b.ask(EXTIF_TRANSFER);
    EXPECT_EQ(a.result, 0);
    ACUSIM_CALL c{}, g{};
    ASSERT_EQ(acusim_call(caller.handle, &c), 0);
    ASSERT_EQ(acusim_call(agent.handle, &g), 0);
    // In that order: the caller taken off hold, the agent's call marked
    // terminating, the caller's originating.
    std::vector<std::pair<int, int>> marks;
    for (int64_t q = acusim_log_find("dpns_send_feat_info", 1); q != 0;
         q = acusim_log_find("dpns_send_feat_info", q + 1)) {
      ACUSIM_LOG e{};
      ASSERT_EQ(acusim_log_get(q, &e), 0);
      const int code = acu_get32(e.block_in, ACU_FEAT_CODE);
      if (code == ACU_FEAT_RECONNECT || code == ACU_FEAT_TRANSFER_ORIG ||
          code == ACU_FEAT_TRANSFER_TERM)
        marks.emplace_back(acu_get32(e.block_in, ACU_FEAT_HANDLE), code);
    }
    EXPECT_EQ(marks, (std::vector<std::pair<int, int>>{{caller.handle, ACU_FEAT_RECONNECT},
                                                       {agent.handle, ACU_FEAT_TRANSFER_TERM},
                                                       {caller.handle, ACU_FEAT_TRANSFER_ORIG}}));
    EXPECT_EQ(c.joined, agent.handle);
    EXPECT_EQ(Bench::agent_out(1), from(b.caller_stream(), b.caller_ts()));

    // The watch relays transit text: from the agent to the session's line
    // (the bench speaks for it), from the line to the agent.
    ts_put16(&SesSrvTbl[exttest::kSession][COMP_NIF], exttest::kBenchLine);
    const uint16_t lines = exttest::kLines + 1;
    ASSERT_EQ(b.me.send(b.ext_addr(), EXTID_DETDISREQ, lines), MSG_OK);
    auto watch = exttest::elements_of(b.me.from(b.ext_addr()));
    ASSERT_EQ(watch.size(), 1u);
    EXPECT_EQ(watch[0].first, EXTID_DETDISREP);
    EXPECT_EQ(watch[0].second[0], kWatching);
    ASSERT_EQ(acusim_transit(agent.handle, "from the agent", 0), 0);
    auto relayed = exttest::elements_of(b.me.from(b.ext_addr()));
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].first, EXTID_TRANSIT);
    ASSERT_EQ(relayed[0].second.size(), size_t{ACU_TRANSIT_SIZE});
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(relayed[0].second.data()) + ACU_TRANSIT_TEXT, 14),
        "from the agent");
    uint8_t rec[ACU_TRANSIT_SIZE] = {};
    std::memcpy(rec + ACU_TRANSIT_TEXT, "to the agent", 12);
    ASSERT_EQ(b.me.send(b.ext_addr(), EXTID_TRANSIT, rec, sizeof rec), MSG_OK);
    char text[64] = {};
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(boothost::kAnswerWait);
    while (acusim_transit_read(agent.handle, text, sizeof text) < 0 &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
    EXPECT_EQ(std::string(text, 12), "to the agent");
    ASSERT_EQ(b.me.send(b.ext_addr(), EXTID_STOPDETDIS, lines), MSG_OK);
    EXPECT_EQ(b.ask(106).result, -1);
  });
}

// A DPNSS caller no longer held when the transfer comes: operator message
// 3945 with the line and the caller's state, once in the process; the
// transfer goes on.
TEST(Auxdevs, DpnssCallerNotHeldAtTheTransfer) {
  with_caller(S_DPNSS, "", [](Server&, Bench& b) {
    connect_agent(b);
    ACUSIM_CALL caller{};
    ASSERT_EQ(acusim_call(b.caller(), &caller), 0);
    uint8_t feat[ACU_FEAT_SIZE] = {};
    acu_put32(feat, ACU_FEAT_HANDLE, caller.handle);
    acu_put32(feat, ACU_FEAT_CODE, ACU_FEAT_RECONNECT);
    ASSERT_EQ(dpns_send_feat_info(feat), 0);
    for (int i = 0; i < 2; ++i) {
      Answer a;
      const auto msgs = boothost::messages([&] { a = b.ask(EXTIF_TRANSFER); });
      EXPECT_TRUE(a.ok);
      if (i == 0) {
        EXPECT_EQ(a.result, 0);
      }
      const std::string want = "Agent transfer on line " + std::to_string(b.line) +
                               ": the DPNSS caller is not held, call state 4";
      int seen = 0;
      for (const auto& m : msgs)
        if (m.find(want) != std::string::npos) ++seen;
      EXPECT_EQ(seen, i == 0 ? 1 : 0) << boothost::join(msgs);
    }
  });
}

// ---- with the line --------------------------------------------------------------------

// The line's own requests (start, release) through the extension it
// attaches: the agent answers, the caller comes back with the voice
// channel, the extension is detached; a busy agent leaves none attached.
TEST(Auxdevs, CallsExtendedByTheLine) {
  in_child([] {
    Server server(S_ETS300, exttest::ext_statement(2, 31), 2);
    ASSERT_TRUE(server.ok()) << boothost::join(server.messages());
    Bench b(server, false);
    ASSERT_EQ(b.answer_caller(), 0);
    constexpr uint16_t kInit = 11, kRel = 14;
    auto attached_ext = [] { return ts_get16(&SesSrvTbl[exttest::kSession][COMP_EXT]); };
    const ACUSIM_PLAN person = plan({kRinging, kAnswered}, {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500});
    ASSERT_EQ(acusim_plan(kAgent, &person), 0);
    boothost::Reply r = b.session.ask(b.line, kInit, {{240, exttest::api_data(kAgent).second}});
    EXPECT_EQ(r.ret.sFunRc, 0);
    ASSERT_NE(r.find(241), nullptr);
    EXPECT_EQ(r.get<EXT_INITREP_DATA>(241).usCallResult, EXT_CR_CONNECTED);
    EXPECT_EQ(r.get<EXT_LINEDET_DATA>(244).sTimeslot, 1);
    EXPECT_NE(attached_ext(), -1);
    const ACUSIM_CALL agent = Bench::agent_call(1);
    EXPECT_EQ(agent.state, ACUL_CS_CALL_CONNECTED);
    EXPECT_EQ(b.voice_hears(), from(call_port_2_stream(1), 1));

    r = b.session.ask(b.line, kRel);
    EXPECT_EQ(r.ret.sFunRc, 0);
    ACUSIM_CALL now{};
    EXPECT_TRUE(acusim_call(agent.handle, &now) != 0 || now.released);
    EXPECT_TRUE(b.caller_with_voice());
    EXPECT_EQ(attached_ext(), -1);

    const ACUSIM_PLAN busy = plan({kRinging, {ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 300}});
    ASSERT_EQ(acusim_plan(kAgent, &busy), 0);
    r = b.session.ask(b.line, kInit, {{240, exttest::api_data(kAgent).second}});
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.get<EXT_INITREP_DATA>(241).usCallResult, EXT_CR_BUSY);
    EXPECT_EQ(attached_ext(), -1);
    EXPECT_TRUE(b.caller_with_voice());
  });
}

// ---- the dump -----------------------------------------------------------------------------------

// Two instances, the first after an exchange (addresses, times and link
// times masked).
TEST(Auxdevs, DumpText) {
  with_caller(S_ETS300, "", [](Server& server, Bench&) {
    std::string dump = server.dump();
    dump = std::regex_replace(dump, std::regex("0x[0-9a-fA-F]+|\\(nil\\)"), "<p>");
    dump = std::regex_replace(dump, std::regex("link date / time [^\n]*"), "link date / time <t>");
    dump = std::regex_replace(dump, std::regex("System time [^\n]*"), "System time <t>");
    dump = std::regex_replace(dump, std::regex("DLL [^ ]* link"), "DLL <m> link");
    dump = std::regex_replace(dump, std::regex("msg id [0-9A-F]+, req -?[0-9]+, progress -?[0-9]+"),
                              "msg id <n>, req <r>, progress <r>");
    const std::string golden = vstest::read_file(vstest::source_path(AUXDEVS_GOLDEN "/dump.txt"));
    EXPECT_EQ(dump, golden);
    if (dump != golden) vstest::write_file("dump.txt", dump);
  });
}

}  // namespace
