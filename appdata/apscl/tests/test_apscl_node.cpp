// The client library against the real server: `hubr` with "APPSTOR" on an
// extended-interface path, reached through GSLIB over TCP/IP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actions.h"
#include "apscl.h"
#include "casedir.h"
#include "dbifc.h"
#include "hubrfix.h"
#include "vsbase/deadline.h"

namespace {

constexpr char kNode[] = "APSNODE";

hubrfix::Options options() {
  std::filesystem::create_directories("DATA");
  hubrfix::Options o;
  o.vsgbl = std::string("zoz_name \"") + kNode + "\"\ndb_path \"DATA/\"\n";
  o.write_password = true;  // the clients show it from "WRITEPW.TXT"
  return o;
}

struct Node : hubrfix::Node {
  Node()
      : hubrfix::Node(kNode,
                      "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n"
                      "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                      "EXTENDED_INTERFACE QUANTITY=4;\n",
                      options()) {}
};

struct Client {
  Client() { rc = OpnSesVAD(&h, kNode); }
  ~Client() { close(); }
  int16_t close() {
    const int16_t r = open() ? CloSesVAD(h) : int16_t{0};
    rc = -1;
    return r;
  }
  bool open() const { return rc == 0; }
  int16_t h = 0;
  int16_t rc = -1;
};

const VADSEGProperties kProps = [] {
  VADSEGProperties p{};
  std::strcpy(p.text, "end to end");
  p.sample_rate = 8000;
  p.encoding = 1;
  p.sample_size = 8;
  return p;
}();

// A language database of the application, made under its lock by `c`.
void make_db(const Client& c, const char* appl) {
  VADReply r = nullptr;
  ASSERT_EQ(VADQuerySEGDBProperties(c.h, appl, "EN", 2, &r), VAD_RC_NO_DB);
  ASSERT_EQ(VADCreateSEGDB(c.h, appl, "EN"), 0);
}

// Each case with a node and databases in a directory of its own.
class ApsclNode : public ::testing::Test {
  vstest::CaseDir dir_;
};

TEST_F(ApsclNode, ARecordingMadeUnderLockIsReadBackEqualAndReleased) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  Client a;
  ASSERT_EQ(a.rc, 0);
  make_db(a, "APPL");
  VADReply r = nullptr;
  ASSERT_EQ(VADQuerySEGProperties(a.h, "APPL", "EN", "RAND", 2, &r), VAD_RC_NOT_FOUND);
  ASSERT_EQ(VADCreateSEGProperties(a.h, "APPL", "EN", "RAND", &kProps), 0);

  std::mt19937 gen(58);
  std::string data(100000, '\0');
  for (char& ch : data) ch = static_cast<char>(gen());
  std::vector<VADSEGRecording> chunks;
  for (std::size_t at = 0; at < data.size(); at += 7000)
    chunks.push_back({nullptr, nullptr,
                      static_cast<int32_t>(std::min<std::size_t>(7000, data.size() - at)),
                      data.data() + at});
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) chunks[i].next = &chunks[i + 1];
  ASSERT_EQ(VADSetSEGRecording(a.h, "APPL", "EN", "RAND", chunks.data(), &kProps), 0);

  std::string back(data.size(), '\0');
  ASSERT_EQ(VADQuerySEGRecording(a.h, "APPL", "EN", "RAND", back.data(), 100000), 0);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(VADQuerySEGRecording(a.h, "APPL", "EN", "RAND", back.data(), 99999),
            VAD_RC_BUFFER_SMALL);
  ASSERT_EQ(VADQuerySEGProperties(a.h, "APPL", "EN", "RAND", 0, &r), 0);
  EXPECT_EQ(static_cast<const VADRpSEG*>(r)->length, 100000);

  // Another client finds the segment locked until it is released.
  Client b;
  ASSERT_EQ(b.rc, 0);
  VADReply rb = nullptr;
  EXPECT_EQ(VADQuerySEGProperties(b.h, "APPL", "EN", "RAND", 2, &rb), VAD_RC_LOCKED);
  EXPECT_EQ(VADReleaseSEGAccess(a.h, "APPL", "EN", "RAND"), 0);
  EXPECT_EQ(VADReleaseSEGAccess(a.h, "APPL", "EN", nullptr), 0);
  EXPECT_EQ(VADQuerySEGProperties(b.h, "APPL", "EN", "RAND", 2, &rb), 0);
  EXPECT_EQ(VADReleaseSEGAccess(b.h, "APPL", "EN", "RAND"), 0);
  EXPECT_EQ(VADReleaseSEGAccess(b.h, "APPL", "EN", "RAND"), VAD_RC_NOT_HELD);

  // The node's queries see the application.
  ASSERT_EQ(VADQueryApplicationInfo(b.h, &rb), 0);
  const auto* names = static_cast<const VADRpNames*>(rb);
  ASSERT_EQ(names->count, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(names + 1), "APPL");
  ASSERT_EQ(VADQueryFullVersion(b.h, &rb), 0);
}

TEST_F(ApsclNode, ATemporarySegmentGoesWithItsSession) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  Client a, b;
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  make_db(a, "TEMPS");
  char name[VAD_TEMP_NAME_SIZE] = "";
  ASSERT_EQ(VADCreateTempSEGProperties(a.h, "TEMPS", "EN", name, &kProps), 0);
  VADReply r = nullptr;
  ASSERT_EQ(VADQuerySEGProperties(a.h, "TEMPS", "EN", name, 0, &r), 0);
  ASSERT_EQ(a.close(), 0);

  // The node tells the server once the session's connection has ended.
  const vsbase::Deadline end = vsbase::Deadline::after_ms(60000);
  int16_t rc = 0;
  while ((rc = VADQuerySEGProperties(b.h, "TEMPS", "EN", name, 0, &r)) == 0 && !end.expired())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rc, VAD_RC_NOT_FOUND);
}

TEST_F(ApsclNode, TextAndStatementsRoundTrip) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  Client a;
  ASSERT_EQ(a.rc, 0);
  VADReply r = nullptr;
  ASSERT_EQ(VADQueryTXSDBProperties(a.h, "APPL", "EN", 2, &r), VAD_RC_NO_DB);
  ASSERT_EQ(VADCreateTXSDB(a.h, "APPL", "EN"), 0);
  ASSERT_EQ(VADQueryTXSProperties(a.h, "APPL", "EN", "GREET", 2, &r), VAD_RC_NOT_FOUND);
  const VADTXSProperties tp{0, "a greeting"};
  ASSERT_EQ(VADCreateTXSProperties(a.h, "APPL", "EN", "GREET", &tp), 0);
  const std::string text = std::string(9000, 'h') + " and the end";
  ASSERT_EQ(VADSetTXSData(a.h, "APPL", "EN", "GREET", text.data(),
                          static_cast<int32_t>(text.size()), &tp),
            0);
  ASSERT_EQ(VADQueryTXSData(a.h, "APPL", "EN", "GREET", &r), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(r) + sizeof(VADRpText)), text);

  ASSERT_EQ(VADQueryVLMDBProperties(a.h, "APPL", "EN", 2, &r), VAD_RC_NO_DB);
  ASSERT_EQ(VADCreateVLMDB(a.h, "APPL", "EN"), 0);
  ASSERT_EQ(VADQueryVLMProperties(a.h, "APPL", "EN", "MENU", 2, &r), VAD_RC_NOT_FOUND);
  const VADVLMProperties vp{2, 30, 0, "menu"};
  ASSERT_EQ(VADCreateVLMProperties(a.h, "APPL", "EN", "MENU", &vp), 0);
  std::vector<VADVLMStmtNode> st(3);
  for (std::size_t i = 0; i < st.size(); ++i) {
    st[i] = {};
    st[i].stmt.op_type = static_cast<uint8_t>(13 + i);  // operations
    st[i].stmt.opparm_type = 'C';
    const std::string parm = "SEG" + std::to_string(i);
    std::memcpy(st[i].stmt.opparm, parm.c_str(), parm.size() + 1);
    st[i].next = i + 1 < st.size() ? &st[i + 1] : nullptr;
  }
  ASSERT_EQ(VADSetVLMStatements(a.h, "APPL", "EN", "MENU", st.data(), &vp), 0);
  ASSERT_EQ(VADQueryVLMStatements(a.h, "APPL", "EN", "MENU", &r), 0);
  const auto* list = static_cast<const VADRpList*>(r);
  ASSERT_EQ(list->count, 3);
  const auto* got = reinterpret_cast<const VADVLMStatement*>(list + 1);
  for (std::size_t i = 0; i < st.size(); ++i) {
    EXPECT_EQ(got[i].op_type, st[i].stmt.op_type);
    EXPECT_STREQ(got[i].opparm, st[i].stmt.opparm);
  }
}

TEST_F(ApsclNode, UserDatabaseRecordsAndKeySearches) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  Client a;
  ASSERT_EQ(a.rc, 0);
  VADReply r = nullptr;
  ASSERT_EQ(VADQueryDBProperties(a.h, "CUST.DAT", 2, &r), VAD_RC_NO_DB);
  ASSERT_EQ(VADCreateDB(a.h, "CUST.DAT", 10, 64), 0);
  for (const char* key : {"K1", "K2", "K3"}) {
    const std::string value = std::string("value of ") + key;
    ASSERT_EQ(VADQueryDBRECProperties(a.h, "CUST.DAT", key, 64, 2, &r), VAD_RC_NOT_FOUND);
    ASSERT_EQ(VADCreateDBRECProperties(a.h, "CUST.DAT", key, static_cast<int32_t>(value.size()),
                                       value.data()),
              0)
        << key;
  }
  ASSERT_EQ(VADQueryDBRECProperties(a.h, "CUST.DAT", "K2", 64, 0, &r), 0);
  const auto* rec = static_cast<const VADRpRecord*>(r);
  EXPECT_STREQ(rec->key, "K2");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 1), static_cast<std::size_t>(rec->n)),
            "value of K2");

  // Operator 0 (equal) gives at most one key whatever the quantity.
  ASSERT_EQ(VADQueryDBRECInfo(a.h, "CUST.DAT", "K2", VAD_OP_EQ, 1000, &r), 0);
  const auto* keys = static_cast<const VADRpKeys*>(r);
  EXPECT_EQ(keys->count, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(keys + 1), "K2");
  ASSERT_EQ(VADQueryDBRECInfo(a.h, "CUST.DAT", "K2", VAD_OP_GE, 1000, &r), 0);
  EXPECT_EQ(static_cast<const VADRpKeys*>(r)->count, 2);
  EXPECT_EQ(VADReleaseDBAccess(a.h, "CUST.DAT", nullptr), 0);
}

TEST_F(ApsclNode, AUserActionReleasedIsLockedByTheNextClient) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  Client a, b;
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  VADUADProperties p{};
  std::strcpy(p.type, "DLL");
  std::strcpy(p.dll, "MYMOD");
  std::strcpy(p.function, "MyEntry");
  VADReply r = nullptr;
  // The empty user action database of an installation.
  int16_t db = 0;
  ASSERT_EQ(OpnFPSDA(&db, "SETUP", 1, nullptr, nullptr), 0);
  ASSERT_EQ(CreateDA(db, "USERACT.TBe", ACT_KEY_LEN, ACT_RECORD_SIZE, 32), 0);
  ASSERT_EQ(CloSesDA(db), 0);
  ASSERT_EQ(VADQueryUADProperties(a.h, "MYACTION", 2, &r), VAD_RC_NOT_FOUND);
  ASSERT_EQ(VADCreateUADProperties(a.h, "MYACTION", &p), 0);
  ASSERT_EQ(VADReleaseUADAccess(a.h, "MYACTION"), 0);

  ASSERT_EQ(VADQueryUADProperties(a.h, "MYACTION", 2, &r), 0);
  EXPECT_STREQ(static_cast<const VADRpUAD*>(r)->props.dll, "MYMOD");

  EXPECT_EQ(VADQueryUADProperties(b.h, "MYACTION", 2, &r), VAD_RC_LOCKED);
  EXPECT_EQ(VADReleaseUADAccess(a.h, "MYACTION"), 0);
  EXPECT_EQ(VADQueryUADProperties(b.h, "MYACTION", 2, &r), 0);
  EXPECT_EQ(VADQueryUADProperties(a.h, "MYACTION", 2, &r), VAD_RC_LOCKED);
  ASSERT_EQ(VADQueryUADInfo(b.h, &r), 0);
  const auto* names = static_cast<const VADRpNames*>(r);
  ASSERT_EQ(names->count, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(names + 1), "MYACTION");
}

// A session writes programs only with the installation's write password:
// the one in "WRITEPW.TXT" of the current directory, shown by itself, or
// one shown by VADShowWritePassword.
TEST_F(ApsclNode, ProgramsAreWrittenOnlyWithTheWritePassword) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  const std::string password = node.password();
  ASSERT_EQ(password.size(), 8u);
  struct Case {
    const char* what;
    bool file;          // "WRITEPW.TXT" is there when the session opens
    const char* shown;  // shown by the caller, when not null
    int16_t shown_rc;
    int16_t create_rc;
  };
  const Case cases[] = {
      {"from the password file", true, nullptr, 0, 0},
      {"without a password", false, nullptr, 0, VAD_RC_NEED_EXCLUSIVE},
      {"with a wrong password", false, "WRONGPW1", VAD_RC_WRITE_PASSWORD, VAD_RC_NEED_EXCLUSIVE},
      {"with the password shown", false, password.c_str(), 0, 0},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (!k.file) std::filesystem::rename("WRITEPW.TXT", "WRITEPW.KEPT");
    Client c;
    if (!k.file) std::filesystem::rename("WRITEPW.KEPT", "WRITEPW.TXT");
    ASSERT_EQ(c.rc, 0);
    if (k.shown != nullptr) {
      EXPECT_EQ(VADShowWritePassword(c.h, k.shown), k.shown_rc);
    }
    const std::string name = "prog" + std::to_string(++n);
    VADReply r = nullptr;
    // Without the password not even its exclusive lock.
    ASSERT_EQ(VADQueryTRXProperties(c.h, name.c_str(), 2, &r),
              k.create_rc == 0 ? VAD_RC_NO_DB : VAD_RC_NEED_EXCLUSIVE);
    EXPECT_EQ(VADCreateTRX(c.h, name.c_str()), k.create_rc);
    EXPECT_EQ(std::filesystem::exists(name + ".trx"), k.create_rc == 0);
  }
  Client c;
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(VADShowWritePassword(c.h, "TOOLONGPW"), VAD_RC_ARG1);
  EXPECT_EQ(VADShowWritePassword(c.h, nullptr), VAD_RC_ARG1);
  EXPECT_EQ(VADShowWritePassword(0, password.c_str()), VAD_RC_BAD_HANDLE);
}

TEST_F(ApsclNode, ControlStatementsAndAREXXSourceRoundTrip) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  Client a;
  ASSERT_EQ(a.rc, 0);
  VADReply r = nullptr;

  // 2,000 statements go out in several batches and come back in pages.
  std::vector<std::pair<std::string, std::string>> want;
  for (int i = 0; i < 2000; ++i)
    want.emplace_back("v" + std::to_string(i),
                      std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26));
  std::vector<VADCTLStmtNode> st(want.size());
  for (std::size_t i = 0; i < st.size(); ++i) {
    st[i] = {};
    std::strcpy(st[i].name, want[i].first.c_str());
    st[i].value = want[i].second.c_str();
    st[i].next = i + 1 < st.size() ? &st[i + 1] : nullptr;
  }
  ASSERT_EQ(VADQueryCTLProperties(a.h, "APPL", "MAIN", 2, &r), VAD_RC_NO_DB);
  ASSERT_EQ(VADCreateCTL(a.h, "APPL", "MAIN"), 0);
  ASSERT_EQ(VADSetCTL(a.h, "APPL", "MAIN", st.data()), 0);
  std::vector<std::pair<std::string, std::string>> got;
  int pages = 0;
  for (int32_t first = 1; first != 0; ++pages) {
    ASSERT_EQ(VADQueryCTL(a.h, "APPL", "MAIN", first, &r), 0) << "line " << first;
    const auto* head = static_cast<const VADRpStmts*>(r);
    const char* at = reinterpret_cast<const char*>(head + 1);
    for (int32_t i = 0; i < head->count; ++i) {
      VADCTLStatement e;
      std::memcpy(&e, at, sizeof e);
      got.emplace_back(std::string(e.name, ::strnlen(e.name, sizeof e.name)),
                       std::string(at + sizeof e, static_cast<std::size_t>(e.n)));
      at += VAD_CTL_STMT_SIZE(e.n);
    }
    ASSERT_TRUE(head->restart == 0 || head->restart > first);
    first = head->restart;
  }
  EXPECT_GT(pages, 1);
  EXPECT_TRUE(got == want) << got.size() << " statements back";
  EXPECT_EQ(VADReleaseCTLAccess(a.h, "APPL", "MAIN"), 0);

  // A source of 3,000 lines, blank ones and one of 1,500 characters among
  // them, comes back byte for byte.
  std::string source = "/* three thousand lines */\n";
  for (int i = 1; i < 3000; ++i)
    source += i % 500 == 0 ? std::string(1500, 'x') + "\n"
              : i % 7 == 0 ? std::string("\n")
                           : "say 'line " + std::to_string(i) + "'\n";
  {
    std::FILE* f = std::fopen("SOURCE.rex", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(source.data(), 1, source.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(VADQueryTRXProperties(a.h, "BIGPROG", 2, &r), VAD_RC_NO_DB);
  ASSERT_EQ(VADCreateTRX(a.h, "BIGPROG"), 0);
  ASSERT_EQ(VADSetTRX(a.h, "BIGPROG", "SOURCE.rex"), 0);
  char path[VAD_TRX_PATH_SIZE] = "";
  ASSERT_EQ(VADQueryTRX(a.h, "BIGPROG", path), 0);
  std::string back;
  {
    std::FILE* f = std::fopen(path, "rb");
    ASSERT_NE(f, nullptr) << path;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) back.append(buf, n);
    std::fclose(f);
  }
  EXPECT_EQ(back.size(), source.size());
  EXPECT_TRUE(back == source);
  EXPECT_EQ(VADReleaseTRXAccess(a.h, "BIGPROG"), 0);
}

}  // namespace
