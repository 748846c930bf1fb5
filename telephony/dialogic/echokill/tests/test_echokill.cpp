// The echo-cancellation sub-server on the simulated board in a Telephony
// Server test host: the caller recorded while a prompt plays, with the
// prompt's echo removed, into the stream-out responder; the stop request;
// set-ups that fail; and TS_Init's instances, names and results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tststo.h"
#include "vptest.h"
#include "vsbase/forever.h"

namespace {

using boothost::Bytes;
using boothost::Reply;
using vptest::in_child;

constexpr uint16_t kStartRec = 43000;
constexpr uint16_t kStartRep = 43001;
constexpr int16_t kSession = 0;

struct StoEntries {
  TSTSTO_FORMAT_FN format;
  TSTSTO_TAKEN_FN taken;
  TSTSTO_WAIT_FN wait;
  TSTSTO_EVENTS_FN events;
};
constexpr std::array kStoEntries{
    vs::entry<&StoEntries::format>("TSTSTO_Format"), vs::entry<&StoEntries::taken>("TSTSTO_Taken"),
    vs::entry<&StoEntries::wait>("TSTSTO_Wait"), vs::entry<&StoEntries::events>("TSTSTO_Events")};

// The echo-cancel parameter files: internal and external cancellation.
void install() {
  vptest::install();
  vptest::scramble("PARM_ID=ECEX VALUE=N ;\n", "ECINT.DTA");
  vptest::scramble("PARM_ID=ECEX VALUE=yes ;\n", "ECEXT.DTA");
  vstest::write_file("ECTEST.CFG",
                     "TYPE=INF\n  TOTAL_NIF=4 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=2 TOTAL_STO=4\n;\n"
                     "TYPE=NIF\n  QUANTITY=4 DLL=TSTLINE\n;\n"
                     "TYPE=VP\n  QUANTITY=4 DLL=DLGVOICE DEF_FILE=VPDEF.DTA\n;\n"
                     "TYPE=EC\n  QUANTITY=1 DLL=ECHOKILL DEF_FILE=ECINT.DTA DEV_NAME=dxxxB3 "
                     "TRACE_INIT=1234567\n;\n"
                     "TYPE=EC\n  QUANTITY=1 DLL=ECHOKILL DEF_FILE=ECEXT.DTA DEV_NAME=dxxxB4 "
                     "TRACE_INIT=1234567\n;\n"
                     "TYPE=STO\n  QUANTITY=4 DLL=TSTSTO\n;\n");
}

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + (i * seed + i / 7) % 0x60);
  return b;
}

// A host of four lines, four voice instances, two echo-cancel instances
// (internal and external cancellation) and four stream-out responders.
class EcServer {
 public:
  EcServer() {
    install();
    boothost::settle();
    rc_ = host_.boot();
    host_.start();
    std::memset(&player_, 0, sizeof player_);
    player_.sSession = -1;
    player_.sComp = COMP_IV;
  }
  bool ok() const { return rc_ == 0 && static_cast<bool>(lines_) && static_cast<bool>(sto_); }
  PIB* player() { return &player_; }
  const StoEntries* sto() const { return sto_.operator->(); }
  boothost::Host& host() { return host_; }

  int16_t attach(int16_t session, int16_t comp) {
    const Reply r = host_.attach(session, comp);
    EXPECT_EQ(r.ret.sFunRc, 0) << comp;
    return r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
  }
  // Session 0's call: line, voice, stream-out and echo-cancel instances.
  // The other sessions take a line each and the first stream-out
  // instances, so session 0's is the last one, beyond the echo-cancel
  // instances.
  void call(bool external) {
    for (int16_t s = 0; s <= 3; ++s) {
      const uint32_t before = lines_.count();
      const int16_t l = attach(s, COMP_NIF);
      lines_.wait(before, 1);
      if (s == kSession) line = l;
    }
    for (int16_t s = 1; s <= 3; ++s) attach(s, COMP_STO);
    if (external) attach(1, COMP_EC);
    vp = attach(kSession, COMP_VP);
    sto_inst = attach(kSession, COMP_STO);
    ec = attach(kSession, COMP_EC);
    chan = lines_->chan(line);
    vp_tx = vsim_xmit_ts(line / 4 + 1, line % 4 + 1);
    ASSERT_EQ(lines_->call(line), 0);
    // A request to each waits until its attach is done.
    vptest::Requester req;
    ASSERT_EQ(req.ask(vp, VPF_NOP4).ret.sFunRc, 0);
    const Reply r = ask_ec(VPF_PLAYVOICE);
    EXPECT_EQ(r.ret.sFunRc, -1);
    EXPECT_EQ(int32_t{r.ret.lAux}, VPF_PLAYVOICE);
    EXPECT_EQ(r.ret.ulSrvType, static_cast<uint32_t>(COMP_EC));
  }
  Reply ask_ec(uint16_t function) {
    const Bytes q = boothost::request(function, {});
    Reply r;
    r.rc = TSMsgPut(MSG_ADDR(COMP_EC, ec), &player_, MSG_PRIORITY_MED,
                    static_cast<uint16_t>(q.size()), q.data());
    Bytes m = from_ec();
    if (m.empty()) return r;
    r = boothost::decode(m.data(), static_cast<uint16_t>(m.size()));
    r.rc = 0;
    return r;
  }
  Bytes from_ec() {
    Bytes buf(512);
    uint16_t len = 0;
    if (TSMsgGetFrom(&player_, MSG_ADDR(COMP_EC, ec), buf.data(), static_cast<uint16_t>(buf.size()),
                     boothost::kAnswerWait, &len) != MSG_OK)
      return {};
    buf.resize(len);
    return buf;
  }
  // The player's request for a recording and the answer's word (-99: none).
  int16_t start_recording() {
    uint8_t msg[8];
    const uint16_t type = kStartRec, len = 4;
    const int32_t slot = vp_tx;
    std::memcpy(msg, &type, 2);
    std::memcpy(msg + 2, &len, 2);
    std::memcpy(msg + 4, &slot, 4);
    EXPECT_EQ(TSMsgPut(MSG_ADDR(COMP_EC, ec), &player_, MSG_PRIORITY_MED, sizeof msg, msg), MSG_OK);
    const Bytes rep = from_ec();
    if (rep.size() != 6 || vptest::Requester::type_of(rep) != kStartRep) return -99;
    return vptest::Requester::data_of<int16_t>(rep);
  }
  int16_t stop() {
    int16_t mrc = -1;
    EXPECT_EQ(ts_stopinstreq(&player_, COMP_EC, ec, &mrc), 0);
    return mrc;
  }
  Bytes taken() const {
    Bytes b(1 << 20);
    b.resize(std::min<size_t>(b.size(), sto_->taken(sto_inst, b.data(), b.size())));
    return b;
  }
  std::vector<std::string> sto_events() const {
    std::vector<char> buf(1 << 14);
    sto_->events(buf.data(), static_cast<uint32_t>(buf.size()));
    return boothost::lines_of(buf.data());
  }
  std::vector<std::string> dump() {
    const std::string text = boothost::written([&](FILE* f) {
      for (TS_DLLREC* r : host_.modules()) {
        char name[64] = {};
        uint32_t type = 0;
        int16_t comp = -1;
        if (r->pfnIdentify != nullptr)
          r->pfnIdentify(host_.init(), name, sizeof name, &type, &comp);
        if (comp == COMP_EC && r->pfnDump != nullptr) r->pfnDump(host_.init(), f);
      }
    });
    return boothost::lines_of(text);
  }

  int16_t line = -1, vp = -1, ec = -1, sto_inst = -1;
  int chan = -1;
  long vp_tx = -1;

 private:
  boothost::Host host_{4, 4, "ECTEST.CFG"};
  int32_t rc_ = -1;
  vptest::Lines lines_;
  vs::Plugin<StoEntries> sto_{"TSTSTO", kStoEntries};
  PIB player_;
};

// Waits until the internal-error log holds `text` (a line the instance
// writes on its own thread after it has answered).
bool logged_soon(const std::string& text) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(boothost::kAnswerWait);
  do {
    if (vptest::logged(text)) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

Bytes filecmd(const std::string& name) {
  VPD_PLAYFILECMD_HDR h{};
  h.usRate = 2;
  h.usEncoding = 2;
  Bytes b(sizeof h + name.size());
  std::memcpy(b.data(), &h, sizeof h);
  std::memcpy(b.data() + sizeof h, name.data(), name.size());
  return b;
}

// The caller speaks while a prompt plays and the line carries the prompt's
// echo. The session's stream-out connection, started and asking for echo
// cancellation, gets its player from the voice instance's play: the
// echo-cancel instance records with the prompt as echo reference, and the
// stream-out responder receives what its channel heard: with internal
// cancellation the caller's audio byte for byte, with external cancellation
// (no echo reference) the caller mixed with the echo. The stop request ends
// the recording with 0; a play while the stream streams starts no second
// recording.
TEST(EchoKill, RecordsTheCallerWithoutThePromptsEcho) {
  for (const bool external : {false, true}) {
    SCOPED_TRACE(external ? "external" : "internal");
    in_child([external] {
      ::mkdir("media", 0700);
      setenv("VS_VPMEDIA", "media", 1);
      const Bytes prompt = pattern(64000, 13);
      vstest::write_file("media/prompt.vox", std::string(prompt.begin(), prompt.end()));
      vstest::write_file("media/short.vox", std::string(800, '\x55'));
      EcServer sv;
      ASSERT_TRUE(sv.ok());
      // Every byte is recorded however slow the machine is: the paced
      // clock waits for the play, the switch and the record. At five times
      // real time the prompt outlasts the recording by more than a second.
      ASSERT_EQ(vsim_set_clock_scale(5), 0);
      ASSERT_EQ(vsim_pace_clock(1), 0);
      sv.call(external);
      ASSERT_EQ(sv.ec, external ? 1 : 0);
      ASSERT_EQ(sv.sto_inst, 3);  // beyond the two echo-cancel instances
      const STOID_INFOREP_DATA format{0, 0, 1, 8000, 8, 1, 2048, nullptr};
      ASSERT_EQ(sv.sto()->format(sv.sto_inst, &format, 1), 0);
      ts_put32(&gbl_sto_data[kSession].echo_needed, 1);
      ts_put32(&gbl_sto_data[kSession].state, 2);  // started, no player yet

      const long trunk = TSTLINE_TRUNK_BASE + sv.line;
      const Bytes caller = pattern(24000, 29);
      ASSERT_EQ(vsim_ts_bytes(trunk, caller.data(), caller.size(), 1), 0);
      ASSERT_EQ(vsim_ts_echo(trunk, sv.vp_tx, 0, 0), 0);

      vptest::Requester req;
      const auto play = [&](const char* name) {
        const Bytes q = boothost::request(VPF_PLAYFILE, {{VPD_PLAYFILECMD, filecmd(name)}});
        return TSMsgPut(MSG_ADDR(COMP_VP, sv.vp), req.pib(), MSG_PRIORITY_MED,
                        static_cast<uint16_t>(q.size()), q.data());
      };
      ASSERT_EQ(play("prompt.vox"), MSG_OK);
      ASSERT_GE(sv.sto()->wait(sv.sto_inst, 16384, boothost::kAnswerWait), 16384u);
      EXPECT_EQ(ATDX_STATE(sv.chan), CS_PLAY);  // the prompt lasted the whole recording
      // The stop's first try is carried out: its wait runs on the paced
      // clock, which a late board holds back.
      EXPECT_EQ(sv.stop(), 0);
      ASSERT_EQ(vsim_set_clock_scale(20), 0);
      EXPECT_EQ(vptest::Requester::type_of(req.from(sv.vp)), TSD_RET);

      const Bytes got = sv.taken();
      ASSERT_GE(got.size(), 16384u);
      Bytes twice = caller;
      twice.insert(twice.end(), caller.begin(), caller.end());
      const Bytes middle(got.begin() + 4096, got.begin() + 12288);
      const bool clean =
          std::search(twice.begin(), twice.end(), middle.begin(), middle.end()) != twice.end();
      EXPECT_EQ(clean, !external);
      // The stream-out heard who plays and who records.
      const std::string asked =
          "3 inforeq 6:" + std::to_string(sv.vp) + " 14:" + std::to_string(sv.ec);
      EXPECT_EQ(sv.sto_events(), std::vector<std::string>{asked});
      EXPECT_EQ(ts_get32(&gbl_sto_data[kSession].state), 3);

      // The instance's trace tells the routing, the mode and the end.
      char name[16];
      std::snprintf(name, sizeof name, "TS14%04d.OUT", sv.ec);
      const auto trace = vptest::trace_lines(name);
      for (const char* line :
           {external ? "using external echo cancellation" : "player routed for echo cancellation",
            "Send EC start record init reply", "rec controls=5120", "EC Stopped"})
        EXPECT_TRUE(vptest::has_line(trace, line)) << line << "\n" << boothost::join(trace);

      // The stream streams: the next play records nothing.
      ASSERT_EQ(play("short.vox"), MSG_OK);
      EXPECT_EQ(vptest::Requester::type_of(req.from(sv.vp)), TSD_RET);
      EXPECT_EQ(sv.sto_events().size(), 1u);
      // Not recording: 4, counted.
      EXPECT_EQ(sv.stop(), 4);
      const auto dump = sv.dump();
      EXPECT_TRUE(vptest::has_match(dump, "    ec active=0, ec stopped=0, .* recid=1"))
          << boothost::join(dump);
      EXPECT_TRUE(vptest::has_match(
          dump,
          "    stopinstnotact=0, stopinsterror=0, stopinstnostop=0, stoprestart=0, "
          "stopnoactflag=1"));
    });
  }
}

// The stream's format chooses the record mode and transfer size; a format
// the channel cannot record, a session without a stream-out instance and a
// refused echo reference are answered as failures and record nothing.
TEST(EchoKill, TheStreamsFormatAndTheSetUpsThatFail) {
  in_child([] {
    EcServer sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.call(false);
    const int chan = dx_open("dxxxB3C1", 0);  // the instance's channel, to read
    ASSERT_GT(chan, 0);
    struct Case {
      const char* name;
      STOID_INFOREP_DATA format;
      int16_t answer;
      const char* mode;  // the dump's line after the recording
      long xfer;
      const char* log;
    };
    const Case cases[] = {
        {"A-law 8000",
         {0, 0, 1, 8000, 8, 1, 2048, nullptr},
         0,
         "    Dialogic record mode=20768 (5120hex), Bus encoding=0 (A-LAW)",
         2048,
         nullptr},
        {"ADPCM 6000 with a beep",
         {0, 1, 1, 6000, 4, 3, 1024, nullptr},
         0,
         "    Dialogic record mode=12289 (3001hex), Bus encoding=0 (A-LAW)",
         1024,
         nullptr},
        {"a block of 3000",
         {0, 0, 1, 8000, 8, 1, 3000, nullptr},
         1,
         nullptr,
         0,
         "error incorrect stream buffer size"},
        {"encoding 5",
         {0, 0, 1, 8000, 8, 5, 2048, nullptr},
         1,
         nullptr,
         0,
         "EC record encoding 5 has no record mode"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(sv.sto()->format(sv.sto_inst, &c.format, 1), 0);
      EXPECT_EQ(sv.start_recording(), c.answer);
      if (c.answer != 0) {
        EXPECT_TRUE(vptest::logged(c.log));
        EXPECT_EQ(sv.stop(), 4);  // nothing records
        EXPECT_EQ(sv.sto()->taken(sv.sto_inst, nullptr, 0), 0u);
        continue;
      }
      EXPECT_GE(sv.sto()->wait(sv.sto_inst, 1, boothost::kAnswerWait), 1u);
      EXPECT_EQ(ATDX_XFERBUFSIZE(chan), c.xfer);
      EXPECT_EQ(sv.stop(), 0);
      EXPECT_TRUE(vptest::has_line(sv.dump(), c.mode));
    }

    // Without a stream-out instance.
    ASSERT_EQ(sv.host().detach(kSession, COMP_STO).ret.sFunRc, 0);
    EXPECT_EQ(sv.start_recording(), 1);
    EXPECT_TRUE(vptest::logged("EC record attempt on session 0 with no STO (-1)"));
    EXPECT_EQ(sv.stop(), 4);

    // A channel that refuses the echo reference: the answer says so and the
    // instance ends.
    EXPECT_EQ(sv.attach(kSession, COMP_STO), sv.sto_inst);
    const STOID_INFOREP_DATA good{0, 0, 1, 8000, 8, 1, 2048, nullptr};
    ASSERT_EQ(sv.sto()->format(sv.sto_inst, &good, 1), 0);
    ASSERT_EQ(vsim_fail(0, "dx_listenecrex", EDX_BADPARM, 1), 0);
    EXPECT_EQ(sv.start_recording(), 2);
    EXPECT_TRUE(vptest::logged("EC record dx_listenecrex error -1 6"));
    EXPECT_TRUE(logged_soon("Dialogic Echo Cancel fatal error - exiting"));
    EXPECT_EQ(sv.sto()->taken(sv.sto_inst, nullptr, 0), 0u);
  });
}

// A stop that the channel ignores is tried again while the same recording
// runs; after three tries the request answers 5 and the recording goes on.
TEST(EchoKill, TheStopRequestTriesThreeTimes) {
  in_child([] {
    EcServer sv;
    ASSERT_TRUE(sv.ok());
    // Each try waits for the board 750 ms of the paced clock: a stop that a
    // loaded machine carries out late holds the clock back and so counts as
    // no further try, however fast the clock runs.
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    ASSERT_EQ(vsim_pace_clock(1), 0);
    sv.call(false);
    const int chan = dx_open("dxxxB3C1", 0);
    ASSERT_GT(chan, 0);
    const STOID_INFOREP_DATA format{0, 0, 1, 8000, 8, 1, 2048, nullptr};
    ASSERT_EQ(sv.sto()->format(sv.sto_inst, &format, 1), 0);
    struct Case {
      int ignored;
      int16_t first_stop;
      const char* counters;
    };
    for (const Case& c :
         {Case{1, 0, "stopinstnotact=0, stopinsterror=0, stopinstnostop=1, stoprestart=0"},
          Case{3, 5, "stopinstnotact=0, stopinsterror=0, stopinstnostop=4, stoprestart=0"}}) {
      SCOPED_TRACE(c.ignored);
      // The responder keeps the bytes of the case before: the stop comes
      // once this recording has sent its own.
      const uint32_t before = sv.sto()->taken(sv.sto_inst, nullptr, 0);
      ASSERT_EQ(sv.start_recording(), 0);
      ASSERT_GT(sv.sto()->wait(sv.sto_inst, before + 1, boothost::kAnswerWait), before);
      ASSERT_EQ(vsim_stop_ignore(chan, c.ignored), 0);
      EXPECT_EQ(sv.stop(), c.first_stop);
      if (c.first_stop != 0) {
        EXPECT_TRUE(vptest::logged("ecStopInstReq for inst 0 failed, state 11"));
        EXPECT_EQ(ATDX_STATE(chan), CS_RECDEC);  // still recording
        EXPECT_EQ(sv.stop(), 0);
      }
      EXPECT_TRUE(vptest::has_match(sv.dump(), std::string("    ") + c.counters + ", .*"));
    }
  });
}

// The plug-in on its own: the instances of a statement named from its
// "DEV_NAME=" board on, each board opened by its channel 1 instance, and
// the results of statements that cannot make their instances.
struct EcEntries {
  TS_INIT_FN init;
  TS_DUMP_FN dump;
};
constexpr std::array kEcEntries{vs::entry<&EcEntries::init>("TS_Init"),
                                vs::entry<&EcEntries::dump>("TS_Dump")};

class Alone {
 public:
  Alone() {
    boothost::catalogue();
    vptest::scramble("PARM_ID=ECEX VALUE=N ;\n", "ECDEF.DTA");
    vptest::scramble("PARM_ID=ECEX VALUE=maybe ;\n", "ECBAD.DTA");
    ausCompInstances[COMP_EC] = 9;
    ausCompInstances[COMP_STO] = 2;
    phsubr_set_log_hook(boothost::log_hook);
    std::memset(&pib_, 0, sizeof pib_);
    pib_.sSession = -1;
  }
  bool ok() const { return static_cast<bool>(ec_); }
  int init(uint16_t first, uint16_t count, const std::string& rest) {
    const std::string st = "TYPE=EC QUANTITY=" + std::to_string(count) + " DLL=ECHOKILL " + rest;
    return ec_->init(&pib_, first, count, st.c_str());
  }
  std::vector<std::string> dump() {
    return boothost::lines_of(boothost::written([&](FILE* f) { ec_->dump(&pib_, f); }));
  }

 private:
  // Loaded for the rest of the process: its instance threads wait in it.
  static vs::Plugin<EcEntries>& plugin() {
    static vsbase::Forever<vs::Plugin<EcEntries>> p("ECHOKILL", kEcEntries);
    return *p;
  }
  vs::Plugin<EcEntries>& ec_ = plugin();
  PIB pib_;
};

TEST(EchoKill, InstancesAreNamedFromTheBoardOn) {
  in_child([] {
    Alone ec;
    ASSERT_TRUE(ec.ok());
    ASSERT_EQ(ec.init(0, 6, "DEF_FILE=ECDEF.DTA DEV_NAME=dxxxB2"), 0);
    const auto dump = ec.dump();
    const std::string all = boothost::join(dump);
    const int board2 = dx_open("dxxxB2", 0), board3 = dx_open("dxxxB3", 0);
    ASSERT_GT(board2, 0);
    ASSERT_GT(board3, 0);
    const std::regex line("    Board num=(\\d), Board name=(\\w+), Board descriptor=(-?\\d+)");
    std::vector<std::string> boards;
    std::vector<int> descriptors;
    for (const auto& l : dump) {
      std::smatch m;
      if (std::regex_match(l, m, line)) {
        boards.push_back(m[1].str() + " " + m[2].str());
        descriptors.push_back(std::stoi(m[3].str()));
      }
    }
    EXPECT_EQ(boards, (std::vector<std::string>{"0 dxxxB2", "0 dxxxB2", "0 dxxxB2", "0 dxxxB2",
                                                "1 dxxxB3", "1 dxxxB3"}))
        << all;
    ASSERT_EQ(descriptors.size(), 6u);
    // One open of each board, by its channel 1 instance, shared by the rest.
    EXPECT_EQ(std::count(descriptors.begin(), descriptors.end(), descriptors[0]), 4);
    EXPECT_EQ(std::count(descriptors.begin(), descriptors.end(), descriptors[4]), 2);
    EXPECT_NE(descriptors[0], descriptors[4]);
    for (const char* chan : {"dxxxB2C1", "dxxxB2C4", "dxxxB3C1", "dxxxB3C2"})
      EXPECT_TRUE(vptest::has_match(dump, std::string("    Channel num=\\d, Channel name=") + chan +
                                              ", Channel descriptor=\\d+, Channel state=1"))
          << chan;
    EXPECT_TRUE(vptest::has_line(dump, "    EC state=1"));

    struct Case {
      uint16_t first, count;
      const char* rest;
      int rc;
    };
    for (const Case& c : {Case{6, 4, "DEF_FILE=ECDEF.DTA DEV_NAME=dxxxB5", 102},
                          Case{6, 1, "DEF_FILE=ECDEF.DTA", 105}, Case{6, 1, "DEV_NAME=dxxxB5", 105},
                          Case{6, 1, "DEF_FILE=ECBAD.DTA DEV_NAME=dxxxB5", 106},
                          Case{7, 1, "DEF_FILE=ECDEF.DTA DEV_NAME=dxxxB900", 101}})
      EXPECT_EQ(ec.init(c.first, c.count, c.rest), c.rc) << c.rest;
    EXPECT_TRUE(vptest::has_line(ec.dump(), "    EC state=8"));
    EXPECT_TRUE(vptest::logged("EC Invalid value - maybe - for param ECEX, chan 1"));
  });
}

// EC_DISABLE_NLP: "yes" or "true" in any case turns the non-linear
// processing of every instance off.
TEST(EchoKill, NonLinearProcessingSetting) {
  for (const auto& [value, off] : std::vector<std::pair<const char*, int>>{
           {"yes", 1}, {"TRUE", 1}, {"Y", 0}, {"no", 0}, {nullptr, 0}}) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    in_child([value = value, off = off] {
      if (value != nullptr) setenv("EC_DISABLE_NLP", value, 1);
      Alone ec;
      ASSERT_TRUE(ec.ok());
      ASSERT_EQ(ec.init(0, 1, "DEF_FILE=ECDEF.DTA DEV_NAME=dxxxB2"), 0);
      EXPECT_TRUE(vptest::has_line(
          ec.dump(), "    Disable internal echo cancellation NLP=" + std::to_string(off)));
    });
  }
}

}  // namespace
