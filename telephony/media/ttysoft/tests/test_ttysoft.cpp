// TTYSOFT in a Telephony Server test host on the simulated board, with
// DLGVOICE playing and recording for it: line A's far end joined to line
// B's, so that what A's instance sends B's instance decodes; the ends of a
// reception; requests refused before the voice channel is used; the
// instances' start-up and dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "phglobal.h"
#include "tddmsgs.h"
#include "vptest.h"

namespace {

using boothost::Bytes;
using boothost::Reply;
using vptest::in_child;

void install(const std::string& tdd_extra = "") {
  vptest::install();
  vptest::scramble(
      "PARM_ID=SPED VALUE=45.45 ;\nPARM_ID=INVC VALUE=42 ;\nPARM_ID=ETHI VALUE=60000 ;\n"
      "PARM_ID=ETLO VALUE=30000 ;\nPARM_ID=TXDB VALUE=-12 ;\n",
      "TDDDEF.DTA");
  vstest::write_file("TDDTEST.CFG",
                     "TYPE=INF\n  TOTAL_NIF=2 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0 TOTAL_TDD=2\n;\n"
                     "TYPE=NIF\n  QUANTITY=2 DLL=TSTLINE\n;\n"
                     "TYPE=VP\n  QUANTITY=2 DLL=DLGVOICE DEF_FILE=VPDEF.DTA\n;\n"
                     "TYPE=TDD\n  QUANTITY=2 DLL=TTYSOFT DEF_FILE=TDDDEF.DTA " +
                         tdd_extra + "\n;\n");
}

// One side of a TDD request: a client of the session (component 0), or the
// voice function sub-server (component 4) of this process.
class Requester {
 public:
  Requester(int16_t comp, int16_t inst) {
    std::memset(&pib_, 0, sizeof pib_);
    pib_.sSession = -1;
    pib_.sComp = comp;
    pib_.sInst = inst;
  }
  PIB* pib() { return &pib_; }
  int put(int16_t tdd, const Bytes& msg) {
    return TSMsgPut(MSG_ADDR(COMP_TDD, tdd), &pib_, MSG_PRIORITY_MED,
                    static_cast<uint16_t>(msg.size()), msg.data());
  }
  Bytes from(int16_t tdd, int32_t wait = boothost::kAnswerWait) {
    Bytes buf(8192);
    uint16_t len = 0;
    if (TSMsgGetFrom(&pib_, MSG_ADDR(COMP_TDD, tdd), buf.data(), static_cast<uint16_t>(buf.size()),
                     wait, &len) != MSG_OK)
      return {};
    buf.resize(len);
    return buf;
  }
  Reply reply(int16_t tdd, int32_t wait = boothost::kAnswerWait) {
    const Bytes m = from(tdd, wait);
    Reply r;
    if (m.empty() || vptest::Requester::type_of(m) != TSD_RET) return r;
    r = boothost::decode(m.data(), static_cast<uint16_t>(m.size()));
    r.rc = 0;
    return r;
  }
  Reply ask(int16_t tdd, uint16_t function, const std::vector<std::pair<uint16_t, Bytes>>& elements,
            int32_t wait = boothost::kAnswerWait) {
    EXPECT_EQ(put(tdd, boothost::request(function, elements)), MSG_OK);
    return reply(tdd, wait);
  }

 private:
  PIB pib_;
};

Bytes client_tx(uint32_t address = 0, uint16_t flags = 0) {
  const TDDD_TRANSMITCMD_CLIENT c{address, 0, TDD_CTL_LAST, flags};
  return boothost::bytes_of(c);
}

Bytes rx_cmd(int32_t max_time, uint16_t max_chars, const std::string& terms = "") {
  const TDDD_RECEIVECMD_HDR h{max_time, max_chars, 0, static_cast<uint16_t>(terms.size())};
  Bytes b = boothost::bytes_of(h);
  b.insert(b.end(), terms.begin(), terms.end());
  return b;
}

uint16_t code_of(const Reply& r, uint16_t element) { return r.get<uint16_t>(element); }

std::string text_of(const Reply& r) {
  const Bytes* b = r.find(TDDD_RXDATA);
  return b != nullptr ? std::string(b->begin(), b->end()) : std::string("<none>");
}

// Two sessions, each with its line, voice instance and TDD instance.
class TddServer {
 public:
  explicit TddServer(const std::string& tdd_extra = "") {
    install(tdd_extra);
    boothost::settle();
    rc_ = host_.boot();
    host_.start();
  }
  bool ok() const { return rc_ == 0 && static_cast<bool>(lines_); }
  int32_t boot_rc() const { return rc_; }
  boothost::Host& host() { return host_; }

  int16_t attach(int16_t s, int16_t comp) {
    const Reply r = host_.attach(s, comp);
    EXPECT_EQ(r.ret.sFunRc, 0) << comp;
    return r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
  }
  void attach_line(int16_t s) {
    const uint32_t before = lines_.count();
    line[s] = attach(s, COMP_NIF);
    lines_.wait(before, 1);
  }
  // Session s's call up; its voice and TDD instances attached.
  void call(int16_t s) {
    attach_line(s);
    vp[s] = attach(s, COMP_VP);
    tdd[s] = attach(s, COMP_TDD);
    chan[s] = lines_->chan(line[s]);
    vptest::Requester req;
    ASSERT_EQ(req.ask(vp[s], VPF_NOP4).ret.sFunRc, 0);
    ASSERT_EQ(lines_->call(line[s]), 0);
  }
  int hangup(int16_t s) { return lines_->hangup(line[s]); }
  // Line b's caller hears what line a's voice channel plays.
  void join(int16_t a, int16_t b) {
    ASSERT_EQ(vsim_ts_echo(TSTLINE_TRUNK_BASE + line[b],
                           vsim_xmit_ts(line[a] / 4 + 1, line[a] % 4 + 1), 0, 0),
              0);
  }
  std::string dump() {
    return boothost::written([&](FILE* f) {
      for (TS_DLLREC* r : host_.modules()) {
        char name[64] = {};
        uint32_t type = 0;
        int16_t comp = -1;
        if (r->pfnIdentify != nullptr)
          r->pfnIdentify(host_.init(), name, sizeof name, &type, &comp);
        if (comp == COMP_TDD && r->pfnDump != nullptr) r->pfnDump(host_.init(), f);
      }
    });
  }

  int16_t line[2] = {-1, -1}, vp[2] = {-1, -1}, tdd[2] = {-1, -1};
  int chan[2] = {-1, -1};

 private:
  boothost::Host host_{2, 2, "TDDTEST.CFG"};
  int32_t rc_ = -1;
  vptest::Lines lines_;
};

// Line A transmits through its voice instance; line B, joined to it,
// receives. A client's text (element 101) and the voice function
// sub-server's text by address in two parts (the second a continuation,
// with a pace answer first) both arrive exactly; B's reception ends when
// its recording is stopped.
TEST(Ttysoft, WhatLineATransmitsLineBReceives) {
  in_child([] {
    TddServer sv;
    ASSERT_TRUE(sv.ok());
    // Paced: a loaded machine holds the clock back rather than losing
    // audio (a lost bit changes a character).
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    ASSERT_EQ(vsim_pace_clock(1), 0);
    sv.call(0);
    sv.call(1);
    sv.join(0, 1);
    Requester client_a(COMP_SESSIONS, 0), client_b(COMP_SESSIONS, 1), vfunc(COMP_IV, 0);
    const std::string first = "HELLO ", second = "123";
    for (const bool by_address : {false, true}) {
      SCOPED_TRACE(by_address ? "by address" : "client");
      ASSERT_EQ(client_b.put(sv.tdd[1],
                             boothost::request(TDDF_RECEIVE, {{TDDD_RECEIVECMD, rx_cmd(6000, 0)}})),
                MSG_OK);
      ASSERT_EQ(vsim_wait_state(sv.chan[1], CS_RECD, boothost::kAnswerWait), 0);
      Reply tx;
      if (!by_address) {
        tx = client_a.ask(
            sv.tdd[0], TDDF_TRANSMIT,
            {{TDDD_TRANSMITCMD, client_tx()}, {TDDD_TXDATA, boothost::bytes_of(first + second)}});
      } else {
        const TDDD_TRANSMITCMD_DATA cmd{first.data(), static_cast<uint32_t>(first.size()),
                                        TDD_CTL_PACE, 0};
        ASSERT_EQ(
            vfunc.put(sv.tdd[0], boothost::request(TDDF_TRANSMIT,
                                                   {{TDDD_TRANSMITCMD, boothost::bytes_of(cmd)}})),
            MSG_OK);
        const Bytes pace = vfunc.from(sv.tdd[0]);
        ASSERT_EQ(vptest::Requester::type_of(pace), IVID_PLAYRESP);
        const IVID_PLAYCONT_DATA cont{second.data(), static_cast<uint32_t>(second.size()),
                                      VP_CONT_LAST};
        Bytes msg(4 + sizeof cont);
        const uint16_t head[2] = {IVID_PLAYCONT, sizeof cont};
        std::memcpy(msg.data(), head, 4);
        std::memcpy(msg.data() + 4, &cont, sizeof cont);
        ASSERT_EQ(vfunc.put(sv.tdd[0], msg), MSG_OK);
        tx = vfunc.reply(sv.tdd[0]);
      }
      ASSERT_EQ(tx.rc, 0);
      EXPECT_EQ(tx.ret.sFunRc, 0);
      EXPECT_EQ(tx.ret.ulSrvType, static_cast<uint32_t>(COMP_TDD));
      EXPECT_EQ(code_of(tx, TDDD_TRANSMITREP), TDD_TERM_SENT);
      // B has recorded past A's trailer; its recording is stopped.
      ASSERT_EQ(
          vsim_wait_callbacks(sv.chan[1], vsim_callbacks(sv.chan[1]) + 2, boothost::kAnswerWait),
          0);
      int16_t mrc = -1;
      ASSERT_EQ(ts_stopinstreq(client_b.pib(), COMP_VP, sv.vp[1], &mrc), 0);
      const Reply rx = client_b.reply(sv.tdd[1]);
      ASSERT_EQ(rx.rc, 0);
      EXPECT_EQ(rx.ret.sFunRc, 0);
      EXPECT_EQ(code_of(rx, TDDD_RECEIVEREP), TDD_TERM_STOPPED);
      EXPECT_EQ(text_of(rx), first + second);
    }
    EXPECT_NE(sv.dump().find("  rx stats - num req=2 num VP data="), std::string::npos)
        << sv.dump();
  });
}

// The reception ends on the characters: the maximum (the recording is
// stopped and exactly that many are answered) or a termination character
// (stored with the text); or on the line: a key, the caller's hang-up.
TEST(Ttysoft, ReceptionEndsOnMaximumOrTerminationCharacter) {
  in_child([] {
    TddServer sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    ASSERT_EQ(vsim_pace_clock(1), 0);  // as above
    sv.call(0);
    sv.call(1);
    sv.join(0, 1);
    Requester client_a(COMP_SESSIONS, 0), client_b(COMP_SESSIONS, 1);
    struct Case {
      Bytes cmd;
      uint16_t code;
      std::string text;
    };
    for (const Case& c : {Case{rx_cmd(6000, 3), TDD_TERM_MAXCHARS, "HEL"},
                          Case{rx_cmd(6000, 0, "O2"), TDD_TERM_CHAR, "HELLO"},
                          Case{rx_cmd(6000, 5, "2"), TDD_TERM_MAXCHARS, "HELLO"},
                          Case{rx_cmd(6000, 0, "2"), TDD_TERM_CHAR, "HELLO 12"}}) {
      SCOPED_TRACE(c.text);
      ASSERT_EQ(
          client_b.put(sv.tdd[1], boothost::request(TDDF_RECEIVE, {{TDDD_RECEIVECMD, c.cmd}})),
          MSG_OK);
      ASSERT_EQ(vsim_wait_state(sv.chan[1], CS_RECD, boothost::kAnswerWait), 0);
      std::thread sender([&] {
        const Reply tx =
            client_a.ask(sv.tdd[0], TDDF_TRANSMIT,
                         {{TDDD_TRANSMITCMD, client_tx()},
                          {TDDD_TXDATA, boothost::bytes_of(std::string("HELLO 123"))}});
        EXPECT_EQ(code_of(tx, TDDD_TRANSMITREP), TDD_TERM_SENT);
      });
      const Reply rx = client_b.reply(sv.tdd[1]);
      EXPECT_EQ(rx.ret.sFunRc, 0);
      EXPECT_EQ(code_of(rx, TDDD_RECEIVEREP), c.code);
      EXPECT_EQ(text_of(rx), c.text);
      // The recording was stopped by the reception, not by its time.
      EXPECT_EQ(vsim_wait_state(sv.chan[1], CS_IDLE, boothost::kAnswerWait), 0);
      sender.join();
    }
    // A key pressed (the request asks for it) and the caller's hang-up end
    // it with no text.
    const TDDD_RECEIVECMD_HDR dtmf{6000, 0, TDD_FLAG_DTMF, 0};
    ASSERT_EQ(
        client_b.put(sv.tdd[1], boothost::request(TDDF_RECEIVE,
                                                  {{TDDD_RECEIVECMD, boothost::bytes_of(dtmf)}})),
        MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan[1], CS_RECD, boothost::kAnswerWait), 0);
    ASSERT_EQ(vsim_ts_digits(TSTLINE_TRUNK_BASE + sv.line[1], "5", DG_DTMF, 0, 100), 0);
    Reply rx = client_b.reply(sv.tdd[1]);
    EXPECT_EQ(code_of(rx, TDDD_RECEIVEREP), TDD_TERM_DTMF);
    EXPECT_EQ(rx.find(TDDD_RXDATA), nullptr);
    ASSERT_EQ(client_b.put(sv.tdd[1],
                           boothost::request(TDDF_RECEIVE, {{TDDD_RECEIVECMD, rx_cmd(6000, 0)}})),
              MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan[1], CS_RECD, boothost::kAnswerWait), 0);
    ASSERT_EQ(sv.hangup(1), 0);
    rx = client_b.reply(sv.tdd[1]);
    EXPECT_EQ(code_of(rx, TDDD_RECEIVEREP), TDD_TERM_HANGUP);
    EXPECT_EQ(rx.find(TDDD_RXDATA), nullptr);
  });
}

// Without a maximum, a reception keeps at most 2,000 characters: the
// 2,000th ends it as a reached maximum.
TEST(Ttysoft, ReceptionKeepsAtMost2000Characters) {
  in_child([] {
    TddServer sv;
    ASSERT_TRUE(sv.ok());
    // The receiving instance takes the recorded buffers as fast as the
    // media clock makes them: much faster than ten times real time and a
    // slowed-down build (ThreadSanitizer, two tests a processor) fills its
    // queue, and the voice instance gives up.
    // Paced: a transmitting play whose text comes late holds the clock
    // back, where the receiving record would hear silence and end; and the
    // board's lanes do not run ahead of the receiving instance.
    ASSERT_EQ(vsim_set_clock_scale(10), 0);
    ASSERT_EQ(vsim_pace_clock(1), 0);
    sv.call(0);
    sv.call(1);
    sv.join(0, 1);
    Requester client_a(COMP_SESSIONS, 0), client_b(COMP_SESSIONS, 1);
    std::string text;
    while (text.size() < 2010) text += "ABCDEFGHIJ";
    // 2,000 characters are over five minutes of audio: a loaded machine
    // holds the paced clock back well beyond its scale.
    const int32_t whole_text = 4 * boothost::kAnswerWait;
    ASSERT_EQ(client_b.put(sv.tdd[1],
                           boothost::request(TDDF_RECEIVE, {{TDDD_RECEIVECMD, rx_cmd(6000, 0)}})),
              MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan[1], CS_RECD, boothost::kAnswerWait), 0);
    std::thread sender([&] {
      const Reply tx = client_a.ask(
          sv.tdd[0], TDDF_TRANSMIT,
          {{TDDD_TRANSMITCMD, client_tx()}, {TDDD_TXDATA, boothost::bytes_of(text)}}, whole_text);
      EXPECT_EQ(code_of(tx, TDDD_TRANSMITREP), TDD_TERM_SENT);
    });
    const Reply rx = client_b.reply(sv.tdd[1], whole_text);
    EXPECT_EQ(rx.ret.sFunRc, 0) << boothost::join(boothost::log_lines());
    EXPECT_EQ(code_of(rx, TDDD_RECEIVEREP), TDD_TERM_MAXCHARS);
    EXPECT_EQ(text_of(rx), text.substr(0, TDD_MAX_CHARS));
    sender.join();
  });
}

// Refused before the voice channel is used; after each the instance serves
// the next request.
TEST(Ttysoft, RequestsRefused) {
  in_child([] {
    TddServer sv;
    ASSERT_TRUE(sv.ok());
    sv.attach_line(0);
    const int16_t tdd = sv.attach(0, COMP_TDD);
    Requester client(COMP_SESSIONS, 0), vfunc(COMP_IV, 0);
    const char text[] = "HELLO";
    const TDDD_TRANSMITCMD_DATA native{text, 5, TDD_CTL_LAST, 0};
    struct Case {
      const char* what;
      Requester* from;
      uint16_t function;
      std::vector<std::pair<uint16_t, Bytes>> elements;
      int16_t funrc;
      int32_t aux;
    };
    const std::vector<Case> cases{
        {"invalid function", &client, 3, {}, -1, 3},
        {"no receive command", &client, TDDF_RECEIVE, {}, -4, TDDD_RECEIVECMD},
        {"no condition", &client, TDDF_RECEIVE, {{TDDD_RECEIVECMD, rx_cmd(0, 0)}}, -5, 11},
        {"2,001 characters", &client, TDDF_RECEIVE, {{TDDD_RECEIVECMD, rx_cmd(100, 2001)}}, -5, 12},
        {"no transmit command", &client, TDDF_TRANSMIT, {}, -4, TDDD_TRANSMITCMD},
        {"no text", &client, TDDF_TRANSMIT, {{TDDD_TRANSMITCMD, client_tx()}}, -4, TDDD_TXDATA},
        {"a client's 32-bit address",
         &client,
         TDDF_TRANSMIT,
         {{TDDD_TRANSMITCMD, client_tx(0x1000)}},
         -5,
         TDDD_TRANSMITCMD},
        {"a client's native address",
         &client,
         TDDF_TRANSMIT,
         {{TDDD_TRANSMITCMD, boothost::bytes_of(native)}},
         -5,
         TDDD_TRANSMITCMD},
        {"a 32-bit address in the process",
         &vfunc,
         TDDF_TRANSMIT,
         {{TDDD_TRANSMITCMD, client_tx(0x1000)}},
         -5,
         TDDD_TRANSMITCMD},
        // Accepted, but the session has no voice instance.
        {"no voice instance", &client, TDDF_RECEIVE, {{TDDD_RECEIVECMD, rx_cmd(100, 0)}}, -3, 0},
    };
    for (const Case& c : cases) {
      const Reply r = c.from->ask(tdd, c.function, c.elements);
      ASSERT_EQ(r.rc, 0) << c.what;
      EXPECT_EQ(r.ret.sFunRc, c.funrc) << c.what;
      EXPECT_EQ(int32_t{r.ret.lAux}, c.aux) << c.what;
      EXPECT_EQ(r.elements.size(), 0u) << c.what;
    }
    // The session's voice channel taken by a stream: as ts_checkstreaming
    // answers, for either function; then the instance goes on.
    TS_STO_STATUS& sto = gbl_sto_data[0];
    for (const auto& [state, funrc] : {std::pair{9, -3}, std::pair{3, -6}}) {
      sto.state = state;
      sto.play_type = COMP_VP;
      for (uint16_t f : {TDDF_TRANSMIT, TDDF_RECEIVE}) {
        const Reply r = client.ask(tdd, f, {{TDDD_RECEIVECMD, rx_cmd(100, 0)}});
        EXPECT_EQ(r.ret.sFunRc, funrc) << state << " " << f;
      }
    }
    sto.state = 0;
    EXPECT_EQ(client.ask(tdd, TDDF_RECEIVE, {{TDDD_RECEIVECMD, rx_cmd(0, 0)}}).ret.lAux + 0, 11);
  });
}

// Instances share the blocks of equal settings; a second initialisation,
// a range beyond the defined instances and a bad value fail TS_Init.
TEST(Ttysoft, StartUpAndDump) {
  in_child([] {
    TddServer sv;
    ASSERT_TRUE(sv.ok());
    const std::string d = sv.dump();
    for (const char* want :
         {"Software TDD Dump", "Tx Blk at ", "mark fr=1400, space fr=1800",
          "    bit len=176, start data len=1200, end data len=800, char len=1320",
          "engy high=60000 low=30000", "sub cell size=22",
          "    cells per bit=8, bits per ch=5, invalid ch=2A"})
      EXPECT_NE(d.find(want), std::string::npos) << want << "\n" << d;
    size_t blocks = 0;
    for (size_t at = 0; (at = d.find("Tx Blk at", at)) != std::string::npos; ++at) ++blocks;
    EXPECT_EQ(blocks, 1u);
    for (TS_DLLREC* r : sv.host().modules()) {
      char name[64] = {};
      uint32_t type = 0;
      int16_t comp = -1;
      r->pfnIdentify(sv.host().init(), name, sizeof name, &type, &comp);
      if (comp != COMP_TDD) continue;
      EXPECT_STREQ(name, "Software Telephony Device for the Deaf");
      EXPECT_EQ(type, 0x81000100u);
      EXPECT_EQ(r->pfnInit(sv.host().init(), 0, 1, "TYPE=TDD QUANTITY=1 DLL=TTYSOFT"), 107);
    }
  });
  // A key missing, a value that does not convert (logged), a speed the
  // waveforms cannot be built for.
  const std::string rest =
      "PARM_ID=ETHI VALUE=1 ;\nPARM_ID=ETLO VALUE=1 ;\nPARM_ID=TXDB VALUE=0 ;\n";
  struct Case {
    std::string params;
    const char* log;
  };
  for (const Case& c :
       {Case{"PARM_ID=SPED VALUE=45.45 ;\n", nullptr},
        Case{"PARM_ID=SPED VALUE=45.45 ;\nPARM_ID=INVC VALUE=x ;\n" + rest,
             "TDD invalid value x for param INVC, chan 1, rc 107\n"},
        Case{"PARM_ID=SPED VALUE=45.45 ;\nPARM_ID=INVC VALUE=42 ;\n"
             "PARM_ID=ETHI VALUE=1 ;\nPARM_ID=ETLO VALUE=1 ;\nPARM_ID=TXDB VALUE=-2x ;\n",
             "TDD invalid value -2x for param TXDB, chan 1, rc 107\n"},
        Case{"PARM_ID=SPED VALUE=5 ;\nPARM_ID=INVC VALUE=42 ;\n" + rest, nullptr}}) {
    in_child([&c] {
      install();
      vptest::scramble(c.params, "TDDDEF.DTA");
      boothost::settle();
      boothost::Host host{2, 2, "TDDTEST.CFG"};
      EXPECT_NE(host.boot(), 0) << c.params;
      if (c.log != nullptr) {
        EXPECT_TRUE(vptest::logged(c.log)) << boothost::join(boothost::log_lines());
      }
    });
  }
}

}  // namespace
