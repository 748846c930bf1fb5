// The suspended-node responder through real processes, with the test as
// the supervisor: a node that is suspended ends with exit code 0 and leaves
// "RESUMEN.TIM"; the responder started then answers for it (the node
// suspended, times, passwords, file transfer, a node behind a remote node
// path sees it suspended), ends when its new resume time has come and
// removes the file; the node starts again and answers. A stop request ends
// the responder with 128.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "freeport.h"
#include "gslib.h"
#include "hubrfix.h"
#include "nmresp.h"
#include "nodap.h"
#include "nodetoken.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPaths = "TYPE=REQ_TCPIP QUANTITY=3 MAXIMUM=16368;\n";

// The responder, started as the supervisor starts it: in the node's
// directory, on the node's port.
class Responder {
 public:
  explicit Responder(std::vector<std::string> env = {}) {
    child_ = std::make_unique<vstest::Child>(std::vector<std::string>{vstest::bin("holdsvc")},
                                             vstest::Options().env(env).merge_stderr());
  }
  // Reads its output until a line containing `text`.
  bool wait_for(const std::string& text) {
    for (;;) {
      const std::string l = child_->line();
      if (l.empty()) return false;
      seen_ += l + "\n";
      if (l.find(text) != std::string::npos) return true;
    }
  }
  vstest::Child& child() { return *child_; }
  std::string seen() { return seen_ + child_->output(); }

 private:
  std::unique_ptr<vstest::Child> child_;
  std::string seen_;
};

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i * 13 % 26);
  return s;
}

int16_t session(const char* pw) {
  int16_t h = 0;
  EXPECT_EQ(OpnSesNM(&h, "OPER", "NODE1", pw, 1, 64, 20), 0);
  return h;
}

// Suspends the running node through NODAP; true when it ended with 0 and
// left the resume file.
bool suspend(hubrfix::Node& node, const char* pw) {
  const int16_t h = session(pw);
  EXPECT_EQ(SuspendNode(h, "NODE1"), 0);
  CloSesNM(h);
  return node.child().wait().code == 0 && ::access("RESUMEN.TIM", F_OK) == 0;
}

TEST(Responder, SuspendAnswerResumeAndStartAgain) {
  ::unlink("PWSTORE.EXE");
  ::unlink("RESUMEN.TIM");
  hubrfix::Options o;
  o.tmsdef += "audit_log_name \"NODEAUD.LOG\"\naudit_log_size \"65536\"\n";
  const uint16_t port = vstest::free_port(), port0 = vstest::free_port();
  o.port = port;
  o.ports = "vsi_NODE0 " + std::to_string(port0) + " 127.0.0.1\n";
  auto node = std::make_unique<hubrfix::Node>("NODE1", kPaths, o);
  ASSERT_TRUE(node->started()) << node->output();
  {
    const int16_t h = session(nullptr);
    ASSERT_EQ(AddWritePwd(h, "NODE1", "SECRET1"), 0);
    CloSesNM(h);
  }
  // A second node watching the first through a remote node path.
  hubrfix::Options o0;
  o0.dir = "watcher";
  o0.port = port0;
  o0.ports = "vsi_NODE1 " + std::to_string(port) + " 127.0.0.1\n";
  hubrfix::Node watcher("NODE0",
                        "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n"
                        "TYPE=SERV_TCPIP SERVER_NAME=NODE1 NODE_NAME=NODE1 HOST_NAME=127.0.0.1 "
                        "DATA=ASCII0 QUANTITY=1 ZOZ_NODE CONNECT_TIMEOUT=2;\n",
                        o0);
  ASSERT_TRUE(watcher.wait_for("Server paths 1 started: NODE1")) << watcher.output();

  ASSERT_TRUE(suspend(*node, "SECRET1")) << node->rest();
  EXPECT_EQ(vstest::read_file("RESUMEN.TIM"), "2037 12 31 23 59\r\n");

  // The supervisor: "RESUMEN.TIM" is there, so the responder answers.
  auto responder = std::make_unique<Responder>();
  ASSERT_TRUE(responder->wait_for("The node is suspended until December 31 2037 23:59:00"))
      << responder->seen();
  const int16_t h = session("SECRET1");
  void* r = nullptr;
  // The node answers 883; the client library takes it as the node's state.
  const int32_t info = QueryNodesInfo(h, &r);
  EXPECT_TRUE(info == 0 || info == GS_RC_SUSPENDED) << info;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(nmr_get32(r, NMR_NI_COUNT), 1);
  EXPECT_EQ(nmr_get32(r, NMR_NI_ENTRY0 + NMR_NE_STATE), NMR_STATE_SUSPENDED);
  EXPECT_EQ(nmr_get32(r, NMR_NI_ENTRY0 + NMR_NE_PWD), 10);
  ASSERT_EQ(VerifyPwd(h, "NODE1", "SECRET1", &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PV_RESULT), 3);
  ASSERT_EQ(QueryLocalTime(h, "NODE1", &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_OFF_TYPE), NMR_NODE_TIME);
  ASSERT_EQ(QuerySuspendResume(h, "NODE1", &r), 0);
  NM_TIMEDATE resume{};
  std::memcpy(&resume, static_cast<uint8_t*>(r) + NMR_SR_RESUME, sizeof resume);
  EXPECT_EQ(resume.sYear, 2037);
  EXPECT_EQ(resume.sMonth, 12);
  EXPECT_EQ(resume.sMinute, 59);
  EXPECT_EQ(QueryNodeDetail(h, "NODE1", &r), GS_RC_UNKNOWN_REQUEST);
  EXPECT_EQ(WriteSysLog(h, "NODE1", 20, "text"), GS_RC_NOT_SUPPORTED);

  // Files in and out while the node is suspended.
  fs::create_directories("held");
  for (const size_t size : {size_t{0}, size_t{4096}, size_t{100000}}) {
    SCOPED_TRACE(size);
    const std::string tag = std::to_string(size);
    vstest::write_file("hout" + tag, pattern(size));
    ASSERT_EQ(PutFileToNode(h, "NODE1", ("hout" + tag).c_str(), ("held\\f" + tag).c_str(),
                            NODAP_XFER_NEW, nullptr),
              0);
    EXPECT_EQ(vstest::read_file("held/f" + tag), pattern(size));
    ASSERT_EQ(GetFileFromNode(h, "NODE1", ("held\\f" + tag).c_str(), ("hin" + tag).c_str(),
                              NODAP_XFER_NEW, nullptr),
              0);
    EXPECT_EQ(vstest::read_file("hin" + tag), pattern(size));
  }
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "..\\x", "hx", NODAP_XFER_NEW, nullptr), 858);

  // The watching node shows the node suspended, with the responder's times,
  // once its path has found the node gone and connected again.
  {
    int16_t w = 0;
    ASSERT_EQ(OpnSesNM(&w, "OPER", "NODE0", nullptr, 1, 64, 20), 0);
    const uint32_t e = NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE;
    // The first query finds the old connection gone; a later one connects
    // again.
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(QueryNodesInfo(w, &r), 0);
      ASSERT_EQ(nmr_get32(r, NMR_NI_COUNT), 2);
      if (nmr_get32(r, e + NMR_NE_STATE) == NMR_STATE_SUSPENDED) break;
      EXPECT_EQ(nmr_get32(r, e + NMR_NE_STATE), NMR_STATE_NOT_AVAILABLE);
    }
    EXPECT_STREQ(nmr_text(r, e + NMR_NE_NAME), "NODE1   ");
    EXPECT_EQ(nmr_get32(r, e + NMR_NE_STATE), NMR_STATE_SUSPENDED);
    EXPECT_EQ(nmr_get32(r, e + NMR_NE_HEALTH), -1);
    EXPECT_EQ(nmr_get32(r, e + NMR_NE_PWD), 10);
    EXPECT_NE(nmr_get32(r, e + NMR_NE_START), 0);
    EXPECT_NE(nmr_get32(r, e + NMR_NE_PENDING), 0);  // the resume time
    CloSesNM(w);
  }

  // A resume time that has come: the responder ends and removes the file.
  NM_TIMEDATE times[2] = {};
  const time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  TimeDate_I(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, 0, &times[1], 2);
  EXPECT_EQ(SetSuspendResume(h, "NODE1", times), 0);
  CloSesNM(h);
  EXPECT_EQ(responder->child().wait().code, 0) << responder->seen();
  EXPECT_NE(::access("RESUMEN.TIM", F_OK), 0);

  // The supervisor starts the node again.
  node = std::make_unique<hubrfix::Node>("NODE1", kPaths, o);
  ASSERT_TRUE(node->started()) << node->output();
  {
    const int16_t again = session("SECRET1");
    ASSERT_EQ(QueryNodesInfo(again, &r), 0);
    EXPECT_EQ(nmr_get32(r, NMR_NI_ENTRY0 + NMR_NE_STATE), NMR_STATE_AVAILABLE);
    CloSesNM(again);
  }

  // Suspended again, then stopped while suspended: 128, no resume file.
  ASSERT_TRUE(suspend(*node, "SECRET1")) << node->rest();
  responder = std::make_unique<Responder>();
  ASSERT_TRUE(responder->wait_for("The node is suspended until")) << responder->seen();
  const int16_t s = session("SECRET1");
  EXPECT_EQ(StopNode(s, "NODE1"), 0);
  CloSesNM(s);
  EXPECT_EQ(responder->child().wait().code, 128) << responder->seen();
  EXPECT_NE(::access("RESUMEN.TIM", F_OK), 0);
  const std::string audit = vstest::read_file("NODEAUD.LOG");
  EXPECT_NE(audit.find("NMGR_NODE_SUSPEND"), std::string::npos) << audit;
  EXPECT_NE(audit.find("NMGR_NODE_STOP"), std::string::npos) << audit;
  EXPECT_NE(audit.find("NMGR_FILE_held/f4096_PUT"), std::string::npos) << audit;
  watcher.child().kill(SIGTERM);
  watcher.child().wait();
}

// A raw client of the responder, through the session name `via`.
int16_t ask(const char* target, int16_t function, const std::vector<uint8_t>& data,
            std::vector<uint8_t>* reply = nullptr, const char* via = "NODE1") {
  int16_t ses = 0;
  if (OpnSesGSE(GSLIB_ADAPTER_LOCAL, via, "RAWH", 20, 1, 64, nullptr, 0, &ses) != 0) return -1;
  std::vector<uint8_t> buf(0x4000, 0);
  GS_HDR* hd = reinterpret_cast<GS_HDR*>(buf.data());
  std::memset(hd->achServer, ' ', 8);
  std::memcpy(hd->achServer, target, std::strlen(target));
  hd->sFunc = function;
  hd->usDataLen = static_cast<uint16_t>(data.size());
  hd->usMaxReply = 0x4000 - GS_HDR_SIZE;
  std::copy(data.begin(), data.end(), buf.begin() + GS_HDR_SIZE);
  const int16_t rc = SrqRrsGS(ses, buf.data()) != 0 ? -1 : hd->sFunc;
  if (reply != nullptr)
    reply->assign(buf.begin() + GS_HDR_SIZE, buf.begin() + GS_HDR_SIZE + hd->usMaxReply);
  CloSesGS(ses);
  return rc;
}

// The installation of a suspended node without its node program.
void installation(const std::string& requesters) {
  ::unlink("PWSTORE.EXE");
  vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  vstest::write_file("VSGBL.CFG", "zoz_name \"NODE1\"\n");
  vstest::write_file("TMSDEF.CFG", "msg_log_name \"NODEMSG.LOG\"\nmsg_log_size \"65536\"\n");
  vstest::write_file("SSGSI.CFG", "TYPE=GS_NODE NODE_NAME=NODE1;\n" + requesters);
}

TEST(Responder, StartEndsAndRefusals) {
  installation("TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n");
  vstest::write_file("GSPORTS.CFG",
                     "vsi_NODE1 " + std::to_string(vstest::free_port()) + " 127.0.0.1\n");
  // Without the resume file: nothing to answer for.
  ::unlink("RESUMEN.TIM");
  {
    Responder none;
    EXPECT_EQ(none.child().wait().code, 0);
  }
  // A resume time that has passed: one check, then the file goes.
  vstest::write_file("RESUMEN.TIM", "2001 01 01 00 00\r\n");
  {
    Responder past;
    EXPECT_EQ(past.child().wait().code, 0) << past.seen();
    EXPECT_NE(::access("RESUMEN.TIM", F_OK), 0);
  }
  // A damaged password store: a failure that keeps the node suspended.
  vstest::write_file("RESUMEN.TIM", "2037 12 31 23 59\r\n");
  vstest::write_file("PWSTORE.EXE", "short");
  {
    Responder damaged;
    EXPECT_EQ(damaged.child().wait().code, 16) << damaged.seen();
    EXPECT_EQ(::access("RESUMEN.TIM", F_OK), 0);
  }
  ::unlink("PWSTORE.EXE");
  // Requests it does not serve, a record for another name, a record longer
  // than its buffer; then a break: 128 and message 2031.
  Responder r;
  ASSERT_TRUE(r.wait_for("The node is suspended until")) << r.seen();
  std::vector<uint8_t> token(NODETOKEN_SIZE + 17, 0);
  EXPECT_EQ(ask("NODE1", -4301, {}), GS_RC_UNKNOWN_REQUEST);
  EXPECT_EQ(ask("NODE1", -4340, token), GS_RC_NOT_SUPPORTED);
  EXPECT_EQ(ask("OTHER", -4300, {}), GS_RC_NO_SERVER);
  EXPECT_EQ(ask("NODE1", 1, std::vector<uint8_t>(9000, 'x')), GS_RC_TOO_LARGE);
  std::vector<uint8_t> health;
  ASSERT_EQ(ask("NODE1", -4339, {}, &health), GS_RC_SUSPENDED);
  ASSERT_EQ(health.size(), 24u);
  int32_t v[6];
  std::memcpy(v, health.data(), sizeof v);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 0);
  r.child().kill(SIGINT);
  EXPECT_EQ(r.child().wait().code, 128);
  EXPECT_NE(r.seen().find("Ctrl-Break: the node is stopping"), std::string::npos) << r.seen();
}

TEST(Responder, TracesEachListenerToItsOwnFile) {
  // Two NetBIOS listeners, then the TCP/IP one: files 01, 02 and 03.
  installation(
      "TYPE=REQ_LOC_NETB LISTEN=TRCA QUANTITY=1;\nTYPE=REQ_LOC_NETB LISTEN=TRCB;\n"
      "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n");
  const std::string paths = vstest::read_file("SSGSI.CFG");
  vstest::write_file(
      "SSGSI.CFG", "TYPE=GS_NODE NODE_NAME=NODE1 D=123456789;" + paths.substr(paths.find(';') + 1));
  vstest::write_file("GSPORTS.CFG",
                     "vsi_NODE1 " + std::to_string(vstest::free_port()) + " 127.0.0.1\n");
  vstest::write_file("RESUMEN.TIM", "2037 12 31 23 59\r\n");
  for (const char* f : {"HSVC0000.OUT", "HSVC001.OUT", "HSVC002.OUT", "HSVC003.OUT"}) ::unlink(f);
  const char* ns = std::getenv("VS_NAMESPACE");
  const std::string network = std::string(ns != nullptr ? ns : "t") + "trcnet";
  ::setenv("VS_NETBIOS_NETWORK", network.c_str(), 1);
  Responder r({"VS_NETBIOS_NETWORK=" + network});
  ASSERT_TRUE(r.wait_for("The node is suspended until")) << r.seen();
  EXPECT_EQ(ask("NODE1", -4339, {}), GS_RC_SUSPENDED);
  r.child().kill(SIGINT);
  EXPECT_EQ(r.child().wait().code, 128) << r.seen();
  struct Want {
    const char* file;
    std::vector<const char*> lines;  // each found in the file
    const char* absent;              // never in it
  };
  const Want wants[] = {
      {"HSVC0000.OUT", {"HOLDSVC", "Open TCP/IP OK"}, "procRequest"},
      {"HSVC001.OUT", {"netb_thread"}, "procRequest"},
      {"HSVC002.OUT", {"netb_thread"}, "tcpip_thread"},
      {"HSVC003.OUT", {"tcpip_thread", "procRequest"}, "netb_thread"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.file);
    const std::string t = vstest::read_file(w.file);
    for (const char* l : w.lines) EXPECT_NE(t.find(l), std::string::npos) << l << "\n" << t;
    EXPECT_EQ(t.find(w.absent), std::string::npos) << t;
  }
  // A hexadecimal dump of the record received and of the answer sent.
  const std::string tcp = vstest::read_file("HSVC003.OUT");
  size_t dumps = 0;
  for (size_t at = tcp.find("*NODE1"); at != std::string::npos; at = tcp.find("*NODE1", at + 1))
    ++dumps;
  EXPECT_GE(dumps, 2u) << tcp;
}

TEST(Responder, AnswersOnItsNetbiosNames) {
  // Two statements without a name listen once, under the node's name.
  installation(
      "TYPE=REQ_LOC_NETB LISTEN=HOLDLSN QUANTITY=2;\n"
      "TYPE=REQ_LOC_NETB QUANTITY=1;\nTYPE=REQ_LOC_NETB QUANTITY=1;\n");
  ::unlink("GSPORTS.CFG");
  vstest::write_file("RESUMEN.TIM", "2037 12 31 23 59\r\n");
  const char* ns = std::getenv("VS_NAMESPACE");
  const std::string network = std::string(ns != nullptr ? ns : "t") + "holdnet";
  ::setenv("VS_NETBIOS_NETWORK", network.c_str(), 1);
  Responder r({"VS_NETBIOS_NETWORK=" + network});
  ASSERT_TRUE(r.wait_for("The node is suspended until")) << r.seen();
  for (const char* name : {"HOLDLSN", "NODE1"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> health;
    EXPECT_EQ(ask("NODE1", -4339, {}, &health, name), GS_RC_SUSPENDED);
    EXPECT_EQ(health.size(), 24u);
    // A record longer than the buffer ends its conversation; the listener
    // takes the next one.
    EXPECT_NE(ask("NODE1", 1, std::vector<uint8_t>(9000, 'x'), nullptr, name), 0);
    EXPECT_EQ(ask("NODE1", -4339, {}, &health, name), GS_RC_SUSPENDED);
  }
  // A resume request: 0 once it is answered.
  std::vector<uint8_t> oper(NODETOKEN_SIZE + 17, 0);
  std::memcpy(oper.data() + NODETOKEN_SIZE, "OPER", 4);
  EXPECT_EQ(ask("NODE1", -4326, oper, nullptr, "HOLDLSN"), 0);
  EXPECT_EQ(r.child().wait().code, 0) << r.seen();
  EXPECT_NE(r.seen().find("Node resume requested by operator OPER"), std::string::npos) << r.seen();
  EXPECT_NE(::access("RESUMEN.TIM", F_OK), 0);
}

}  // namespace
