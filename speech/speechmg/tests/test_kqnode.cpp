// The speech server in the node: the sample installation with its
// "KQSERVER" statement, scripted support processes (kqscript) and a GS
// client; management through NODAP; the node's dump; stops and a node
// killed and started again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gsclient.h"
#include "gslib.h"
#include "hubrfix.h"
#include "kqslot.h"
#include "nmresp.h"
#include "nodap.h"
#include "samplenode.h"
#include "shmnames.h"
#include "speechinstall.h"
#include "sysk_sem.h"
#include "testenv.h"
#include "uirow.h"
#include "vsbase/names.h"

namespace {

using samplenode::speech_env;
using samplenode::speech_install;

// Names of the namespace in /dev/shm (only the speech server's: its
// slots and events).
int names_left(bool speech_only = false) {
  int n = 0;
  for (const std::string& rest : vstest::shm_names())
    if (!speech_only || rest.rfind("vskq", 0) == 0 || rest == kq::kSlotMemory) ++n;
  return n;
}

// Waits until the speech server's names are gone (bounded): the processes
// of a killed node close what they hold when they see it gone.
bool no_names_within(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (names_left(true) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A GS client bound to "KQSERVER".
struct Client : vstest::GsClient {
  using Reply = vstest::GsReply;
  Client() : GsClient("VSNODE", "KQSERVER", "KQCLIENT") {}
};

// The slots of the node's speech server.
class Slots {
 public:
  Slots() { ok_ = cs_shmem_attach_plain(&mem_, kq::kSlotMemory) == CS_RC_OK; }
  ~Slots() {
    if (ok_) cs_shmem_detach(mem_);
  }
  bool ok() const { return ok_; }
  uint8_t* at(int i) { return static_cast<uint8_t*>(mem_) + i * kq::kSlotSize; }
  int32_t i32(int i, uint32_t off) { return kq::get_i32(at(i), off); }
  void set(int i, uint32_t off, int32_t v) { kq::put_i32(at(i), off, v); }

 private:
  void* mem_ = nullptr;
  bool ok_ = false;
};

std::vector<uint8_t> init_session(const std::string& applic) {
  std::vector<uint8_t> r(kq::kInitSessionReq.size);
  kq::RecordWriter w(r.data(), kq::kInitSessionReq);
  w.text(kq::kInitSessionReq["applic"], std::string_view(applic));
  return r;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(SpeechNode, RequestsReachTheSupportProcessThroughTheNode) {
  samplenode::Node node(speech_install(3, "kqscript", "150 rc=0 len=5 byte=9 log=8\n151 die\n"),
                        speech_env());
  ASSERT_TRUE(node.started()) << node.output();
  Client c;
  ASSERT_TRUE(c.ok());
  const auto rec = init_session("APPX");
  Client::Reply r = c.ask(kq::kInitSession, rec, 4);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.data.size(), 4u);
  // The first bound instance is session 0; its process saw the record as
  // sent (it lies at slot offset 48).
  std::string recs = vstest::read_file("kq000.rec");
  EXPECT_EQ(recs.substr(0, 7), "100 17 ");
  Slots slots;
  ASSERT_TRUE(slots.ok());
  EXPECT_EQ(std::memcmp(slots.at(0) + kq::slot::request, rec.data(), rec.size()), 0);
  EXPECT_EQ(slots.i32(0, kq::slot::status), kq::kAssigned);
  // The answer's return code and response; eight log messages give seven
  // lines, 5306 and 5301 in the node's message log.
  r = c.ask(150, {1, 2});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.data, std::vector<uint8_t>(5, 9));
  const std::string log = vstest::read_file("NODEMSG.LOG");
  EXPECT_EQ(count(log, "Function insert"), 7u) << log;
  EXPECT_EQ(count(log, "More log messages of the speech process were lost"), 1u);
  EXPECT_EQ(count(log, "Log messages above: speech process of APPX, request !!unknown!!"), 1u);
  // A process that dies mid-request: 3, restarted.
  EXPECT_EQ(c.ask(151, {}).rc, 3);
  EXPECT_EQ(slots.i32(0, kq::slot::restarts), 1);
  // At its limit it is not restarted: the path fails, the node refuses it.
  slots.set(0, kq::slot::restarts, 10);
  EXPECT_EQ(c.ask(151, {}).rc, 3);
  EXPECT_EQ(slots.i32(0, kq::slot::status), kq::kStopped);
  // Reset Restarts (write authority: the node has no password) restarts it.
  {
    int16_t h = 0;
    ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
    uint8_t sel[256] = {1};
    void* resp = nullptr;
    EXPECT_EQ(MenuSelServResE(h, "VSNODE", "KQSERVER", 2, sel, &resp, 1), 0);
    CloSesNM(h);
  }
  EXPECT_EQ(slots.i32(0, kq::slot::status), kq::kFree);
  EXPECT_EQ(slots.i32(0, kq::slot::restarts), 1);  // reset, then this restart
  EXPECT_EQ(slots.i32(0, kq::slot::procexist), 1);
  // The unbind reaches the new process as 113 and clears the user.
  std::memcpy(slots.at(0) + kq::slot::applic, "APPX", 5);
  std::memcpy(slots.at(0) + kq::slot::engine, "ENG", 4);
  slots.set(0, kq::slot::num_recoattached, 2);
  ASSERT_EQ(c.ask(GS_FN_UNBIND, {}).rc, 0);
  recs = vstest::read_file("kq000.rec");
  EXPECT_NE(recs.find("\n113 0 \n"), std::string::npos) << recs;
  EXPECT_EQ(slots.at(0)[kq::slot::applic], 0);
  EXPECT_EQ(slots.at(0)[kq::slot::engine], 0);
  EXPECT_EQ(slots.i32(0, kq::slot::num_recoattached), 0);
}

TEST(SpeechNode, StopEndsTheProcessesAndAKilledNodeStartsAgain) {
  {
    samplenode::Node node(speech_install(3, "kqscript"), speech_env());
    ASSERT_TRUE(node.started()) << node.output();
    Client c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.ask(152, {}).rc, 0);
    EXPECT_EQ(names_left(true), 10);  // the slots and three events a session
    EXPECT_EQ(node.stop(), 16);
    // Every process ended through its end event; no name is left.
    EXPECT_EQ(names_left(), 0);
  }
  {
    samplenode::Node node(speech_install(3, "kqscript"), speech_env());
    ASSERT_TRUE(node.started()) << node.output();
    {
      // Every session's process serves: the server's start is over.
      Client a, b, c;
      for (Client* k : {&a, &b, &c}) ASSERT_EQ(k->ask(152, {}).rc, 0);
    }
    node.child().kill(SIGKILL);
    EXPECT_EQ(node.child().wait().signal, SIGKILL);
    // Its processes see it gone and leave.
    EXPECT_TRUE(no_names_within(std::chrono::seconds(60)));
  }
  samplenode::Node node(speech_install(3, "kqscript"), speech_env());
  ASSERT_TRUE(node.started()) << node.output();
  Client c;
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.ask(152, {}).rc, 0);
  EXPECT_EQ(node.output().find("KQ Process"), std::string::npos) << node.output();
}

}  // namespace

namespace {

using uirow::ui_row;
using uirow::UiRow;

// The lines of a file from the first line that holds `from`.
std::string from_line(const std::string& text, const std::string& from) {
  const size_t at = text.find(from);
  return at == std::string::npos ? std::string() : text.substr(text.rfind('\n', at) + 1);
}

TEST(SpeechNode, ManagementThroughNodap) {
  // 120 channels; the program cannot start, so channel 1 is stopped and
  // the others are as never set up until the test gives them a status. A
  // node of the speech server alone (the node detail asks every server
  // with a Manage entry for its summary).
  speech_install(120, "nosuchprog")();
  hubrfix::Options o;
  o.env = speech_env();
  o.tmsdef += "audit_log_name \"NODEAUD.LOG\"\naudit_log_size \"65536\"\n";
  hubrfix::Node node("VSNODE",
                     "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n"
                     "TYPE=SERV_LOC SERVER_NAME=KQSERVER PROGRAM=SPEECHMG EXTENDED_INTERFACE "
                     "QUANTITY=120;\n",
                     o);
  ASSERT_TRUE(node.started()) << node.output();
  Slots slots;
  ASSERT_TRUE(slots.ok());
  const int32_t status[] = {kq::kStopped, kq::kFree, kq::kAssigned, 0x103, 0x300, 0x700};
  for (int i = 1; i < 6; ++i) slots.set(i, kq::slot::status, status[i]);
  struct Counter {
    uint32_t off;
    int32_t value;
  } const counters[] = {{kq::slot::num_reco, 5},       {kq::slot::result_reco, 2},
                        {kq::slot::reject_reco, 1},    {kq::slot::nothing_reco, 1},
                        {kq::slot::initsil_reco, 3},   {kq::slot::stopped_reco, 1},
                        {kq::slot::reco_time, 12345},  {kq::slot::reco_time_n, 4},
                        {kq::slot::before_speech, 80}, {kq::slot::before_speech_n, 4},
                        {kq::slot::load_time, 90},     {kq::slot::load_time_n, 3},
                        {kq::slot::num_tts, 6},        {kq::slot::tts_chars, 240},
                        {kq::slot::tts_num_synth, 7},  {kq::slot::tts_totstart_time, 700},
                        {kq::slot::attaches, 2}};
  for (const Counter& c : counters) slots.set(3, c.off, c.value);
  std::memcpy(slots.at(3) + kq::slot::applic, "APPSR", 6);

  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
  void* r = nullptr;
  ASSERT_EQ(QueryServerDetail(h, "VSNODE", "KQSERVER", 1, &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_UI_ROWS), 50);
  EXPECT_EQ(nmr_get32(r, 60), 51);
  const struct {
    int row;
    int32_t key;
    const char* text;
  } rows[] = {{0, 3032, "Stopped"},   {1, 3031, "Free"},          {2, 3029, "Assigned"},
              {3, 3030, "Active SR"}, {4, 3030, "Active SR&TTS"}, {5, 3030, "Active SR,TTS&NLU"},
              {6, 3032, "Unknown"}};
  for (const auto& e : rows) {
    SCOPED_TRACE(e.text);
    const UiRow row = ui_row(r, e.row);
    EXPECT_EQ(row.key, e.key);
    EXPECT_EQ(std::stoi(row.text[0]), e.row + 1);
    EXPECT_EQ(row.text[1], e.text);
  }
  const UiRow sr = ui_row(r, 3);
  EXPECT_EQ(sr.text[4], "APPSR");
  EXPECT_EQ(std::stoi(sr.text[5]), 5);
  EXPECT_EQ(sr.text[7], "      2min 03.45s");
  EXPECT_EQ(std::stoi(sr.text[9]), 2);
  ASSERT_EQ(QueryServerDetail(h, "VSNODE", "KQSERVER", 101, &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_UI_ROWS), 20);
  EXPECT_EQ(nmr_get32(r, 60), 0);
  EXPECT_EQ(std::stoi(ui_row(r, 19).text[0]), 120);

  // The resource summary in the node's detail.
  ASSERT_EQ(QueryNodeDetail(h, "VSNODE", &r), 0);
  uint32_t row = 0;
  for (int32_t i = 0; i < nmr_get32(r, NMR_ND_COUNT); ++i) {
    const uint32_t at = NMR_ND_ENTRY0 + NMR_ND_ENTRY_SIZE * static_cast<uint32_t>(i);
    if (std::string(nmr_text(r, at)) == "KQSERVER") row = at;
  }
  ASSERT_NE(row, 0u);
  EXPECT_STREQ(nmr_text(r, row + 24), ">>> 1 STOPPED <<<");
  EXPECT_EQ(nmr_get32(r, row + 28), 3028);
  EXPECT_EQ(nmr_get32(r, row + 32), 99);
  const int32_t expected[5] = {120, 1, 119, 4, 4};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(nmr_get32(r, row + 100 + 8 * c), expected[c]) << c;

  // Log statistics of channel 4: attempts one fewer while it recognises.
  uint8_t sel[256] = {};
  sel[3] = 1;
  ASSERT_EQ(MenuSelServResE(h, "VSNODE", "KQSERVER", 1, sel, &r, 1), 0);
  EXPECT_EQ(nmr_get32(r, NMR_OFF_TYPE), NMR_UI_TABLE);
  EXPECT_EQ(from_line(vstest::read_file("KQSTAT.LOG"), "|----"),
            "                     |-------------------------------  Recognition   Statistics  "
            "-------------------------------|------ TTS ------|\n"
            "Channel        Status Attempts  Result Reject Timeout Init-Sil Too-soon No eng Bad "
            "parm Stopped Failed  Time (s)|    Says    Chars|Attach\n"
            "   4        Active SR        4       2      1       1        3        0      0        "
            "0       1      0    123.45        6      240      2\n"
            "\n"
            "Recognition timings: channel 4\n"
            "      Activity                 Number    Total Time    Average\n"
            "      recognition processing        4      123450ms    30862ms\n"
            "      time before speech            4         800ms      200ms\n"
            "      utterance time                0          00ms        0ms\n"
            "      load time                     3          90ms       30ms\n"
            "\n"
            "TTS activity: channel 4\n"
            "    number tts - applic requests = 6, kqt synthesis ops = 7, characters played = 240\n"
            "    voice data from engine = 0 bytes, voice sent to telephony = 0 bytes\n"
            "    start time - total = 700ms, average = 100ms, maximum = 0ms, warnings = 0\n"
            "    occurances of slow synthesis data = 0, maximum synthesis time = 0ms\n"
            "    occurances of slow stream ready = 0, maximum stream ready = 0ms\n"
            "\n");

  // Reset Restarts needs the write password: with the read password the
  // node passes the selection as read-only, and nothing changes.
  ASSERT_EQ(AddWritePwd(h, "VSNODE", "SECRET1"), 0);
  ASSERT_EQ(ChangeOperPwd(h, "VSNODE", "SECRET1"), 0);
  ASSERT_EQ(AddReadPwd(h, "VSNODE", "READPW"), 0);
  CloSesNM(h);
  slots.set(0, kq::slot::restarts, 5);
  slots.set(2, kq::slot::restarts, 4);
  std::memset(sel, 0, sizeof sel);
  sel[0] = sel[2] = 1;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", "READPW", 1, 64, 20), 0);
  EXPECT_EQ(MenuSelServResE(h, "VSNODE", "KQSERVER", 2, sel, &r, 1), 886);
  CloSesNM(h);
  // One line per selected channel and refusal; NODAP asks once more after
  // a password refusal (with a fresh password state), so two refusals.
  const std::string audit = vstest::read_file("NODEAUD.LOG");
  EXPECT_EQ(count(audit, "OPER             TSTA_LINE_1_Reset Restarts_PASSWORD_INVALID"), 2u)
      << audit;
  EXPECT_EQ(count(audit, "OPER             TSTA_LINE_3_Reset Restarts_PASSWORD_INVALID"), 2u);
  EXPECT_EQ(count(audit, "TSTA_LINE_"), 4u);
  EXPECT_EQ(slots.i32(0, kq::slot::restarts), 5);
  EXPECT_EQ(slots.i32(2, kq::slot::restarts), 4);
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", "SECRET1", 1, 64, 20), 0);
  EXPECT_EQ(MenuSelServResE(h, "VSNODE", "KQSERVER", 2, sel, &r, 1), 0);
  EXPECT_EQ(nmr_get32(r, NMR_OFF_TYPE), NMR_UI_TABLE);
  EXPECT_EQ(MenuSelServResE(h, "VSNODE", "KQSERVER", 3, sel, &r, 1), 835);
  CloSesNM(h);
  EXPECT_EQ(slots.i32(0, kq::slot::restarts), 0);  // its restart failed again
  EXPECT_EQ(slots.i32(2, kq::slot::restarts), 0);
}

// Pointers, handles, process ids and times of a dump as placeholders.
std::string masked(std::string d) {
  d = std::regex_replace(d, std::regex(R"(0x[0-9a-f]+|\(nil\))"), "<p>");
  d = std::regex_replace(d, std::regex(R"(serverprocid=\d+)"), "serverprocid=<pid>");
  d = std::regex_replace(d, std::regex(R"(restart_time=\d+)"), "restart_time=<t>");
  return d;
}

TEST(SpeechNode, TheNodeDumpHoldsTheServersDump) {
  samplenode::Node node(speech_install(1, "kqscript"), speech_env());
  ASSERT_TRUE(node.started()) << node.output();
  {
    Client c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.ask(kq::kInitSession, init_session("APPD"), 4).rc, 0);
    Slots slots;
    ASSERT_TRUE(slots.ok());
    for (auto [off, v] : {std::pair{kq::slot::num_reco, 3},
                          {kq::slot::reco_time, 250},
                          {kq::slot::reco_time_n, 2},
                          {kq::slot::load_time, 90},
                          {kq::slot::load_time_n, 3},
                          {kq::slot::num_tts, 4}})
      slots.set(0, off, v);
    std::memcpy(slots.at(0) + kq::slot::tts_engine, "TTSENG", 7);
    int16_t h = 0;
    ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
    ASSERT_EQ(SnapDumpNode(h, "VSNODE"), 0);
    CloSesNM(h);
  }
  const std::string dump = vstest::read_file("VSNODE.SNP");
  const size_t at = dump.find("\nMurmexServer Dump\n");
  ASSERT_NE(at, std::string::npos) << dump;
  const std::string end = "MurmexServer Dump Completed\n\n";
  const size_t to = dump.find(end, at);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(masked(dump.substr(at, to + end.size() - at)),
            "\nMurmexServer Dump\n\n"
            "Global data -\n"
            "  numsessions=1, cfgfile=VSKQ.CFG, msglang=E, showmsgprefix=1\n"
            "  kqname=KQSERVER, procexe=kqscript\n"
            "  logvr=0, recordvcecl=0, recordvcesrv=0\n"
            "  perf floors - start=2000 complet=8000 results=2500\n"
            "Session Data (at <p>) -\n"
            "  Session 0 at <p>\n"
            "    sessionnum=0 serv_procend=<p>\n"
            "    serv_serverrun=<p>, serv_procrun=<p>\n"
            "    serverprocid=<pid>, procprochand=<p>, procexist=1, cmdprocessed=1\n"
            "    footprint=171, function=100, retcode=0\n"
            "    requestlength=17, responselength=4, numlogmsg=0, msgoverflow=0\n"
            "    startreco_warn=2000, endingreco_warn=8000, recoresult_warn=2500\n"
            "    Statistics and NodeManager Data (at <p>) -\n"
            "     status=3, num_recoattached=0, tot_recoattaches=0\n"
            "     restarts=0, restart_time=<t>, attaches=1\n"
            "     applic=APPD\n"
            "     engine=\n"
            "     num_reco=3, result_reco=0, reject_reco=0, initsil_reco=0, nothing_reco=0\n"
            "     toosoon_reco=0, failed_reco=0, badparm_reco=0, noeng_reco=0\n"
            "     stopped_reco=0\n"
            "      Recognition statistics:-\n"
            "      Activity                  Number    Total Time    Average\n"
            "      recognition processing         2        2500ms     1250ms\n"
            "      time before speech             0          00ms        0ms\n"
            "      utterance time                 0          00ms        0ms\n"
            "      load time                      3          90ms       30ms\n"
            "     Text to speech statistics:-\n"
            "     num_ttsattached=0, tot_ttsattaches=0\n"
            "     num_tts=4, tts_num_synth=0, tts_chars=0\n"
            "     tts_vcedata=0, tts_vceplayed=0\n"
            "     tts_start_time=0, tts_totstart_time=0, tts_max_start_time=0, tts_start_warn=0\n"
            "     tts_slow_synths=0, tts_max_synth=0\n"
            "     tts_slow_stis=0, tts_max_sti=0\n"
            "     tts engine=TTSENG\n\n"
            "\nMurmexServer Dump Completed\n\n");
}

}  // namespace
