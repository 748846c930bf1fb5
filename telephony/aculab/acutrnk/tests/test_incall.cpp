// Incoming calls and line-state requests on the simulated boards: ACUTRNK
// in a Telephony Server host beside DLGVOICE and the voice-function test
// sub-server; a session attaches a line, a voice instance and a voice
// function instance and sends the line its requests while the far end of
// the trunk rings, gives its numbers in pieces and clears. Each case runs
// in a process of its own (initialise is once per process).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "calltest.h"
#include "vptest.h"

namespace incall_test {

namespace {

using boothost::Bytes;
using boothost::Reply;
using calltest::Server;
using calltest::Session;

constexpr int16_t kSession = 0;
constexpr uint16_t kWaitForCall = 5, kGetLineStatus = 7, kSetLineState = 8, kWaitLineState = 9;

// Element 160: mode, time in tenths, rings.
std::pair<uint16_t, Bytes> wait_call(int16_t mode, int32_t tenths, int16_t rings) {
  Bytes b(8);
  std::memcpy(b.data(), &mode, 2);
  std::memcpy(b.data() + 2, &tenths, 4);
  std::memcpy(b.data() + 6, &rings, 2);
  return {160, b};
}
// Element 220: event, mode, time in tenths.
std::pair<uint16_t, Bytes> wait_state(int16_t event, int16_t mode, int32_t tenths) {
  Bytes b(8);
  std::memcpy(b.data(), &event, 2);
  std::memcpy(b.data() + 2, &mode, 2);
  std::memcpy(b.data() + 4, &tenths, 4);
  return {220, b};
}
std::pair<uint16_t, Bytes> set_state(int16_t state) { return {200, boothost::bytes_of(state)}; }

std::string text(const Reply& r, uint16_t type) {
  const Bytes* b = r.find(type);
  return b == nullptr ? "<none>" : std::string(b->begin(), b->end());
}
int16_t first_word(const Reply& r, uint16_t type) { return r.get<int16_t>(type); }
int32_t aux_of(const Reply& r) { return r.ret.lAux; }

ACUSIM_NUMBERS numbers(const char* calling, const char* called) {
  ACUSIM_NUMBERS n{};
  std::snprintf(n.calling, sizeof n.calling, "%s", calling);
  std::snprintf(n.called, sizeof n.called, "%s", called);
  return n;
}

// The session of the cases: line, voice and voice-function instances.
// The session's agent-extension instance 0, listed before the line is
// attached (the line takes it at attach); a test block speaks for it.
int16_t with_ext(Server& s, bool ext) {
  if (ext) ts_put16(&SesSrvTbl[kSession][COMP_EXT], 0);
  return s.attach(kSession, COMP_NIF);
}

struct Bench {
  explicit Bench(Server& s, bool ext = false)
      : server(s),
        line(with_ext(s, ext)),
        vp(s.attach(kSession, COMP_VP)),
        iv(s.attach(kSession, COMP_IV)),
        ts(calltest::timeslot_of(line)),
        session(s.session(kSession)),
        tstiv("TSTIV") {}
  long slot() const { return ACUSIM_SLOT(0, ts); }
  // The line's trunk timeslot waits for a call.
  bool armed() { return acusim_wait_armed(0, ts, boothost::kAnswerWait) == 0; }
  // The session's voice-function instance notes the new-call signal on its
  // own thread, possibly after the line has answered: waits for one after
  // its first `since` events.
  bool newcall_signalled(uint32_t since) { return tstiv.noted_after(since, newcall(), true); }
  // Whether it has noted one after them so far.
  bool newcall_noted(uint32_t since) { return tstiv.noted_after(since, newcall(), false); }
  std::string newcall() const {
    return std::to_string(iv) + " message " + std::to_string(TSID_NEWCALL);
  }
  // The trunk timeslot transmits the line's voice channel (board 1 + line /
  // 4, channel 1 + line % 4) from the bus.
  bool trunk_hears_voice() {
    int mode = 0, in_stream = 0, in_ts = 0, pattern = 0;
    if (acusim_output(call_port_2_swdrvr(0), call_port_2_stream(0), ts, &mode, &in_stream, &in_ts,
                      &pattern) != 0)
      return false;
    return mode == ACU_SW_CONNECT && in_stream == ACU_BUS_STREAM &&
           in_ts == vsim_xmit_ts(line / 4 + 1, line % 4 + 1);
  }
  int16_t hook_cell() const { return ts_get16(&psHook_state_table[line]); }
  // Answers a ringing call with calling and called numbers: the reply.
  Reply answer(const char* calling = "4000", const char* called = "2345") {
    EXPECT_TRUE(armed());
    EXPECT_EQ(session.request(line, kWaitForCall, {wait_call(1, 100, 1)}), MSG_OK);
    const ACUSIM_NUMBERS n = numbers(calling, called);
    EXPECT_EQ(acusim_ring(0, ts, &n, 0), 0);
    return session.reply(line);
  }

  Server& server;
  int16_t line, vp, iv;
  int ts;
  Session session;
  boothost::Tst tstiv;
};

// ---- incoming calls -------------------------------------------------------------------

struct IncomingCase {
  const char* name;
  int sigsys;
  double scale;
  std::pair<uint16_t, Bytes> command;
  // The far end, once the request is sent: rings, gives numbers, clears.
  std::function<void(Bench&)> caller;
  int16_t result;
  const char* calling;  // expected elements, null: none
  const char* called;
  int16_t divert_type;  // element 163, -1: none
  const char* diverted;
  long min_ms, max_ms;  // media time from the request to the reply, -1: any
};

void ring_in_pieces(Bench& b) {
  ASSERT_TRUE(b.armed());
  // Media time stands still until the second piece is on its way: the
  // line's wait for more numbers cannot end before a slow test sends it.
  // Paced, it cannot pass the piece's time before the board has delivered
  // it either, however late a loaded machine runs the board's script.
  ASSERT_EQ(vsim_pace_clock(1), 0);
  const vptest::HeldClock held;
  const ACUSIM_NUMBERS first = numbers("4000", "");
  ASSERT_EQ(acusim_ring(0, b.ts, &first, 0), 0);
  const ACUSIM_NUMBERS more = numbers("", "2345");
  ASSERT_EQ(acusim_numbers(b.slot(), &more, 100), 0);
}

void ring_diverted(Bench& b) {
  ASSERT_TRUE(b.armed());
  ACUSIM_NUMBERS n = numbers("4000", "2345");
  std::snprintf(n.diverted, sizeof n.diverted, "7777");
  n.divert = ACU_DIVERT_BUSY;
  ASSERT_EQ(acusim_ring(0, b.ts, &n, 0), 0);
}

// The calling number comes only when the line asks the network for it.
void ring_calling_on_request(Bench& b) {
  ASSERT_TRUE(b.armed());
  ACUSIM_NUMBERS n = numbers("4000", "2345");
  n.calling_on_request = 1;
  ASSERT_EQ(acusim_ring(0, b.ts, &n, 0), 0);
}

// The caller gives up half a second into the ringing.
void ring_and_give_up(Bench& b) {
  ASSERT_TRUE(b.armed());
  const ACUSIM_NUMBERS n = numbers("4000", "2345");
  ASSERT_EQ(acusim_ring(0, b.ts, &n, 0), 0);
  ASSERT_EQ(acusim_clear(b.slot(), LC_NORMAL, 500), 0);
}

// The caller clears once the line has accepted the call, before the
// robbed-bit trunk reports it connected.
void clear_after_accept(Bench& b) {
  ASSERT_TRUE(b.armed());
  const ACUSIM_NUMBERS n = numbers("4000", "2345");
  ASSERT_EQ(acusim_ring(0, b.ts, &n, 0), 0);
  ACUSIM_CALL c{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (acusim_call(b.slot(), &c) == 0 && c.accepted == 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  ASSERT_EQ(c.accepted, 1);
  ASSERT_EQ(c.state, ACUL_CS_INCOMING_CALL_DET);
  ASSERT_EQ(acusim_clear(b.slot(), LC_NORMAL, 0), 0);
}

// The line waits for the case's call at the case's clock scale while the
// far end does its part; the answer, the line and what the session's other
// components heard of the call.
void take_call(Bench& b, const IncomingCase& c) {
  ASSERT_EQ(vsim_set_clock_scale(c.scale), 0);
  char trace[16];
  std::snprintf(trace, sizeof trace, "TS06%04d.OUT", b.vp);
  const size_t traced = vptest::trace_lines(trace).size();
  const uint32_t noted = b.tstiv.count();
  const unsigned long t0 = vsim_now_ms();
  ASSERT_EQ(b.session.request(b.line, kWaitForCall, {c.command}), MSG_OK);
  c.caller(b);
  const Reply r = b.session.reply(b.line);
  const unsigned long took = vsim_now_ms() - t0;
  ASSERT_EQ(r.rc, MSG_OK);
  EXPECT_EQ(r.ret.sFunRc, c.result);
  EXPECT_EQ(text(r, 161), c.calling != nullptr ? c.calling : "<none>");
  EXPECT_EQ(text(r, 162), c.called != nullptr ? c.called : "<none>");
  if (c.divert_type < 0) {
    EXPECT_EQ(r.find(163), nullptr);
  } else {
    const Bytes* d = r.find(163);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(first_word(r, 163), c.divert_type);
    EXPECT_EQ(std::string(d->begin() + 2, d->end()), c.diverted);
  }
  if (c.min_ms >= 0) {
    EXPECT_GE(took, static_cast<unsigned long>(c.min_ms));
    EXPECT_LT(took, static_cast<unsigned long>(c.max_ms));
  }
  if (c.result == 0) {
    // Answered: off hook, the trunk hears the voice channel, and the
    // session's other components were told of the call.
    EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_OFF);
    EXPECT_EQ(b.hook_cell(), 1);
    EXPECT_TRUE(b.trunk_hears_voice());
    ACUSIM_CALL call{};
    ASSERT_EQ(acusim_call(b.slot(), &call), 0);
    EXPECT_EQ(call.state, ACUL_CS_CALL_CONNECTED);
    EXPECT_TRUE(b.newcall_signalled(noted));
    const auto lines = vptest::trace_lines(trace);
    EXPECT_TRUE(vptest::has_match(
        std::vector<std::string>(lines.begin() + static_cast<long>(std::min(traced, lines.size())),
                                 lines.end()),
        "callmsgrsp to NIF.*"));
  } else {
    EXPECT_FALSE(b.newcall_noted(noted));
    if (c.result == 50) {
      EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_ON);
      EXPECT_EQ(b.hook_cell(), 0);
      EXPECT_TRUE(b.armed());
    }
  }
}

TEST(Incall, IncomingCalls) {
  const IncomingCase cases[] = {
      {"numbers in two pieces", S_ETS300, 10, wait_call(1, 100, 1), ring_in_pieces, 0, "4000",
       "2345", -1, nullptr, -1, -1},
      {"DPNSS caller diverted from another number", S_DPNSS, 10, wait_call(1, 100, 1),
       ring_diverted, 0, "4000", "2345", 2, "7777", -1, -1},
      // A robbed-bit trunk asks for the calling number once the numbers
      // stop coming; other trunks do not.
      {"robbed-bit trunk asks for the calling number", S_T1RBS, 10, wait_call(1, 100, 1),
       ring_calling_on_request, 0, "4000", "2345", -1, nullptr, -1, -1},
      {"ISDN trunk takes the numbers that came", S_ETS300, 10, wait_call(1, 100, 1),
       ring_calling_on_request, 0, nullptr, "2345", -1, nullptr, -1, -1},
      {"mode 3 waits the default 30 s for a ring", S_ETS300, 20, wait_call(3, 5, 1), [](Bench&) {},
       50, nullptr, nullptr, -1, nullptr, 30000, 50000},
      // Counting would take two polls of 1.5 s (3 s); the clear ends it, and
      // the call that has gone cannot be accepted (class 4).
      {"ring count 3 with a caller who gives up", S_ETS300, 1, wait_call(1, 100, 3),
       ring_and_give_up, 4, "4000", "2345", -1, nullptr, 500, 2500},
      // A slow clock keeps the robbed-bit trunk's 200 ms between accept and
      // connected long enough for the far end to clear in it.
      {"caller clears between accept and connected", S_T1RBS, 0.25, wait_call(1, 100, 1),
       clear_after_accept, 50, "4000", "2345", -1, nullptr, -1, -1},
  };
  // Each case on a server of its own: on a loaded machine a case's
  // half-second window missed the ring when it followed others on one line.
  for (const IncomingCase& c : cases) {
    SCOPED_TRACE(c.name);
    vptest::in_child([&] {
      Server server(c.sigsys, 10);
      ASSERT_TRUE(server.ok());
      Bench b(server);
      take_call(b, c);
    });
  }
}

// A ring already present when the wait starts with time 0 is answered
// without counting rings.
TEST(Incall, TimeZeroAnswersARingingCallAtOnce) {
  vptest::in_child([] {
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_TRUE(b.armed());
    const ACUSIM_NUMBERS n = numbers("", "2345");
    ASSERT_EQ(acusim_ring(0, b.ts, &n, 0), 0);
    ACUSIM_CALL call{};
    ASSERT_EQ(acusim_wait_state(b.slot(), ACUL_CS_INCOMING_CALL_DET, boothost::kAnswerWait), 0);
    const Reply r = b.session.ask(b.line, kWaitForCall, {wait_call(1, 0, 5)});
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.find(161), nullptr);  // no calling number, no element
    EXPECT_EQ(text(r, 162), "2345");
    ASSERT_EQ(acusim_call(b.slot(), &call), 0);
    EXPECT_EQ(call.state, ACUL_CS_CALL_CONNECTED);
    // Nothing rings: time 0 answers 50 at once.
    EXPECT_EQ(b.session.ask(b.line, kWaitForCall, {wait_call(1, 0, 1)}).ret.sFunRc, 50);
  });
}

// ---- line status and line states -------------------------------------------------------

TEST(Incall, LineStatusAndSetLineState) {
  vptest::in_child([] {
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_TRUE(b.armed());
    Reply r = b.session.ask(b.line, kGetLineStatus);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(first_word(r, 180), 2);
    EXPECT_EQ(text(r, 181), "4");  // the line's phone number "4711"

    // 8: busied out, off hook without a call.
    r = b.session.ask(b.line, kSetLineState, {set_state(8)});
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(first_word(b.session.ask(b.line, kGetLineStatus), 180), 8);
    EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_OFF);
    EXPECT_EQ(b.hook_cell(), 1);
    // 2: on hook, the trunk open for the next call.
    r = b.session.ask(b.line, kSetLineState, {set_state(2)});
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(b.hook_cell(), 0);
    EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_ON);

    // 4 hangs up a call: cleared and released, on hook, the next call can come.
    r = b.answer();
    ASSERT_EQ(r.ret.sFunRc, 0);
    const long answered = b.slot();
    ACUSIM_CALL before{};
    ASSERT_EQ(acusim_call(answered, &before), 0);
    EXPECT_EQ(first_word(b.session.ask(b.line, kGetLineStatus), 180), 8);
    r = b.session.ask(b.line, kSetLineState, {set_state(4)});
    EXPECT_EQ(r.ret.sFunRc, 0);
    // The call's handle is freed, and a new one waits on the timeslot.
    ACUSIM_CALL after{};
    EXPECT_EQ(acusim_call(before.handle, &after), -1);
    EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_ON);
    EXPECT_TRUE(b.armed());
    ASSERT_EQ(acusim_call(b.slot(), &after), 0);
    EXPECT_NE(after.handle, before.handle);
    EXPECT_EQ(b.answer().ret.sFunRc, 0);

    // An invalid state, and a request without its command element.
    r = b.session.ask(b.line, kSetLineState, {set_state(5)});
    EXPECT_EQ(r.ret.sFunRc, -5);
    EXPECT_EQ(aux_of(r), 11);
    EXPECT_EQ(b.session.ask(b.line, kSetLineState).ret.sFunRc, 2);
    EXPECT_EQ(b.session.ask(b.line, kSetLineState, {wait_state(1, 1, 1)}).ret.sFunRc, 2);
    EXPECT_EQ(b.session.ask(b.line, kWaitForCall, {set_state(2)}).ret.sFunRc, 2);
  });
}

// Requests the line cannot carry out: a failing call-state poll, a line
// that cannot go back on hook before the wait, a line the manager stopped.
TEST(Incall, RefusedWaits) {
  vptest::in_child([] {
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_TRUE(b.armed());
    // The board's call-state poll fails (invalid handle: class 6).
    ASSERT_EQ(acusim_fail("call_event", ERR_HANDLE, 1), 0);
    Reply r = b.session.ask(b.line, kWaitForCall, {wait_call(1, 10, 1)});
    EXPECT_EQ(r.ret.sFunRc, 6);
    EXPECT_EQ(r.elements.size(), 0u);
    // Off hook, and the trunk cannot be opened for a call again: 51 with
    // the line state.
    ASSERT_EQ(b.session.ask(b.line, kSetLineState, {set_state(8)}).ret.sFunRc, 0);
    ASSERT_EQ(acusim_fail("call_openin", ERR_TSBUSY, 1), 0);
    r = b.session.ask(b.line, kWaitForCall, {wait_call(1, 10, 1)});
    EXPECT_EQ(r.ret.sFunRc, 51);
    EXPECT_EQ(aux_of(r), 0);
    // The next wait opens the trunk and takes the next call.
    EXPECT_EQ(b.session.ask(b.line, kWaitForCall, {wait_call(1, 1, 1)}).ret.sFunRc, 50);
    ASSERT_EQ(b.answer().ret.sFunRc, 0);
    // The manager stops the line (hook request with bit 0x80 clear): every
    // request answers 1 until the line is reset.
    PIB host{};
    host.sSession = -1;
    host.sComp = COMP_SESSIONS;
    host.sInst = 1;
    const int16_t hook[3] = {1, b.line, 1};
    Bytes req(4 + sizeof hook);
    const uint16_t head[2] = {NIFID_MGRHOOKREQ, sizeof hook};
    std::memcpy(req.data(), head, 4);
    std::memcpy(req.data() + 4, hook, sizeof hook);
    const uint32_t manager = MSG_ADDR(COMP_NIF, usInstalledLines);
    ASSERT_EQ(
        TSMsgPut(manager, &host, MSG_PRIORITY_MED, static_cast<uint16_t>(req.size()), req.data()),
        MSG_OK);
    unsigned char rep[16];
    uint16_t len = 0;
    ASSERT_EQ(TSMsgGetFrom(&host, manager, rep, sizeof rep, boothost::kAnswerWait, &len), MSG_OK);
    int16_t result = -1;
    std::memcpy(&result, rep + 6, 2);
    ASSERT_EQ(result, 0);
    for (const auto& [function, elements] :
         std::vector<std::pair<uint16_t, std::vector<std::pair<uint16_t, Bytes>>>>{
             {kWaitForCall, {wait_call(1, 10, 1)}},
             {kGetLineStatus, {}},
             {kSetLineState, {set_state(8)}},
             {kWaitLineState, {wait_state(1, 1, 5)}}}) {
      r = b.session.ask(b.line, function, elements);
      EXPECT_EQ(r.ret.sFunRc, 1) << function;
      EXPECT_EQ(r.elements.size(), 0u) << function;
    }
  });
}

TEST(Incall, WaitLineState) {
  vptest::in_child([] {
    Server server(S_ETS300, 10);
    ASSERT_TRUE(server.ok());
    Bench b(server);
    ASSERT_EQ(b.answer().ret.sFunRc, 0);

    // The caller stays: the wait of half a second runs out.
    Reply r = b.session.ask(b.line, kWaitLineState, {wait_state(1, 1, 5)});
    EXPECT_EQ(r.ret.sFunRc, 71);
    EXPECT_EQ(first_word(r, 221), 3);
    // Ringing is waited for on hook only.
    r = b.session.ask(b.line, kWaitLineState, {wait_state(2, 1, 5)});
    EXPECT_EQ(r.ret.sFunRc, 70);
    EXPECT_EQ(first_word(r, 221), 3);
    // An event that cannot be waited for.
    r = b.session.ask(b.line, kWaitLineState, {wait_state(7, 1, 5)});
    EXPECT_EQ(r.ret.sFunRc, -5);
    EXPECT_EQ(aux_of(r), 21);
    EXPECT_EQ(first_word(r, 221), 3);
    // The caller hangs up during the wait.
    ASSERT_EQ(b.session.request(b.line, kWaitLineState, {wait_state(1, 2, 0)}), MSG_OK);
    ASSERT_EQ(acusim_clear(b.slot(), LC_NORMAL, 200), 0);
    r = b.session.reply(b.line);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(first_word(r, 221), 1);
    // The line stays off hook until it is hung up (as VAhang does); then
    // ringing can be waited for.
    EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_OFF);
    EXPECT_EQ(b.session.ask(b.line, kSetLineState, {set_state(4)}).ret.sFunRc, 0);
    EXPECT_EQ(b.session.hook(b.line), NIF_HOOK_ON);
    ASSERT_TRUE(b.armed());
    ASSERT_EQ(b.session.request(b.line, kWaitLineState, {wait_state(2, 2, 0)}), MSG_OK);
    const ACUSIM_NUMBERS n = numbers("4000", "");
    ASSERT_EQ(acusim_ring(0, b.ts, &n, 0), 0);
    r = b.session.reply(b.line);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(first_word(r, 221), 2);
  });
}

// ---- the hang-up wait with an agent-extension instance ----------------------------------

// One-element message {type, words} from `from` to `to` at priority 100.
int put_words(PIB* from, uint32_t to, uint16_t type, std::vector<int16_t> words) {
  Bytes m(4 + 2 * words.size());
  const uint16_t len = static_cast<uint16_t>(2 * words.size());
  std::memcpy(m.data(), &type, 2);
  std::memcpy(m.data() + 2, &len, 2);
  std::memcpy(m.data() + 4, words.data(), len);
  return TSMsgPut(to, from, MSG_PRIORITY_HIGH, static_cast<uint16_t>(m.size()), m.data());
}

struct ExtCase {
  const char* name;
  bool gone_before;  // the caller cleared before the wait
  int16_t answer;    // the extension's answer to the watch request (52012)
  enum { kNothing, kAgentClears, kCallerClears } then;
  int32_t tenths;  // the wait's time
  int16_t result, event;
  bool stopped;  // the line ends the extension's watch (52014)
};

TEST(Incall, WaitLineStateWithAnAgentExtension) {
  const ExtCase cases[] = {
      {"agent side disconnects", false, 4, ExtCase::kAgentClears, 600, 0, 18, true},
      {"caller hangs up", false, 4, ExtCase::kCallerClears, 600, 0, 1, true},
      {"time runs out", false, 4, ExtCase::kNothing, 5, 71, 3, true},
      {"agent side already gone", false, 3, ExtCase::kNothing, 600, 0, 18, false},
      {"both gone at once", true, 3, ExtCase::kNothing, 600, 0, 31, false},
  };
  for (const ExtCase& c : cases) {
    SCOPED_TRACE(c.name);
    vptest::in_child([&] {
      Server server(S_ETS300, 10, 2, 1);
      ASSERT_TRUE(server.ok());
      Bench b(server, true);
      PIB ext{};
      ext.sSession = -1;
      ext.sComp = COMP_EXT;
      ext.sInst = 0;
      ASSERT_EQ(b.answer().ret.sFunRc, 0);
      const uint32_t line = MSG_ADDR(COMP_NIF, b.line);
      unsigned char m[64];
      uint16_t len = 0, type = 0, lines = 0;
      // The extension heard of the call before the line answered. Taken
      // now: the watch request comes at a higher priority and would pass it.
      ASSERT_EQ(TSMsgGetFrom(&ext, line, m, sizeof m, 0, &len), MSG_OK);
      std::memcpy(&type, m, 2);
      ASSERT_EQ(type, TSID_NEWCALL);
      if (c.gone_before) {
        ASSERT_EQ(acusim_clear(b.slot(), LC_NORMAL, 0), 0);
        ASSERT_EQ(acusim_wait_state(b.slot(), ACUL_CS_REMOTE_DISCONNECT, boothost::kAnswerWait), 0);
      }
      ASSERT_EQ(b.session.request(b.line, kWaitLineState, {wait_state(1, 2, c.tenths)}), MSG_OK);
      // The watch request names the number of line instances + 1.
      ASSERT_EQ(TSMsgGetFrom(&ext, line, m, sizeof m, boothost::kAnswerWait, &len), MSG_OK);
      std::memcpy(&type, m, 2);
      std::memcpy(&lines, m + 4, 2);
      EXPECT_EQ(type, EXTID_DETDISREQ);
      EXPECT_EQ(lines, ausCompInstances[COMP_NIF] + 1);
      ASSERT_EQ(put_words(&ext, line, EXTID_DETDISREP, {c.answer, 7}), MSG_OK);
      if (c.then == ExtCase::kAgentClears) {
        ASSERT_EQ(put_words(&ext, line, EXTID_DISCONNECT, {101, b.line}), MSG_OK);
      } else if (c.then == ExtCase::kCallerClears) {
        ASSERT_EQ(acusim_clear(b.slot(), LC_NORMAL, 300), 0);
      }
      const Reply r = b.session.reply(b.line);
      EXPECT_EQ(r.ret.sFunRc, c.result);
      EXPECT_EQ(first_word(r, 221), c.event);
      // The line ends a watch it ran (52014 with the extension's word)
      // before it answers.
      const int got = TSMsgGetFrom(&ext, line, m, sizeof m, 0, &len);
      if (c.stopped) {
        ASSERT_EQ(got, MSG_OK);
        int16_t word = 0;
        std::memcpy(&type, m, 2);
        std::memcpy(&word, m + 4, 2);
        EXPECT_EQ(type, EXTID_STOPDETDIS);
        EXPECT_EQ(word, 7);
      } else {
        EXPECT_EQ(got, MSG_NO_MSG_FOUND);
      }
    });
  }
}

}  // namespace

}  // namespace incall_test
