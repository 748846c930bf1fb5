// The line sub-server in a Telephony Server host on the simulated trunk
// and voice boards: PHBOOT loads ACUTRNK from "TYPE=NIF" statements, every
// line pairs its trunk timeslot with a voice channel on the bus and waits
// on hook; the lines serve the internal messages of the other components
// and the host, and the line manager the host's hook, check and stop
// requests. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "calltest.h"
#include "treepaths.h"
#include "trunktest.h"

namespace acutrnk_test {

namespace {

using boothost::Bytes;
using trunktest::in_child;
using trunktest::port_of;
using trunktest::Requester;
using trunktest::Server;
using trunktest::ts_of;

bool has_message(const std::vector<std::string>& got, const std::string& text) {
  for (const auto& l : got)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Element 160 of a wait for a call: mode, time in tenths, rings.
std::pair<uint16_t, Bytes> wait_call(int16_t mode, int32_t tenths, int16_t rings) {
  Bytes b(8);
  std::memcpy(b.data(), &mode, 2);
  std::memcpy(b.data() + 2, &tenths, 4);
  std::memcpy(b.data() + 6, &rings, 2);
  return {160, b};
}

// A call rung on the line and answered through a wait for a call: the
// wait's result.
int16_t answer_call(Requester& r, int16_t line) {
  EXPECT_EQ(r.put(Requester::line_addr(line), boothost::request(5, {wait_call(1, 600, 1)})),
            MSG_OK);
  ACUSIM_NUMBERS n{};
  std::snprintf(n.calling, sizeof n.calling, "4000");
  // The line may let its armed timeslot go and arm it again as it takes
  // the wait (after the reset of an attach, say): the call is offered to
  // the timeslot armed once more.
  int rung = -1;
  for (int tries = 0; tries < 20 && rung != 0; ++tries) {
    if (acusim_wait_armed(port_of(line), ts_of(line), boothost::kAnswerWait) != 0) break;
    rung = acusim_ring(port_of(line), ts_of(line), &n, 0);
  }
  EXPECT_EQ(rung, 0);
  const Bytes rep = r.from(Requester::line_addr(line));
  if (rep.size() < 4 + sizeof(TSD_RET_DATA)) return -100;
  return Requester::word(rep, 4);
}

// Each line's trunk timeslot, voice channel and bus routing, its hook state
// and its armed timeslot: one card of two E1 ports, 60 lines in two
// statements; two cards (VS_ACUSIM_CARDS), 120 lines in four, the third and
// fourth ports' on the second card's switch driver.
TEST(AcuTrnk, StartUpPairsEveryTrunkTimeslotWithItsVoiceChannel) {
  struct Geometry {
    int16_t line;
    int board, channel;
  };
  // Voice positions 0 to 29 on the first port, 32 onwards past it.
  const std::vector<Geometry> first_card = {{0, 1, 1},  {14, 4, 3}, {15, 4, 4},  {29, 8, 2},
                                            {30, 9, 1}, {31, 9, 2}, {45, 12, 4}, {59, 16, 2}};
  std::vector<Geometry> two_cards = first_card;
  two_cards.insert(two_cards.end(), {{60, 16, 3}, {89, 23, 4}, {90, 24, 1}, {119, 31, 2}});
  const struct {
    const char* cards;
    int statements;
    std::vector<Geometry> lines;
  } boards[] = {{"", 2, first_card}, {"2", 4, two_cards}};
  for (const auto& board : boards)
    in_child([&] {
      SCOPED_TRACE(std::string("VS_ACUSIM_CARDS=") + board.cards);
      ::setenv("VS_ACUSIM_CARDS", board.cards, 1);
      acusim_reset();
      Server sv(30, board.statements);
      ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
      for (const Geometry& g : board.lines) {
        SCOPED_TRACE("line " + std::to_string(g.line));
        EXPECT_EQ(call_port_2_swdrvr(port_of(g.line)), port_of(g.line) / 2);
        const NIF_CHANDATA c = sv.chandata(g.line);
        EXPECT_EQ(+c.sBusType, NIF_BUS_SC);
        EXPECT_EQ(+c.sPEBSlot, -1);
        EXPECT_EQ(+c.lNifTxSlot, 256 + g.line);
        EXPECT_EQ(+c.lShare, 1);
        EXPECT_EQ(+c.sChanNum, g.channel);
        EXPECT_EQ(+c.lVoxTxSlot, vsim_xmit_ts(g.board, g.channel));
        EXPECT_EQ(+c.lDetDiscon, 1);
        EXPECT_EQ(+c.sToneType, 'T');
        EXPECT_EQ(+c.bSeparator, '&');
        EXPECT_GT(+c.sChan, 0);
        // On hook, waiting for a call, the listen table's default set.
        EXPECT_EQ(ts_get16(&psHook_state_table[g.line]), 0);
        EXPECT_EQ(acusim_wait_armed(port_of(g.line), ts_of(g.line), 0), 0);
        EXPECT_EQ(ts_get32(&ts_listen_table[g.line].lDefaultTS), +c.lVoxTxSlot);
        const Bytes hook = sv.requester().exchange(g.line, NIFID_HOOKSTATEREQ, int16_t{0});
        EXPECT_EQ(Requester::type_of(hook), NIFID_HOOKSTATEREP);
        EXPECT_EQ(Requester::word(hook, 4), NIF_HOOK_ON);
        // The trunk's received speech is nailed onto the line's bus timeslot.
        int mode = -1, in_stream = -1, in_ts = -1, pattern = -1;
        ASSERT_EQ(acusim_output(call_port_2_swdrvr(port_of(g.line)), ACU_BUS_STREAM, 256 + g.line,
                                &mode, &in_stream, &in_ts, &pattern),
                  0);
        EXPECT_EQ(mode, ACU_SW_CONNECT);
        EXPECT_EQ(in_stream, call_port_2_stream(port_of(g.line)));
        EXPECT_EQ(in_ts, ts_of(g.line));
        // The voice channel hears the trunk: the far end's digits reach it.
        ASSERT_EQ(acusim_rx_digits(port_of(g.line), ts_of(g.line), "7", DG_DTMF, 0, 40), 0);
        EXPECT_EQ(vsim_wait_digits(c.sChan, 1, boothost::kAnswerWait), 0);
        // NIF state 1 (open), the line's timeslot and port in the dump.
        const auto dump = trunktest::line_dump(sv.dump(), g.line);
        EXPECT_TRUE(
            std::find(dump.begin(), dump.end(),
                      "    NIF state=1, Call state=0, Line state=0, Aculab driver state=0") !=
            dump.end());
        EXPECT_TRUE(std::find(dump.begin(), dump.end(),
                              "    Timeslot=" + std::to_string(ts_of(g.line)) +
                                  ", Timeslots per network port=30") != dump.end());
        // Its voice channel goes out on the port's own stream (16, 18 on each
        // card).
        const std::string port = std::to_string(port_of(g.line));
        EXPECT_TRUE(std::any_of(dump.begin(), dump.end(), [&](const std::string& l) {
          return l.rfind("    Board num=" + port + ", Network port=" + port +
                             ", Network Stream=" + std::to_string(16 + 2 * (g.line / 30 % 2)) + ",",
                         0) == 0;
        }));
      }
      // Every line went on hook with its statistics.
      EXPECT_EQ(trunktest::line_events(0), std::vector<std::string>{});
      EXPECT_EQ(acusim_wait_armed(board.statements - 1, 31, 0), 0);
    });
}

// The keys as read: a hexadecimal value, outbound calls, the call-progress
// flags, the base bus timeslot and the ISDN transfer switch (read once per
// process from its environment).
TEST(AcuTrnk, ParameterKeysAsRead) {
  struct Case {
    const char* env;
    const char* btxt;  // null: none
    int base;
    int isdn;
  };
  const Case cases[] = {{"true", "100", 100, 1}, {"true ", nullptr, 256, 0}, {"", nullptr, 256, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("VS_DOISDNXFER=\"") + c.env + "\"");
    in_child([&] {
      setenv("VS_DOISDNXFER", c.env, 1);
      auto keys = trunktest::default_keys();
      if (c.btxt != nullptr) keys["BTXT"] = c.btxt;
      trunktest::scramble(
          trunktest::param_text(
              {{"ADWT", "1A"}, {"OUTB", "yes"}, {"IFLG", "5"}, {"PSVL", "1"}, {"INDT", "Pulse"}}),
          "ACUCH1.DTA");
      Server sv(2, 1, keys, {"CHAN=1 CHAN_FILE=ACUCH1.DTA :"});
      ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
      EXPECT_TRUE(boothost::in_order(sv.messages(),
                                     {"Channel 1: the call-progress interrupt flag is changed",
                                      "Call-progress interrupt flag 5 is taken as 6"}))
          << boothost::join(sv.messages());
      const std::string dump = sv.dump();
      EXPECT_TRUE(
          trunktest::has_line(dump, "  Base SCbus TX timeslot = " + std::to_string(c.base)));
      EXPECT_EQ(+sv.chandata(1).lNifTxSlot, c.base + 1);
      struct Line {
        int16_t line;
        int first_digit, outbound, intflg, spdval;
        char tone;
      };
      for (const Line& l : {Line{0, 26, 1, 6, 3, 'P'}, Line{1, 300, 0, 0, 1, 'T'}}) {
        const auto d = trunktest::line_dump(dump, l.line);
        auto has = [&](const std::string& want) {
          return std::find(d.begin(), d.end(), want) != d.end();
        };
        EXPECT_TRUE(has("    Time to wait for first CLI/DDI digit=" +
                        std::to_string(l.first_digit) + " (x10 mS)"));
        EXPECT_TRUE(has("    Enable for outbound calls=" + std::to_string(l.outbound)));
        EXPECT_TRUE(has(std::string("    Default tone type=") + l.tone));
        EXPECT_TRUE(has("    ISDN call transfer enabled flag=" + std::to_string(c.isdn)));
        const acutrnk::NifData* data = trunktest::line_data(l.line);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->Cap.ca_intflg, l.intflg);
        EXPECT_EQ(data->Cap.ca_pamd_spdval, l.spdval);
        EXPECT_EQ(data->Cap.ca_lcdly, 0xFFFF);
        EXPECT_EQ(data->Cap.ca_dtn_npres, 200);
        EXPECT_EQ(data->sDefNoAnswer, 3000);
      }
    });
  }
}

// A start-up that fails: the code of TS_Init, its messages, and the lines
// of the statement that were not started.
TEST(AcuTrnk, StartUpFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* missing_key;
    int code;
    const char* message;
  };
  const Case cases[] = {
      // One voice board of four channels: line 4's board cannot be opened.
      {"voice board missing", [] { vsim_set_boards(1); }, nullptr, 1004,
       "Device dxxxB2 could not be set up, error class 1"},
      {"card without firmware",
       [] {
         ACUSIM_PORT p{S_ETS300, 1, 0, ACUSIM_E1_SLOTS, 1u << 16, 0};
         acusim_set_port(0, &p);
       },
       nullptr, 4, "Trunk card 1 has no firmware loaded"},
      {"key missing", [] {}, "WHAT", 1003, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      c.arrange();
      auto keys = trunktest::default_keys();
      if (c.missing_key != nullptr) keys.erase(c.missing_key);
      Server sv(30, 1, keys);
      EXPECT_NE(sv.rc(), 0);
      EXPECT_TRUE(boothost::in_order(
          sv.messages(), {"Sub-server NIF failed to initialise, code " + std::to_string(c.code)}))
          << boothost::join(sv.messages());
      if (c.message != nullptr) {
        EXPECT_TRUE(has_message(sv.messages(), c.message)) << boothost::join(sv.messages());
      }
      if (c.code == 1004) {
        EXPECT_EQ(trunktest::line_data(3)->bNifState.load(), acutrnk::kNifOpen);
        EXPECT_EQ(trunktest::line_data(4)->bNifState.load(), acutrnk::kNifFailed);
        EXPECT_EQ(trunktest::line_data(5)->bNifState.load(), acutrnk::kNifInit);
        EXPECT_EQ(acusim_wait_armed(0, ts_of(3), 0), 0);
        EXPECT_NE(acusim_wait_armed(0, ts_of(5), 0), 0);
      }
    });
  }
}

// The dump of two lines as text (addresses, times and link times masked).
TEST(AcuTrnk, DumpText) {
  in_child([] {
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    std::string dump = sv.dump();
    dump = std::regex_replace(dump, std::regex("0x[0-9a-fA-F]+|\\(nil\\)"), "<p>");
    dump = std::regex_replace(dump, std::regex("link date / time [^\n]*"), "link date / time <t>");
    dump = std::regex_replace(dump, std::regex("System time [^\n]*"), "System time <t>");
    dump = std::regex_replace(dump, std::regex("DLL [^ ]* link"), "DLL <m> link");
    // Where each thread stands when the dump is taken.
    dump = std::regex_replace(dump, std::regex("req -?[0-9]+, progress -?[0-9]+"),
                              "req <r>, progress <r>");
    const std::string golden = vstest::read_file(vstest::source_path(ACUTRNK_GOLDEN "/dump.txt"));
    EXPECT_EQ(dump, golden);
    if (dump != golden) vstest::write_file("dump.txt", dump);
  });
}

// Requests and internal messages that the loop answers itself, and
// messages it cannot read.
TEST(AcuTrnk, LoopAnswersAndUnreadableMessages) {
  in_child([] {
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    Requester& r = sv.requester();
    const int16_t line = 1;
    // An unknown function: -1 and its message.
    boothost::Reply rep;
    const auto msgs = boothost::messages([&] { rep = r.ask(line, 6); });
    EXPECT_EQ(rep.rc, MSG_OK);
    EXPECT_EQ(+rep.ret.sFunRc, -1);
    EXPECT_EQ(+rep.ret.lAux, 0);
    EXPECT_EQ(+rep.ret.usFunc, 6);
    EXPECT_EQ(+rep.ret.sInst, line);
    EXPECT_TRUE(has_message(msgs, "Line request function 6 is not known")) << boothost::join(msgs);
    // An unknown first element: TSD_RET -2.
    const Bytes unknown = r.exchange(line, NIFID_HOOKSTATEREP, int16_t{0});
    ASSERT_EQ(unknown.size(), 4u + sizeof(TSD_RET_DATA));
    EXPECT_EQ(Requester::type_of(unknown), TSD_RET);
    EXPECT_EQ(Requester::word(unknown, 4), -2);
    EXPECT_EQ(Requester::word(unknown, 10), 0);
    // Not on the PEB: 3.
    for (uint16_t t : {uint16_t{NIFID_PEBTXSTARTREQ}, uint16_t{NIFID_PEBTXCOMPREQ}}) {
      const Bytes a = r.exchange(line, t, int16_t{0});
      EXPECT_EQ(Requester::type_of(a), t + 1);
      EXPECT_EQ(Requester::dword(a, 4), 3);
    }
    // A hook flash on an ISDN line without transfers: 1 and its message.
    Bytes flash;
    const auto fmsgs = boothost::messages([&] {
      const uint8_t req[] = {0, 0, 2, 0, '&', '5'};
      EXPECT_EQ(r.send(Requester::line_addr(line), NIFID_HOOKFLASHREQ, req, sizeof req), MSG_OK);
      flash = r.from(Requester::line_addr(line));
    });
    EXPECT_EQ(Requester::type_of(flash), NIFID_HOOKFLASHREP);
    EXPECT_EQ(Requester::word(flash, 4), NIF_HOOKFLASH_NOTPOSSIBLE);
    EXPECT_TRUE(
        has_message(fmsgs, "A hook flash is not possible on this line's signalling system"));
    // An empty message, one whose element runs past its end, and one too
    // short for its message: each named, and the line serves the next.
    const auto bad = boothost::messages([&] {
      EXPECT_EQ(r.put(Requester::line_addr(line), Bytes{}), MSG_OK);
      EXPECT_EQ(r.put(Requester::line_addr(line), Bytes{0xA0, 0x9C, 40, 0, 1, 2}), MSG_OK);
      EXPECT_EQ(r.put(Requester::line_addr(line), Requester::element(NIFID_SCLISTENREQ, "x", 1)),
                MSG_OK);
      const Bytes hook = r.exchange(line, NIFID_HOOKSTATEREQ, int16_t{0});
      EXPECT_EQ(Requester::word(hook, 4), NIF_HOOK_ON);
    });
    EXPECT_EQ(std::count_if(bad.begin(), bad.end(),
                            [](const std::string& l) {
                              return l.find("Line instance: ") != std::string::npos;
                            }),
              3)
        << boothost::join(bad);
    EXPECT_TRUE(has_message(bad, "find 1st")) << boothost::join(bad);
    EXPECT_TRUE(has_message(bad, "msg data")) << boothost::join(bad);
  });
}

// 10002: the trunk hears a bus timeslot or its own voice channel; a switch
// failure; a line off the bus.
TEST(AcuTrnk, ListenRequests) {
  struct Step {
    int32_t ts;
    int fail;  // sw_set_output answers this once (0: no failure)
    int32_t answer;
    bool switched;
    int32_t hears;  // the trunk's output input timeslot afterwards (-2: own voice)
  };
  const Step steps[] = {
      {-1, 0, 0, false, -3},  // nothing heard yet: -1 changes nothing
      {300, 0, 0, true, 300},
      {300, 0, 0, false, 300},
      {-1, 0, 0, true, -2},
      {-1, 0, 0, false, -2},  // already its own channel
      {400, ERR_SW_INVALID_TIMESLOT, 1, true, -2},
  };
  in_child([&] {
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    const int16_t line = 1;
    const int32_t own = sv.chandata(line).lVoxTxSlot;
    const int drv = call_port_2_swdrvr(0), stream = call_port_2_stream(0);
    for (const Step& s : steps) {
      SCOPED_TRACE("ts " + std::to_string(s.ts));
      if (s.fail != 0) acusim_fail("sw_set_output", s.fail, 1);
      const int64_t before = acusim_log_count();
      const Bytes a = sv.requester().exchange(line, NIFID_SCLISTENREQ, s.ts);
      EXPECT_EQ(Requester::type_of(a), NIFID_SCLISTENREP);
      EXPECT_EQ(Requester::dword(a, 4), s.answer);
      EXPECT_EQ(acusim_log_find("sw_set_output", before + 1) > 0, s.switched);
      if (s.hears != -3) {
        int mode = 0, in_stream = 0, in_ts = 0, pattern = 0;
        ASSERT_EQ(acusim_output(drv, stream, ts_of(line), &mode, &in_stream, &in_ts, &pattern), 0);
        EXPECT_EQ(mode, ACU_SW_CONNECT);
        EXPECT_EQ(in_stream, ACU_BUS_STREAM);
        EXPECT_EQ(in_ts, s.hears == -2 ? own : s.hears);
        EXPECT_EQ(ts_get32(&ts_listen_table[line].lCurrentTS), s.hears == -2 ? own : s.hears);
      }
    }
  });
  // Boards whose bus mode fits neither bus: the line is on none.
  in_child([] {
    vsim_set_bus_mode(0x33);
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    const Bytes a = sv.requester().exchange(1, NIFID_SCLISTENREQ, int32_t{300});
    EXPECT_EQ(Requester::dword(a, 4), NIF_SCLISTEN_NOTSC);
    EXPECT_EQ(+sv.chandata(1).sBusType, NIF_BUS_NONE);
  });
}

// 44011 on a line on hook: 2 at once, and no disconnect signal ever.
TEST(AcuTrnk, DisconnectWatchOnHook) {
  in_child([] {
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    Requester& r = sv.requester();
    Requester stop(2);
    const Bytes a = r.exchange(0, NIFID_DETDISREQ, int16_t{2});
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(Requester::type_of(a), NIFID_DETDISREP);
    EXPECT_EQ(Requester::word(a, 4), NIF_DETDIS_ONHOOK);
    EXPECT_EQ(Requester::word(a, 6), 0);
    // The line has served a message after it: a signal would be queued.
    EXPECT_EQ(Requester::word(r.exchange(0, NIFID_HOOKSTATEREQ, int16_t{0}), 4), NIF_HOOK_ON);
    EXPECT_TRUE(stop.from(Requester::line_addr(0), 0).empty());
  });
}

// 41200: hook changes of the host carried out by the lines; 41202 and
// 41500.
TEST(AcuTrnk, ManagerHookCheckAndStop) {
  in_child([] {
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    Requester& r = sv.requester();
    struct Hook {
      int16_t line;
      int32_t state;
      int16_t answer;
      int16_t hook;        // the line's hook state afterwards
      uint8_t nif;         // its NIF state afterwards
      const char* events;  // the manager's statistics events of the line so far
    };
    const Hook hooks[] = {
        {0, 0x82, 0, NIF_HOOK_OFF, acutrnk::kNifOpen, "1.2m"},      // busied out, kept in service
        {0, 0x83, 0, NIF_HOOK_ON, acutrnk::kNifOpen, "1.2m 1.1m"},  // initial hook state: on
        {2, 0x82, 1, -1, 0, ""},                                    // no such line
        {-1, 0x82, 1, -1, 0, ""},
        {1, 0x84, 6, NIF_HOOK_ON, acutrnk::kNifOpen, ""},         // no such state
        {1, 0x01, 0, NIF_HOOK_ON, acutrnk::kNifStopped, "1.1m"},  // marked stopped first
    };
    for (const Hook& h : hooks) {
      SCOPED_TRACE("line " + std::to_string(h.line) + " state " + std::to_string(h.state));
      EXPECT_EQ(r.manager(NIFID_MGRHOOKREQ, h.line, 9, h.state), h.answer);
      if (h.hook < 0) continue;
      EXPECT_EQ(Requester::word(r.exchange(h.line, NIFID_HOOKSTATEREQ, int16_t{0}), 4), h.hook);
      EXPECT_EQ(ts_get16(&psHook_state_table[h.line]), h.hook == NIF_HOOK_OFF ? 1 : 0);
      EXPECT_EQ(trunktest::line_data(h.line)->bNifState.load(), h.nif);
      std::string events;
      for (const auto& e : trunktest::line_events(h.line))
        events += (events.empty() ? "" : " ") + e;
      EXPECT_EQ(events, h.events);
    }
    // The line busied out gave its waiting timeslot up; on hook again it
    // waits for a call.
    EXPECT_EQ(acusim_wait_armed(0, ts_of(0), 0), 0);

    // In use while a session has it attached.
    EXPECT_EQ(r.manager(NIFID_MGRCHECKREQ, 0), 0);
    EXPECT_EQ(r.manager(NIFID_MGRCHECKREQ, 2), 1);
    const boothost::Reply at = sv.host().attach(0, COMP_NIF);
    ASSERT_EQ(at.ret.sFunRc, 0);
    const int16_t attached = at.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    EXPECT_EQ(r.manager(NIFID_MGRCHECKREQ, attached), 4);
    EXPECT_EQ(r.manager(NIFID_MGRCHECKREQ, static_cast<int16_t>(1 - attached)), 0);

    // Stops of the voice channel.
    const int chan = sv.chandata(0).sChan;
    EXPECT_EQ(r.manager(NIFID_STOPREQ, 0), 0);
    EXPECT_EQ(r.manager(NIFID_STOPREQ, 5), 1);
    ASSERT_EQ(vsim_fail(chan, "dx_stopch", EDX_BUSY, 1), 0);
    EXPECT_EQ(r.manager(NIFID_STOPREQ, 0), 5);
    // Unknown requests and a late set-hook answer get no answer (the
    // manager's queue has a slot per session: one message at a time).
    const int16_t data[2] = {1, 0};
    EXPECT_EQ(r.send(Requester::manager_addr(), NIFID_SETHOOKSTATERESP, data), MSG_OK);
    EXPECT_EQ(r.manager(NIFID_MGRCHECKREQ, 1, 11), 0);
    EXPECT_EQ(r.send(Requester::manager_addr(), NIFID_HOOKSTATEREQ, data), MSG_OK);
    EXPECT_EQ(r.manager(NIFID_MGRCHECKREQ, 1, 12), 0);
  });
}

// The stop function that other sub-servers call on their own threads: a
// channel that is dialling is let finish its dialling and stopped again.
TEST(AcuTrnk, StopFunctionWaitsForADialToEnd) {
  in_child([] {
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    const int chan = sv.chandata(1).sChan;
    ASSERT_NE(pszFuncTable[COMP_NIF], nullptr);
    TS_STOPFN stop = pszFuncTable[COMP_NIF][1].StopInstReq;
    ASSERT_NE(stop, nullptr);
    Requester caller(3, COMP_VP);
    EXPECT_EQ(stop(caller.pib(), 2), 1);
    EXPECT_EQ(stop(caller.pib(), -1), 1);
    // The first stop is not heard: the dial goes on to its end.
    ASSERT_EQ(vsim_stop_ignore(chan, 1), 0);
    const std::string digits = "123456789012345678901234567890";
    std::atomic<int> dialled{-2};
    std::thread dial([&] { dialled = dx_dial(chan, digits.c_str(), nullptr, EV_SYNC); });
    ASSERT_EQ(vsim_wait_state(chan, CS_DIAL, boothost::kAnswerWait), 0);
    EXPECT_EQ(stop(caller.pib(), 1), 0);
    char out[64] = {};
    vsim_dialled(chan, out, sizeof out);
    // What the channel dialled since its tone type at start-up.
    EXPECT_EQ(std::string(out), "T" + digits);
    EXPECT_EQ(ATDX_STATE(chan), CS_IDLE);
    dial.join();
    EXPECT_EQ(dialled.load(), 0);
  });
}

// The watch for a far-end disconnect while a call is up: answered 4, then
// the disconnect signal to the requester's stop thread when the caller
// clears; a stop request first ends it without a signal.
TEST(AcuTrnk, DisconnectWatchWhileACallIsUp) {
  in_child([] {
    vsim_set_clock_scale(10);
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    Requester& r = sv.requester();
    Requester stop(2);
    for (int16_t line : {int16_t{0}, int16_t{1}}) {
      SCOPED_TRACE("line " + std::to_string(line));
      ASSERT_EQ(answer_call(r, line), 0);
      const Bytes a = r.exchange(line, NIFID_DETDISREQ, int16_t{2});
      ASSERT_EQ(a.size(), 8u);
      EXPECT_EQ(Requester::word(a, 4), NIF_DETDIS_WATCHING);
      EXPECT_EQ(Requester::word(a, 6), line);
      if (line == 0) {
        ASSERT_EQ(acusim_clear(ACUSIM_SLOT(port_of(line), ts_of(line)), LC_NORMAL, 0), 0);
        const Bytes sig = stop.from(Requester::line_addr(line));
        ASSERT_EQ(sig.size(), 8u);
        EXPECT_EQ(Requester::type_of(sig), VPID_NIFSTOP);
        EXPECT_EQ(Requester::word(sig, 4), NIF_NIFSTOP_CODE);
        EXPECT_EQ(Requester::word(sig, 6), r.pib()->sInst);
      } else {
        EXPECT_EQ(r.send(Requester::line_addr(line), NIFID_STOPDETDIS, line), MSG_OK);
        // Served after the stop: the watch is over, and no signal came.
        EXPECT_EQ(Requester::word(r.exchange(line, NIFID_HOOKSTATEREQ, int16_t{0}), 4),
                  NIF_HOOK_OFF);
        ASSERT_EQ(acusim_clear(ACUSIM_SLOT(port_of(line), ts_of(line)), LC_NORMAL, 0), 0);
        EXPECT_EQ(Requester::word(r.exchange(line, NIFID_HOOKSTATEREQ, int16_t{0}), 4),
                  NIF_HOOK_OFF);
        EXPECT_TRUE(stop.from(Requester::line_addr(line), 0).empty());
      }
    }
  });
}

// An echo canceller attached to the session while the line watches gets
// its channel data at once: the voice instance that asked for the watch
// may be waiting for that echo canceller. Other senders still wait for the
// watch's end.
TEST(AcuTrnk, DisconnectWatchAnswersTheEchoCancellersChannelData) {
  in_child([] {
    vsim_set_clock_scale(10);
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    const boothost::Reply at = sv.host().attach(0, COMP_NIF);
    ASSERT_EQ(at.ret.sFunRc, 0);
    const int16_t line = at.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    Requester& r = sv.requester();
    ASSERT_EQ(answer_call(r, line), 0);
    const NIF_CHANDATA expected = sv.chandata(line);
    ASSERT_EQ(Requester::word(r.exchange(line, NIFID_DETDISREQ, int16_t{2}), 4),
              NIF_DETDIS_WATCHING);

    Requester other(3);
    ASSERT_EQ(other.send(Requester::line_addr(line), NIFID_HOOKSTATEREQ, int16_t{0}), MSG_OK);
    constexpr int16_t kEc = 0;
    ts_put16(&SesSrvTbl[0][COMP_EC], kEc);
    Requester ec(kEc, COMP_EC);
    const int16_t word = 0;
    ASSERT_EQ(ec.send(Requester::line_addr(line), NIFID_PEBDATAREQ, &word, sizeof word,
                      MSG_PRIORITY_HIGH),
              MSG_OK);
    const Bytes rep = ec.from(Requester::line_addr(line));
    ASSERT_EQ(rep.size(), 4u + NIF_CHANDATA_SIZE);
    EXPECT_EQ(Requester::type_of(rep), NIFID_PEBDATAREP);
    EXPECT_EQ(std::memcmp(rep.data() + 4, &expected, NIF_CHANDATA_SIZE), 0);
    // Still watching: the other request is answered after the stop.
    EXPECT_TRUE(other.from(Requester::line_addr(line), 0).empty());
    EXPECT_EQ(r.send(Requester::line_addr(line), NIFID_STOPDETDIS, line), MSG_OK);
    EXPECT_EQ(Requester::word(other.from(Requester::line_addr(line)), 4), NIF_HOOK_OFF);
    ts_put16(&SesSrvTbl[0][COMP_EC], -1);
  });
}

// A hook flash on the call: sent on the board on signalling systems 4 and
// 9, refused on the others.
TEST(AcuTrnk, HookFlashBySignallingSystem) {
  struct Case {
    int sigsys;
    int16_t answer;
    int flashes;
  };
  for (const Case& c : {Case{S_CAS, NIF_HOOKFLASH_SENT, 1}, Case{S_T1RBS, NIF_HOOKFLASH_SENT, 1},
                        Case{S_DPNSS, NIF_HOOKFLASH_NOTPOSSIBLE, 0}}) {
    SCOPED_TRACE("signalling " + std::to_string(c.sigsys));
    in_child([&] {
      vsim_set_clock_scale(10);
      ASSERT_EQ(acusim_set_cards(1, 1, c.sigsys), 0);
      Server sv(2, 1);
      ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
      Requester& r = sv.requester();
      ASSERT_EQ(answer_call(r, 1), 0);
      const uint8_t req[] = {0, 0, 1, 0, '&'};
      EXPECT_EQ(r.send(Requester::line_addr(1), NIFID_HOOKFLASHREQ, req, sizeof req), MSG_OK);
      const Bytes a = r.from(Requester::line_addr(1));
      EXPECT_EQ(Requester::type_of(a), NIFID_HOOKFLASHREP);
      EXPECT_EQ(Requester::word(a, 4), c.answer);
      ACUSIM_CALL call{};
      ASSERT_EQ(acusim_call(ACUSIM_SLOT(0, ts_of(1)), &call), 0);
      EXPECT_EQ(call.hook_flashes, c.flashes);
    });
  }
}

// The host's hook requests on lines with a call and on a busy line.
TEST(AcuTrnk, ManagerOnACallAndOnABusyLine) {
  in_child([] {
    // The manager's 45 s wait for a line: 4.5 s while lines carry changes
    // out, 0.45 s where a line cannot answer.
    vsim_set_clock_scale(10);
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    Requester& r = sv.requester();
    // On hook and stopped while a call is up: the call is cleared and
    // released, the end of the call and both hook changes counted.
    ASSERT_EQ(answer_call(r, 0), 0);
    EXPECT_EQ(trunktest::line_data(0)->bCallState.load(), acutrnk::kCallIn);
    const int64_t before = acusim_log_count();
    trunktest::line_events(0);
    phsubr_line_events_clear();
    EXPECT_EQ(r.manager(NIFID_MGRHOOKREQ, 0, 3, 1), 0);
    EXPECT_GT(acusim_log_find("call_disconnect", before + 1), 0);
    EXPECT_GT(acusim_log_find("call_release", before + 1), 0);
    EXPECT_EQ(trunktest::line_data(0)->bNifState.load(), acutrnk::kNifStopped);
    EXPECT_EQ(trunktest::line_data(0)->bCallState.load(), acutrnk::kCallNone);
    EXPECT_EQ(ts_get16(&psHook_state_table[0]), 0);
    EXPECT_EQ(trunktest::line_events(0), (std::vector<std::string>{"3.9m", "1.1m"}));
    EXPECT_EQ(acusim_wait_armed(0, ts_of(0), boothost::kAnswerWait), 0);

    // A line busy waiting for a call without a time limit does not change
    // its hook in time: 5; its late answer is dropped by the manager.
    EXPECT_EQ(r.put(Requester::line_addr(1), boothost::request(5, {wait_call(2, 0, 1)})), MSG_OK);
    ASSERT_EQ(acusim_wait_armed(0, ts_of(1), boothost::kAnswerWait), 0);
    vsim_set_clock_scale(100);
    EXPECT_EQ(r.manager(NIFID_MGRHOOKREQ, 1, 4, 0x82), 5);
    vsim_set_clock_scale(10);
    ACUSIM_NUMBERS n{};
    ASSERT_EQ(acusim_ring(0, ts_of(1), &n, 0), 0);
    EXPECT_EQ(Requester::word(r.from(Requester::line_addr(1)), 4), 0);
    // The line then carries out the late change (off hook) and answers it.
    EXPECT_EQ(Requester::word(r.exchange(1, NIFID_HOOKSTATEREQ, int16_t{0}), 4), NIF_HOOK_OFF);
    EXPECT_EQ(r.manager(NIFID_MGRHOOKREQ, 1, 5, 0x81), 0);
    EXPECT_EQ(Requester::word(r.exchange(1, NIFID_HOOKSTATEREQ, int16_t{0}), 4), NIF_HOOK_ON);
    EXPECT_EQ(r.manager(NIFID_MGRCHECKREQ, 1, 6), 0);
  });
}

// The host's on-hook request on a call of an attached session: the line
// goes on hook and ends the call for the session's other components.
TEST(AcuTrnk, ManagerEndsTheCallOfASession) {
  in_child([] {
    calltest::Server sv(S_ETS300, 10);
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach(0, COMP_NIF);
    sv.attach(0, COMP_VP);
    const int16_t iv = sv.attach(0, COMP_IV);
    boothost::Tst tstiv("TSTIV");
    ASSERT_TRUE(tstiv);
    calltest::Session session = sv.session(0);
    ASSERT_EQ(acusim_wait_armed(0, ts_of(line), boothost::kAnswerWait), 0);
    ASSERT_EQ(session.request(line, 5, {wait_call(1, 100, 1)}), MSG_OK);
    ACUSIM_NUMBERS n{};
    ASSERT_EQ(acusim_ring(0, ts_of(line), &n, 0), 0);
    ASSERT_EQ(+session.reply(line).ret.sFunRc, 0);
    const std::string signal = std::to_string(iv) + " message ";
    ASSERT_TRUE(tstiv.noted(signal + std::to_string(TSID_NEWCALL)));
    Requester host(1);
    EXPECT_EQ(host.manager(NIFID_MGRHOOKREQ, line, 5, 0x81), 0);
    EXPECT_TRUE(tstiv.noted(signal + std::to_string(TSID_ENDCALL)));
    EXPECT_EQ(session.hook(line), NIF_HOOK_ON);
  });
}

// Attach and detach put a line back in its initial hook state and back in
// service; a line configured off hook starts busied out.
TEST(AcuTrnk, AttachAndDetachResetTheLine) {
  in_child([] {
    trunktest::scramble(trunktest::param_text({{"INHK", "1"}}), "ACUCH2.DTA");
    Server sv(2, 1, trunktest::default_keys(), {"CHAN=2 CHAN_FILE=ACUCH2.DTA :"});
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    Requester& r = sv.requester();
    EXPECT_EQ(Requester::word(r.exchange(1, NIFID_HOOKSTATEREQ, int16_t{0}), 4), NIF_HOOK_OFF);
    EXPECT_EQ(ts_get16(&psHook_state_table[1]), 1);
    EXPECT_NE(acusim_wait_armed(0, ts_of(1), 0), 0);
    // Both lines off hook and stopped by the host, then attached to a
    // session and detached again.
    for (int16_t line : {int16_t{0}, int16_t{1}})
      EXPECT_EQ(r.manager(NIFID_MGRHOOKREQ, line, 1, 2), 0);
    for (int16_t s : {int16_t{0}, int16_t{1}}) {
      const boothost::Reply at = sv.host().attach(s, COMP_NIF);
      ASSERT_EQ(+at.ret.sFunRc, 0);
      const int16_t line = at.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
      SCOPED_TRACE("line " + std::to_string(line));
      // Served after the attach signal.
      const int16_t hook = Requester::word(r.exchange(line, NIFID_HOOKSTATEREQ, int16_t{0}), 4);
      EXPECT_EQ(hook, line == 1 ? NIF_HOOK_OFF : NIF_HOOK_ON);
      EXPECT_EQ(trunktest::line_data(line)->bNifState.load(), acutrnk::kNifOpen);
      EXPECT_EQ(acusim_wait_armed(0, ts_of(line), 0) == 0, line == 0);
      EXPECT_EQ(+sv.host().detach(s, COMP_NIF).ret.sFunRc, 0);
      EXPECT_EQ(Requester::word(r.exchange(line, NIFID_HOOKSTATEREQ, int16_t{0}), 4), hook);
    }
  });
}

// The stop of the host: every line's voice channel is stopped, and a call
// still up is cleared and released on the board.
TEST(AcuTrnk, StopClearsTheCallsStillUp) {
  in_child([] {
    vsim_set_clock_scale(10);
    Server sv(2, 1);
    ASSERT_EQ(sv.rc(), 0) << boothost::join(sv.messages());
    ASSERT_EQ(answer_call(sv.requester(), 1), 0);
    ACUSIM_CALL call{};
    ASSERT_EQ(acusim_call(ACUSIM_SLOT(0, ts_of(1)), &call), 0);
    const int64_t before = acusim_log_count();
    sv.host().stop();
    const int64_t disconnect = acusim_log_find("call_disconnect", before + 1);
    EXPECT_GT(disconnect, 0);
    EXPECT_GT(acusim_log_find("call_release", disconnect + 1), 0);
    // Only the call that was up; its timeslot holds no call any more.
    EXPECT_EQ(acusim_log_find("call_disconnect", disconnect + 1), 0);
    EXPECT_NE(acusim_call(ACUSIM_SLOT(0, ts_of(1)), &call), 0);
  });
}

}  // namespace

}  // namespace acutrnk_test
