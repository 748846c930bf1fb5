// Node management against a real node: the NODAP calls of the request
// table with and without passwords, request tokens right, wrong, replayed
// and forged, the password commands and their store, the failure limit,
// the audit lines, path trace and path control, and the health answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gslib.h"
#include "hubrfix.h"
#include "nmresp.h"
#include "nodap.h"
#include "nodetoken.h"
#include "reqrows.h"

namespace {

using reqrows::Row;
using reqrows::rows;

const char* const kStatements =
    "TYPE=SERV_LOC SERVER_NAME=SRV PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=1;\n"
    "TYPE=SERV_LOC SERVER_NAME=SRVUI PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=1;\n"
    "TYPE=SERV_LOC SERVER_NAME=RES PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=1;\n"
    "TYPE=SERV_LOC SERVER_NAME=SRVX PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=1;\n"
    "TYPE=SERV_LOC SERVER_NAME=12345678 PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=1;\n"
    "TYPE=SERV_LOC SERVER_NAME=HOSTLINK PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=1;\n"
    "TYPE=SERV_LOC SERVER_NAME=MANY PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=39\n"
    "   DESCRIPTION=\"Many paths\";\n"
    "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368 DESCRIPTION=\"Clients\";\n";

hubrfix::Options options() {
  hubrfix::Options o;
  o.tmsdef +=
      "audit_log_name \"NODEAUD.LOG\"\naudit_log_size \"65536\"\n"
      "appl_log_name \"NODEAPPL.LOG\"\nappl_log_size \"262144\"\n";
  return o;
}

// A node of the table's servers with its audit log; the password store of
// an earlier node in the directory is gone.
class MgmtNode {
 public:
  MgmtNode() {
    ::unlink("PWSTORE.EXE");
    ::unlink("NODEAUD.LOG");
    ::unlink("NODEMSG.LOG");
    ::unlink("TSTMGMT.LOG");
    node_ = std::make_unique<hubrfix::Node>("NODE1", kStatements, options());
    started_ = node_->started();
  }
  ~MgmtNode() {
    node_->child().kill(SIGTERM);
    node_->child().wait();
  }
  bool started() const { return started_; }
  std::string output() const { return node_->output(); }

 private:
  std::unique_ptr<hubrfix::Node> node_;
  bool started_ = false;
};

int16_t session(const char* password) { return reqtest::open("NODE1", password); }

// Audit lines without their time stamp and operator field.
std::vector<std::string> audit_words() {
  std::vector<std::string> out;
  const std::string log = vstest::read_file("NODEAUD.LOG");
  size_t at = 0;
  while (at < log.size()) {
    size_t nl = log.find('\n', at);
    if (nl == std::string::npos) nl = log.size();
    std::string l = log.substr(at, nl - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const size_t w = l.find("NMGR_");
    if (w != std::string::npos) out.push_back(l.substr(w));
    at = nl + 1;
  }
  return out;
}
int count_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

// Lines of the node's message log that hold `text`.
int logged(const std::string& text) {
  const std::string log = vstest::read_file("NODEMSG.LOG");
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}
constexpr const char* kRefused = "A password was refused for ";

// Access classes as the node gives them.
bool write_class(int16_t f) {
  switch (f) {
    case -4308:
    case -4310:
    case -4312:
    case -4315:
    case -4318:
    case -4319:
    case -4322:
    case -4326:
    case -4327:
    case -4328:
    case -4333:
    case -4334:
    case -4335:
    case -4336:
    case -4338:
    case -4344:
    case -4370:
      return true;
    default:
      return false;
  }
}
bool read_class(int16_t f) { return !write_class(f) && !reqtest::exempt(f); }

// What the node answers each call of the table with the authority it needs.
const std::map<std::string, int32_t>& served() {
  static const std::map<std::string, int32_t> m = {
      {"QueryNodesInfo", 0},
      {"QueryNodeDetail", 0},
      {"QueryServerPathInfo", 0},
      {"QueryClientPathInfo", 0},
      {"QueryServerPathDetail", 895},
      {"QueryClientPathDetail", 895},
      {"QueryServerUI", 0},
      {"QueryServerDetail", 0},
      {"MenuSelServResE", 0},
      {"MenuSelServRes", 0},
      {"QueryPathTrace", 0},
      {"QueryLocalTime", 0},
      {"QueryStateChgTime", 0},
      {"QuerySuspendResume", 0},
      {"QuerySysLogTop", 846},
      {"NodeOpSysCmd", 854},
      {"StartPathE", 846},
      {"StartPath", 846},
      {"StopPathE", 846},
      {"StopPath", 846},
      {"StopNode", 0},
      {"RestartNode", 0},
      {"ReBootMachine", 0},
      {"SuspendNode", 0},
      {"ResumeNode", 846},
      {"SnapDumpNode", 0},
      {"TerminateServer", 0},
      {"InitialiseServer", 846},
      {"SetPathTrace", 0},
      {"SetSuspendResume", 0},
      {"KillServerResourceE", 0},
      {"QuiesceServerResourceE", 0},
      {"StartServerResourceE", 0},
      {"KillServerResource", 0},
      {"QuiesceServerResource", 0},
      {"StartServerResource", 0},
      {"WriteSysLog", 0},
  };
  return m;
}

struct Scenario {
  const char* name;
  const char* write_pw;    // added before the table runs (null: none)
  const char* read_pw;     // added after the write password
  const char* session_pw;  // the password the session presents
  bool write_ok;           // write-class calls are served
  bool read_ok;            // read-class calls are served
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class MgmtTable : public ::testing::TestWithParam<Scenario> {};

TEST_P(MgmtTable, EveryCallWithAndWithoutItsPassword) {
  const Scenario& sc = GetParam();
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  {
    const int16_t admin = session(nullptr);
    if (sc.write_pw != nullptr) {
      ASSERT_EQ(AddWritePwd(admin, "NODE1", sc.write_pw), 0);
      ASSERT_EQ(ChangeOperPwd(admin, "NODE1", sc.write_pw), 0);
    }
    if (sc.read_pw != nullptr) {
      ASSERT_EQ(AddReadPwd(admin, "NODE1", sc.read_pw), 0);
    }
    CloSesNM(admin);
  }
  const int16_t h = session(sc.session_pw);
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // A request that ends the node is tried only where it is refused; the
    // node stop tests serve them.
    const bool ends_node = row.function == -4312 || row.function == -4322 ||
                           row.function == -4328 || row.function == -4370;
    if (ends_node && sc.write_ok) continue;
    const int32_t rc = row.call(h);
    // The OS command needs the write password even on a node without one.
    if (row.function == -4338 && sc.write_pw == nullptr) {
      EXPECT_EQ(rc, 886);
    } else if (write_class(row.function) && !sc.write_ok) {
      EXPECT_EQ(rc, 886);
    } else if (read_class(row.function) && !sc.read_ok) {
      EXPECT_EQ(rc, 885);
    } else {
      EXPECT_EQ(rc, served().at(row.name));
    }
  }
  CloSesNM(h);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, MgmtTable,
    ::testing::Values(Scenario{"none", nullptr, nullptr, nullptr, true, true},
                      Scenario{"write_right", "SECRET1", nullptr, "SECRET1", true, true},
                      Scenario{"write_wrong", "SECRET1", nullptr, "WRONG1", false, true},
                      Scenario{"read_right", "SECRET1", "READPW", "READPW", false, true},
                      Scenario{"read_wrong", "SECRET1", "READPW", "WRONG1", false, false},
                      Scenario{"both_write", "SECRET1", "READPW", "SECRET1", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw GS client of the node: records built by the test.
class MgmtRaw {
 public:
  MgmtRaw() { rc = OpnSesGSE(GSLIB_ADAPTER_LOCAL, "NODE1", "TESTR", 20, 1, 64, nullptr, 0, &s_); }
  ~MgmtRaw() {
    if (rc == 0) CloSesGS(s_);
  }
  // Sends the record; the reply code and data come back.
  int16_t ask(std::vector<uint8_t>& rec, std::vector<uint8_t>* reply = nullptr) {
    std::vector<uint8_t> buf(0x4000, 0);
    std::memcpy(buf.data(), rec.data(), rec.size());
    GS_HDR* h = reinterpret_cast<GS_HDR*>(buf.data());
    if (SrqRrsGS(s_, buf.data()) != 0) return -1;
    if (reply != nullptr)
      reply->assign(buf.begin() + GS_HDR_SIZE, buf.begin() + GS_HDR_SIZE + h->usMaxReply);
    return h->sFunc;
  }
  int32_t rc = -1;

 private:
  int16_t s_ = 0;
};

std::vector<uint8_t> record(int16_t function, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r(GS_HDR_SIZE + data.size(), 0);
  GS_HDR* h = reinterpret_cast<GS_HDR*>(r.data());
  std::memcpy(h->achServer, "NODE1   ", 8);
  h->sFunc = function;
  h->usDataLen = static_cast<uint16_t>(data.size());
  h->usMaxReply = 0x4000 - GS_HDR_SIZE;
  if (!data.empty()) std::memcpy(r.data() + GS_HDR_SIZE, data.data(), data.size());
  return r;
}

// The node's time parameter and clock from its password-state answer.
struct NodeClock {
  uint32_t time_param = 0;
  int64_t clock = 0;
  int32_t state = -1;
};
NodeClock node_clock(MgmtRaw& c) {
  auto rec = record(-262, {});
  std::vector<uint8_t> d;
  NodeClock nc;
  if (c.ask(rec, &d) != 0 || d.size() < NODETOKEN_STATE_SIZE) return nc;
  int32_t tm[9];
  std::memcpy(tm, d.data() + 4, sizeof tm);
  nc.time_param = nodetoken_time_param(tm);
  std::memcpy(&nc.clock, d.data() + NODETOKEN_STATE_CLOCK, 8);
  std::memcpy(&nc.state, d.data() + 44, 4);
  return nc;
}

// A set-path-trace request of path `path` with its token made on `pw`.
std::vector<uint8_t> trace_request(const NodeClock& nc, const char* pw, int32_t path,
                                   const char* switches, int64_t stamp) {
  std::vector<uint8_t> data(NODETOKEN_SIZE + 31, 0);
  std::memcpy(data.data() + NODETOKEN_SIZE, "TOKENOP", 7);
  std::memcpy(data.data() + NODETOKEN_SIZE + 17, &path, 4);
  std::memcpy(data.data() + NODETOKEN_SIZE + 21, switches, 10);
  auto rec = record(-4315, data);
  char key[8];
  std::memset(key, ' ', 8);
  std::memcpy(key, pw, std::min<size_t>(8, std::strlen(pw)));
  nodetoken_build(nc.time_param, 7, key, stamp, rec.data());
  return rec;
}

// Gives the node its write password through NODAP.
void add_write_password(const char* pw) {
  const int16_t admin = session(nullptr);
  ASSERT_EQ(AddWritePwd(admin, "NODE1", pw), 0);
  CloSesNM(admin);
}

TEST(Mgmt, TokensRightWrongReplayedForgedAndStale) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  add_write_password("SECRET1");
  MgmtRaw c;
  ASSERT_EQ(c.rc, 0);
  const NodeClock nc = node_clock(c);
  ASSERT_EQ(nc.state, 10);
  const char on[10] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  auto good = trace_request(nc, "SECRET1", 1, on, nc.clock);
  auto replay = good;
  EXPECT_EQ(c.ask(good), 0);
  // The same token again is refused.
  EXPECT_EQ(c.ask(replay), 886);
  // A token of another password, a changed record, a stale stamp.
  auto wrong = trace_request(nc, "GUESS", 1, on, nc.clock + 1);
  EXPECT_EQ(c.ask(wrong), 886);
  auto forged = trace_request(nc, "SECRET1", 1, on, nc.clock + 2);
  forged[GS_HDR_SIZE + NODETOKEN_SIZE + 17] = 2;  // path 2 in place of 1
  EXPECT_EQ(c.ask(forged), 886);
  auto stale = trace_request(nc, "SECRET1", 1, on, nc.clock - 2 * NODETOKEN_WINDOW_US);
  EXPECT_EQ(c.ask(stale), 886);
  // Three failures: the client is slowed now; even a good token is not
  // looked at.
  auto later = trace_request(nc, "SECRET1", 1, on, nc.clock + 3);
  EXPECT_EQ(c.ask(later), 886);
  // The burst left one audit line, and one line of the message log that
  // names the client.
  const auto words = audit_words();
  EXPECT_EQ(count_of(words, "NMGR_REQUEST_-4315_PASSWORD_INVALID"), 1);
  EXPECT_EQ(logged(kRefused), 1);
  EXPECT_EQ(logged("A password was refused for request -4315 from client 127.0.0.1"), 1);
  EXPECT_EQ(count_of(words, "NMGR_PATH_1_TRACE_1100000000_CHANGE"), 1);
  EXPECT_EQ(count_of(words, "NMGR_WRITE_PASSWORD_ADD"), 1);
}

// A verification request (-4345) of `pw` as NODAP builds it.
std::vector<uint8_t> verify_request(const NodeClock& nc, const char* pw) {
  std::vector<uint8_t> data(274, 0);
  std::memcpy(data.data(), "GUESSER", 7);
  data[17] = 9;
  char padded[8];
  std::memset(padded, ' ', 8);
  std::memcpy(padded, pw, std::min<size_t>(8, std::strlen(pw)));
  nodetoken_area_seal(padded, nc.time_param, 9, -4345, padded, data.data() + 18);
  return record(-4345, data);
}

TEST(Mgmt, PasswordGuessingIsSlowedAndAuditedOncePerBurst) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  {
    const int16_t h = session(nullptr);
    ASSERT_EQ(AddWritePwd(h, "NODE1", "SECRET1"), 0);
    void* r = nullptr;
    ASSERT_EQ(VerifyPwd(h, "NODE1", "SECRET1", &r), 0);
    EXPECT_EQ(nmr_get32(r, NMR_PV_RESULT), 3);
    CloSesNM(h);
  }
  MgmtRaw c;
  ASSERT_EQ(c.rc, 0);
  const NodeClock nc = node_clock(c);
  int checked = 0, slowed = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string guess = "GUESS" + std::to_string(i);
    auto rec = verify_request(nc, guess.c_str());
    std::vector<uint8_t> d;
    const int16_t rc = c.ask(rec, &d);
    if (rc == GS_RC_BUSY) {
      ++slowed;
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(nmr_get32(d.data(), NMR_PV_RESULT), 1);
      ++checked;
    }
  }
  // Three guesses were looked at; from then on the client waits, and even
  // the right password is not looked at until its wait is over.
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(slowed, 17);
  auto right = verify_request(nc, "SECRET1");
  EXPECT_EQ(c.ask(right), GS_RC_BUSY);
  // One audit line and one message-log line for the burst.
  const auto words = audit_words();
  EXPECT_EQ(count_of(words, "NMGR_WRITE_PASSWORD_PASSWORD_INVALID"), 1);
  EXPECT_EQ(logged("A password was refused for password verification from client 127.0.0.1"), 1);
}

TEST(Mgmt, WrongPasswordFloodFromOtherConnectionsNeverRefusesTheRightOne) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  add_write_password("SECRET1");
  NodeClock nc;
  {
    MgmtRaw c;
    nc = node_clock(c);
  }
  // Connection after connection from the operator's own address guesses,
  // more often than the node lets pass; the node holds their answers back.
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  const auto began = std::chrono::steady_clock::now();
  std::thread flood([&] {
    for (int i = 0; !stop.load(); ++i) {
      MgmtRaw g;
      for (int k = 0; k < 4 && !stop.load(); ++k) {
        auto rec = verify_request(nc, ("GUESS" + std::to_string(i)).c_str());
        std::vector<uint8_t> d;
        const int16_t rc = g.ask(rec, &d);
        if (rc == 0 && nmr_get32(d.data(), NMR_PV_RESULT) == 1) ++refused;
      }
    }
  });
  // Before and after the flood passes the node's limit.
  for (const int round : {5, 33}) {
    while (refused.load() < round) std::this_thread::yield();
    MgmtRaw op;
    EXPECT_EQ(op.rc, 0) << round;
    std::vector<uint8_t> d;
    // The node path serves one request at a time: busy while it serves a
    // guess (never because of the guesses' failures).
    int16_t rc = GS_RC_BUSY;
    for (int i = 0; i < 500 && rc == GS_RC_BUSY; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto right = verify_request(nc, "SECRET1");
      rc = op.ask(right, &d);
    }
    EXPECT_EQ(rc, 0) << round;
    if (rc == 0) {
      EXPECT_EQ(nmr_get32(d.data(), NMR_PV_RESULT), 3) << round;
    }
  }
  stop = true;
  flood.join();
  // Every connection's burst began with a refusal, but the message log got
  // at most five lines a minute of them.
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began);
  EXPECT_GE(logged(kRefused), 1);
  EXPECT_LE(logged(kRefused), 5 * (1 + static_cast<int>(minutes.count())));
}

TEST(Mgmt, PasswordCommandsStateStoreAndRules) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  const int16_t h = session(nullptr);
  EXPECT_EQ(AddReadPwd(h, "NODE1", "READPW"), 846);  // no write password yet
  ASSERT_EQ(AddWritePwd(h, "NODE1", "SECRET1"), 0);
  struct stat s {};
  ASSERT_EQ(::stat("PWSTORE.EXE", &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  ASSERT_EQ(ChangeOperPwd(h, "NODE1", "SECRET1"), 0);
  EXPECT_EQ(AddReadPwd(h, "NODE1", "SECRET1"), 882);  // equal to the write password
  ASSERT_EQ(AddReadPwd(h, "NODE1", "READPW"), 0);
  EXPECT_EQ(DeleteWritePwd(h, "NODE1"), 846);  // a read password exists
  EXPECT_EQ(ChangeWritePwd(h, "NODE1", "READPW"), 882);
  void* r = nullptr;
  ASSERT_EQ(VerifyPwd(h, "NODE1", "READPW", &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PV_RESULT), 4);
  ASSERT_EQ(VerifyPwd(h, "NODE1", "SECRET1", &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PV_RESULT), 3);

  // A change that cannot be saved leaves the passwords as they were.
  ASSERT_EQ(::rename("PWSTORE.EXE", "PWSTORE.KEEP"), 0);
  ASSERT_EQ(::mkdir("PWSTORE.EXE", 0700), 0);
  EXPECT_EQ(ChangeWritePwd(h, "NODE1", "NEWPW1"), GS_RC_PWSTORE_OPEN);
  ASSERT_EQ(::rmdir("PWSTORE.EXE"), 0);
  ASSERT_EQ(::rename("PWSTORE.KEEP", "PWSTORE.EXE"), 0);
  ASSERT_EQ(VerifyPwd(h, "NODE1", "SECRET1", &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PV_RESULT), 3);

  ASSERT_EQ(DeleteBothPwd(h, "NODE1"), 0);
  EXPECT_EQ(VerifyPwd(h, "NODE1", "SECRET1", &r), 846);  // none set now
  CloSesNM(h);
  // No password, scrambled or plain, reaches the audit log.
  const std::string log = vstest::read_file("NODEAUD.LOG");
  EXPECT_EQ(log.find("SECRET1"), std::string::npos);
  EXPECT_EQ(log.find("READPW"), std::string::npos);
  const auto words = audit_words();
  for (const char* w :
       {"NMGR_READ_PASSWORD_ADD", "NMGR_WRITE_PASSWORD_ADD", "NMGR_WRITE_PASSWORD_DELETE",
        "NMGR_WRITE_PASSWORD_CHANGE", "NMGR_READ_AND_WRITE_PASSWORD_DELETE"})
    EXPECT_GE(count_of(words, w), 1) << w;
}

TEST(Mgmt, StoredPasswordsHoldAcrossARestart) {
  {
    MgmtNode node;
    ASSERT_TRUE(node.started()) << node.output();
    const int16_t h = session(nullptr);
    ASSERT_EQ(AddWritePwd(h, "NODE1", "SECRET1"), 0);
    CloSesNM(h);
  }
  auto n2 = std::make_unique<hubrfix::Node>("NODE1", kStatements, options());
  ASSERT_TRUE(n2->started()) << n2->output();
  const int16_t h = session("SECRET1");
  void* r = nullptr;
  ASSERT_EQ(VerifyPwd(h, "NODE1", "SECRET1", &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PV_RESULT), 3);
  EXPECT_EQ(SnapDumpNode(h, "NODE1"), 0);
  CloSesNM(h);
  const int16_t w = session("WRONG1");
  EXPECT_EQ(SnapDumpNode(w, "NODE1"), 886);
  CloSesNM(w);
  n2->child().kill(SIGTERM);
  n2->child().wait();
}

TEST(Mgmt, ManageCallsAuditWordsTraceAndPaths) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  const int16_t h = session(nullptr);
  // A direct menu selection reaches the server with write authority.
  uint8_t sel[256] = {1};
  void* r = nullptr;
  ASSERT_EQ(MenuSelServResE(h, "NODE1", "SRV", 3, sel, &r, 1), 0);
  EXPECT_EQ(nmr_get32(r, NMR_OFF_TYPE), NMR_UI_TABLE);
  EXPECT_NE(vstest::read_file("TSTMGMT.LOG").find("-4305 OPER 1 3"), std::string::npos);
  // Path trace on and off.
  uint8_t sw[10] = {1, 't', 1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(SetPathTrace(h, "NODE1", 2, sw), 0);
  ASSERT_EQ(QueryPathTrace(h, "NODE1", 2, &r), 0);
  EXPECT_EQ(static_cast<const uint8_t*>(r)[NMR_PT_FLAGS], 1);
  EXPECT_EQ(static_cast<const uint8_t*>(r)[NMR_PT_FLAGS + 1], 't');
  std::memset(sw, 0, sizeof sw);
  ASSERT_EQ(SetPathTrace(h, "NODE1", 2, sw), 0);
  ASSERT_EQ(QueryPathTrace(h, "NODE1", 2, &r), 0);
  EXPECT_EQ(static_cast<const uint8_t*>(r)[NMR_PT_FLAGS], 0);
  EXPECT_EQ(QueryPathTrace(h, "NODE1", 400, &r), 895);
  // Stop and start of server path 3 (RES); stopping a stopped path is 0.
  uint8_t map[512] = {};
  map[3] = 1;
  EXPECT_EQ(StopPath(h, "NODE1", map), 0);
  EXPECT_EQ(StopPath(h, "NODE1", map), 0);
  EXPECT_EQ(StartPath(h, "NODE1", map), 0);
  // Servers stopped and started by name.
  EXPECT_EQ(TerminateServer(h, "NODE1", "HOSTLINK"), 0);
  EXPECT_EQ(InitialiseServer(h, "NODE1", "HOSTLINK"), 0);
  EXPECT_EQ(TerminateServer(h, "NODE1", "NOSUCH"), 854);
  CloSesNM(h);
  const auto words = audit_words();
  EXPECT_EQ(count_of(words, "NMGR_PATH_2_TRACE_1T10000000_CHANGE"), 1);
  EXPECT_EQ(count_of(words, "NMGR_PATH_2_TRACE_0000000000_CHANGE"), 1);
  EXPECT_EQ(count_of(words, "NMGR_PATH_3_STOP"), 2);
  EXPECT_EQ(count_of(words, "NMGR_PATH_3_START"), 1);
  EXPECT_EQ(count_of(words, "NMGR_HCOM_STOP"), 1);
  EXPECT_EQ(count_of(words, "NMGR_HCOM_START"), 1);
  EXPECT_EQ(count_of(words, "NMGR_AUDIT_START"), 1);
}

// An indirect request (-127) to the node naming the server, the inner code
// and data, with its token made on `pw`.
std::vector<uint8_t> indirect(const NodeClock& nc, const char* pw, int16_t inner, int64_t stamp,
                              const char* server = "SRV     ",
                              const std::string& inner_data = std::string(4, '\0')) {
  std::vector<uint8_t> data(NODETOKEN_SIZE + 10, 0);
  std::memcpy(data.data() + NODETOKEN_SIZE, server, 8);
  std::memcpy(data.data() + NODETOKEN_SIZE + 8, &inner, 2);
  data.insert(data.end(), inner_data.begin(), inner_data.end());
  auto rec = record(GS_FN_INDIRECT, data);
  char key[8];
  std::memset(key, ' ', 8);
  std::memcpy(key, pw, std::min<size_t>(8, std::strlen(pw)));
  nodetoken_build(nc.time_param, 3, key, stamp, rec.data());
  return rec;
}

TEST(Mgmt, IndirectRequestsToTheNodeCarryTheirAuthority) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  {
    const int16_t h = session(nullptr);
    ASSERT_EQ(AddWritePwd(h, "NODE1", "SECRET1"), 0);
    ASSERT_EQ(ChangeOperPwd(h, "NODE1", "SECRET1"), 0);
    ASSERT_EQ(AddReadPwd(h, "NODE1", "READPW"), 0);
    CloSesNM(h);
  }
  MgmtRaw c;
  ASSERT_EQ(c.rc, 0);
  const NodeClock nc = node_clock(c);
  ASSERT_EQ(nc.state, 15);
  auto with_read = indirect(nc, "READPW", -4304, nc.clock);
  EXPECT_EQ(c.ask(with_read), 0);
  auto with_write = indirect(nc, "SECRET1", -4304, nc.clock + 1);
  auto again = with_write;
  EXPECT_EQ(c.ask(with_write), 0);
  EXPECT_EQ(c.ask(again), GS_RC_READ_PASSWORD);  // replayed
  auto wrong = indirect(nc, "GUESS", -4304, nc.clock + 2);
  EXPECT_EQ(c.ask(wrong), GS_RC_READ_PASSWORD);
  // The command server's code needs the write password.
  auto cmd = indirect(nc, "READPW", GS_FN_COMMAND, nc.clock + 3);
  EXPECT_EQ(c.ask(cmd), GS_RC_WRITE_PASSWORD);
  auto other = indirect(nc, "SECRET1", 77, nc.clock + 4);
  EXPECT_EQ(c.ask(other), GS_RC_UNKNOWN_REQUEST);
  const std::string log = vstest::read_file("TSTMGMT.LOG");
  EXPECT_NE(log.find("server -4306\nserver -4305\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("server -1024"), std::string::npos);
}

// The labels of a path dump's blocks.
std::vector<std::string> dump_labels(const std::vector<uint8_t>& d) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < d.size()) {
    const size_t nul = std::find(d.begin() + static_cast<ptrdiff_t>(at), d.end(), 0) - d.begin();
    if (nul + 5 > d.size()) break;
    out.emplace_back(reinterpret_cast<const char*>(d.data() + at), nul - at);
    uint32_t size = 0;
    std::memcpy(&size, d.data() + nul + 1, 4);
    at = nul + 5 + size;
  }
  return out;
}

TEST(Mgmt, PathDumpAndSnapDump) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  MgmtRaw c;
  ASSERT_EQ(c.rc, 0);
  // No password: the token is nine bytes of anything.
  std::vector<uint8_t> data(NODETOKEN_SIZE + 20, 0);
  int32_t path = 0;
  std::memcpy(data.data() + NODETOKEN_SIZE + 16, &path, 4);
  auto rec = record(-303, data);
  std::vector<uint8_t> d;
  ASSERT_EQ(c.ask(rec, &d), 0);
  EXPECT_EQ(dump_labels(d), (std::vector<std::string>{"Node Anchor Table", "Path table 0 - FF"}));
  path = 1;  // SRV, a plug-in without a netmgr entry
  std::memcpy(data.data() + NODETOKEN_SIZE + 16, &path, 4);
  rec = record(-303, data);
  ASSERT_EQ(c.ask(rec, &d), 0);
  EXPECT_EQ(dump_labels(d), (std::vector<std::string>{"Path table 0 - FF"}));
  path = 400;
  std::memcpy(data.data() + NODETOKEN_SIZE + 16, &path, 4);
  rec = record(-303, data);
  EXPECT_EQ(c.ask(rec, &d), GS_RC_NO_PATH);

  const int16_t h = session(nullptr);
  ASSERT_EQ(SnapDumpNode(h, "NODE1"), 0);
  CloSesNM(h);
  struct stat s {};
  ASSERT_EQ(::stat("NODE1.SNP", &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  EXPECT_EQ(count_of(audit_words(), "NMGR_NODE_DUMP"), 1);
}

TEST(Mgmt, HealthAndNodeInformation) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  MgmtRaw c;
  ASSERT_EQ(c.rc, 0);
  auto rec = record(-4339, {});
  std::vector<uint8_t> d;
  ASSERT_EQ(c.ask(rec, &d), 0);
  ASSERT_EQ(d.size(), 24u);
  int32_t v[6];
  std::memcpy(v, d.data(), sizeof v);
  // The plug-ins rate themselves 80; every path is up.
  EXPECT_EQ(v[0], (100 + 7 * 80 + 100 + 100) / 10);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[5], 0);  // no "CurrentVersion" in the system data
  const int16_t h = session(nullptr);
  void* r = nullptr;
  ASSERT_EQ(QueryNodesInfo(h, &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_NI_COUNT), 1);
  const uint8_t* e = static_cast<const uint8_t*>(r) + NMR_NI_ENTRY0;
  EXPECT_STREQ(nmr_text(r, NMR_NI_ENTRY0 + NMR_NE_NAME), "NODE1   ");
  EXPECT_EQ(nmr_get32(e, NMR_NE_STATE), 1);
  EXPECT_EQ(nmr_get32(e, NMR_NE_CONN), 3);
  EXPECT_EQ(nmr_get32(e, NMR_NE_HEALTH), v[0]);
  EXPECT_EQ(nmr_get32(e, NMR_NE_LEVEL), 0);
  EXPECT_STREQ(nmr_text(r, NMR_NI_ENTRY0 + NMR_NE_LEVELTEXT), " ");
  CloSesNM(h);
}

TEST(Mgmt, NodeDetailWithItsServerRows) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  const int16_t h = session(nullptr);
  void* r = nullptr;
  ASSERT_EQ(QueryNodeDetail(h, "NODE1", &r), 0);
  EXPECT_EQ(nmr_get32(r, 44), 2);   // requester paths
  EXPECT_EQ(nmr_get32(r, 52), 0);   // none not available
  EXPECT_EQ(nmr_get32(r, 96), 46);  // server paths, the node's own among them
  EXPECT_STREQ(nmr_text(r, 92), " 46");
  EXPECT_EQ(nmr_get32(r, 88), 100);  // requester health
  EXPECT_EQ(nmr_get32(r, 140), 100);
  EXPECT_STREQ(nmr_text(r, 80), "All paths available");
  EXPECT_STREQ(nmr_text(r, 136), "Server paths");
  EXPECT_STREQ(nmr_text(r, 176), "NODEAUD.LOG");
  EXPECT_STREQ(nmr_text(r, 180), "Audit log");
  EXPECT_EQ(nmr_get32(r, 188), 65536);
  EXPECT_STREQ(nmr_text(r, 196), "");  // no command server log
  ASSERT_EQ(nmr_get32(r, NMR_ND_COUNT), 7);
  const uint32_t row = NMR_ND_ENTRY0 + NMR_ND_ENTRY_SIZE * 6;  // MANY
  EXPECT_STREQ(nmr_text(r, row), "MANY    ");
  EXPECT_EQ(nmr_get32(r, row + 8), 1);
  EXPECT_STREQ(nmr_text(r, row + 24), "Running");
  EXPECT_EQ(nmr_get32(r, row + 28), 3000);
  EXPECT_EQ(nmr_get32(r, row + 32), 80);
  EXPECT_STREQ(nmr_text(r, row + 36), "Many paths");
  EXPECT_EQ(nmr_get32(r, row + 40), 3);
  EXPECT_EQ(nmr_get32(r, row + 48), 39);
  EXPECT_EQ(nmr_get32(r, row + 64), 39);  // available
  for (int c = 0; c < 5; ++c) EXPECT_EQ(nmr_get32(r, row + 100 + 8 * c), c + 1);
  EXPECT_STREQ(nmr_text(r, row + 140), "Managed server");
  // A detached server has no Manage entry, so no row.
  ASSERT_EQ(TerminateServer(h, "NODE1", "HOSTLINK"), 0);
  ASSERT_EQ(QueryNodeDetail(h, "NODE1", &r), 0);
  ASSERT_EQ(nmr_get32(r, NMR_ND_COUNT), 6);
  EXPECT_STREQ(nmr_text(r, NMR_ND_ENTRY0 + NMR_ND_ENTRY_SIZE * 5), "MANY    ");
  CloSesNM(h);
}

TEST(Mgmt, PathGroupsAndPathDetailWithPaging) {
  MgmtNode node;
  ASSERT_TRUE(node.started()) << node.output();
  const int16_t h = session(nullptr);
  void* r = nullptr;
  ASSERT_EQ(QueryServerPathInfo(h, "NODE1", &r), 0);
  ASSERT_EQ(nmr_get32(r, NMR_PG_COUNT), 8);
  auto sg = [&](int i, uint32_t off) { return NMR_PG_ENTRY0 + NMR_SG_ENTRY_SIZE * i + off; };
  EXPECT_STREQ(nmr_text(r, sg(0, 0)), "NODE1   ");
  EXPECT_STREQ(nmr_text(r, sg(0, 20)), "ZOZ Node Path");
  EXPECT_STREQ(nmr_text(r, sg(7, 0)), "MANY    ");
  EXPECT_STREQ(nmr_text(r, sg(7, 20)), "Many paths");
  EXPECT_EQ(nmr_get32(r, sg(7, 16)), 100);  // health
  EXPECT_EQ(nmr_get32(r, sg(7, 28)), 7);    // first path
  EXPECT_EQ(nmr_get32(r, sg(7, 36)), 39);   // paths
  EXPECT_STREQ(nmr_text(r, sg(7, 32)), " 39");
  EXPECT_EQ(nmr_get32(r, sg(7, 60)), 0);  // not available

  ASSERT_EQ(QueryClientPathInfo(h, "NODE1", &r), 0);
  ASSERT_EQ(nmr_get32(r, NMR_PG_COUNT), 1);
  const uint32_t cg = NMR_PG_ENTRY0;
  EXPECT_STREQ(nmr_text(r, cg + 16), "Clients");
  EXPECT_EQ(nmr_get32(r, cg + 24), 46);  // the group's last path, lowest row
  EXPECT_EQ(nmr_get32(r, cg + 32), 2);

  // 39 paths: 32, then the rest from the number the first answer gave.
  ASSERT_EQ(QueryServerPathDetail(h, "NODE1", "MANY", 0, &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PD_COUNT), 32);
  EXPECT_EQ(nmr_get32(r, NMR_PD_NEXT), 39);
  EXPECT_EQ(nmr_get32(r, NMR_PD_ENTRY0 + 4), 7);
  EXPECT_EQ(nmr_get32(r, NMR_PD_ENTRY0 + NMR_PD_ENTRY_SIZE * 31 + 4), 38);
  EXPECT_EQ(nmr_get32(r, NMR_PD_ENTRY0 + 12), 1);  // available
  ASSERT_EQ(QueryServerPathDetail(h, "NODE1", "MANY", 39, &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PD_COUNT), 7);
  EXPECT_EQ(nmr_get32(r, NMR_PD_NEXT), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PD_ENTRY0 + 4), 39);
  EXPECT_EQ(QueryServerPathDetail(h, "NODE1", "MANY", 100, &r), 895);
  EXPECT_EQ(QueryServerPathDetail(h, "NODE1", "NOSUCH", 0, &r), 854);

  ASSERT_EQ(QueryClientPathDetail(h, "NODE1", 46, &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PD_COUNT), 2);
  EXPECT_EQ(nmr_get32(r, NMR_PD_NEXT), 0);
  EXPECT_EQ(nmr_get32(r, NMR_PD_ENTRY0 + 4), 46);
  EXPECT_EQ(QueryClientPathDetail(h, "NODE1", 45, &r), 895);
  CloSesNM(h);
}

TEST(Mgmt, OperatingSystemCommandThroughTheCommandServer) {
  const std::string ns = std::getenv("VS_NAMESPACE") != nullptr ? std::getenv("VS_NAMESPACE") : "t";
  hubrfix::Options o = options();
  o.node_statement_extra = "LISTEN=NODE1LSN RESTART_CYCLE_SECONDS=1";
  o.vsgbl = "zoz_name \"NODE1\"\nscreen_lang \"E\"\ntr_adapter \"150\"\n";
  o.env = {"VS_NETBIOS_NETWORK=" + ns + "net"};
  ::unlink("PWSTORE.EXE");
  hubrfix::Node node(
      "NODE1",
      "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=SHLXA QUANTITY=1 TIMEOUT=60;\n"
      "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n",
      o);
  ASSERT_TRUE(node.started()) << node.output();
  {
    // Without a write password the node runs no commands.
    const int16_t h = session(nullptr);
    void* r = nullptr;
    EXPECT_EQ(NodeOpSysCmd(h, "NODE1", "echo hi", &r), 886);
    ASSERT_EQ(AddWritePwd(h, "NODE1", "SECRET1"), 0);
    CloSesNM(h);
  }
  const int16_t h = session("SECRET1");
  void* r = nullptr;
  ASSERT_EQ(NodeOpSysCmd(h, "NODE1", "echo hi", &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_OFF_TYPE), NMR_CMD_OUTPUT);
  ASSERT_EQ(nmr_get32(r, NMR_LL_COUNT), 3);
  EXPECT_STREQ(nmr_text(r, NMR_LL_LINE0), "echo hi");
  EXPECT_STREQ(nmr_text(r, NMR_LL_LINE0 + 4), "hi");
  EXPECT_STREQ(nmr_text(r, NMR_LL_LINE0 + 8), "");
  CloSesNM(h);
  const int16_t w = session("WRONG1");
  EXPECT_EQ(NodeOpSysCmd(w, "NODE1", "echo hi", &r), 886);
  CloSesNM(w);

  // The indirect form runs a command with the write password's token only;
  // a record addressed to the command server itself runs nothing, in any of
  // its forms and with any server name of its family.
  MgmtRaw c;
  ASSERT_EQ(c.rc, 0);
  const NodeClock nc = node_clock(c);
  auto by_read = indirect(nc, "WRONG1", GS_FN_COMMAND, nc.clock, "OSCMDS  ", "touch READ.TXT");
  EXPECT_EQ(c.ask(by_read), GS_RC_WRITE_PASSWORD);
  auto by_write = indirect(nc, "SECRET1", GS_FN_COMMAND, nc.clock + 1, "OSCMDS  ",
                           std::string("touch INDIRECT.TXT", 19));
  EXPECT_EQ(c.ask(by_write), 0);
  EXPECT_EQ(::access("INDIRECT.TXT", F_OK), 0);
  const struct {
    const char* server;
    int16_t function;
    std::string data;
  } direct[] = {
      {"OSCMDS  ", GS_FN_COMMAND, "touch DIRECT.TXT"},
      {"OSCMDS  ", GS_FN_COMMAND_256, "touch DIRECT.TXT"},
      {"OSCMDS  ", GS_FN_COMMAND_AT16, std::string(16, 'x') + "touch DIRECT.TXT"},
      {"OSCMD*  ", GS_FN_COMMAND, "touch DIRECT.TXT"},
      {"OSCMDS  ", GS_FN_BIND, ""},
  };
  for (const auto& d : direct) {
    auto rec = record(d.function, std::vector<uint8_t>(d.data.begin(), d.data.end()));
    std::memcpy(rec.data(), d.server, GS_NAME_LEN);
    EXPECT_EQ(c.ask(rec), GS_RC_WRITE_PASSWORD) << d.server << " " << d.function;
  }
  EXPECT_NE(::access("DIRECT.TXT", F_OK), 0);
  EXPECT_NE(::access("READ.TXT", F_OK), 0);
  const auto words = audit_words();
  EXPECT_EQ(count_of(words, "NMGR_NODE_OS_COMMAND"), 1);
  EXPECT_EQ(count_of(words, "NMGR_REQUEST_-4338_PASSWORD_INVALID"), 1);
  EXPECT_EQ(count_of(words, "NMGR_REQUEST_-1024_PASSWORD_INVALID"), 3);
  node.child().kill(SIGTERM);
  node.child().wait();
}

}  // namespace
