// APPSTOR in a real node with a write password: a client that has not
// shown it changes nothing the installation runs (programs, tokenised
// programs, state tables, action definitions, control and setup files, and
// state tables or action databases written as user databases), even under
// the exclusive lock; a client that showed it makes the same requests. A
// node without passwords refuses them unless "nm_open_node" opens it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assetreq.h"
#include "filereq.h"
#include "hubrfix.h"
#include "stfix.h"
#include "vadcli.h"

namespace {
namespace appstor_authority_test {

using vadreq::raw;

constexpr char kServer[] =
    "TYPE=REQ_TCPIP QUANTITY=3 MAXIMUM=16368;\n"
    "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR EXTENDED_INTERFACE QUANTITY=3;\n";
constexpr char kGlobals[] = "zoz_name \"NODE1\"\nscreen_lang \"E\"\n";

hubrfix::Options options(bool password, const std::string& more = {}) {
  hubrfix::Options o;
  o.vsgbl = kGlobals + more;
  o.write_password = password;
  return o;
}

// Every file of the installation but the node's logs, with its bytes.
std::map<std::string, std::string> files() {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.ends_with(".LOG")) continue;
    out[name] = vstest::read_file(name);
  }
  return out;
}

std::string vpe(const std::string& appl) {
  char f[VAD_APPL_LEN] = {};
  vadreq::text(f, appl);
  return std::string(f, sizeof f);
}

// A write of each kind, behind the query that takes its exclusive lock.
struct Case {
  const char* what;
  int16_t lock_code;
  std::string lock;
  int32_t lock_rc;  // the lock is registered with this answer
  int16_t code;
  std::string data;
};

std::vector<Case> cases() {
  using namespace assetreq;
  using filereq::file;
  const int32_t excl = 2;
  const std::string prog = file("prog");
  const std::string ctl = filereq::ctl("ABC", "LINE1");
  const filereq::Values evil = {{"initial_appl", "evil"}};
  return {
      {"REXX source", VAD_RQ_QUERY_TRX_PROPS, prog + raw(excl), 0, VAD_RQ_SET_TRX,
       prog + raw(int32_t{0}) + raw(int32_t{1}) + filereq::lines({"say 'new'\n"})},
      {"new REXX source", VAD_RQ_QUERY_TRX_PROPS, file("newp") + raw(excl), VAD_RC_NO_DB,
       VAD_RQ_CREATE_TRX, file("newp")},
      {"REXX copy", VAD_RQ_QUERY_TRX_PROPS, file("prog2") + raw(excl), VAD_RC_NO_DB,
       VAD_RQ_COPY_TRX, filereq::file_copy("prog", "prog2", 0)},
      {"tokenised program", VAD_RQ_QUERY_TBT_PROPS, prog + raw(excl), 0, VAD_RQ_DELETE_TBT, prog},
      {"state table as a user database", VAD_RQ_QUERY_DBREC_PROPS,
       db_name("APP.st") + db_key("ZZ") + raw(int32_t{100}) + raw(excl), VAD_RC_NOT_FOUND,
       VAD_RQ_CREATE_DBREC_PROPS, db_record("APP.st", "ZZ", "x")},
      {"state table", VAD_RQ_QUERY_VPE_PROPS, vpe("APP") + raw(excl), 0, VAD_RQ_DELETE_VPE,
       vpe("APP")},
      {"user action", VAD_RQ_QUERY_UAD_PROPS, action_name("MYACT") + raw(excl), VAD_RC_NOT_FOUND,
       VAD_RQ_CREATE_UAD_PROPS,
       action_name("MYACT") + raw(uad_props("", "TESTACT", "Test_Script"))},
      {"system action", VAD_RQ_QUERY_SAD_PROPS, sad_key("/08") + raw(excl), VAD_RC_NOT_FOUND,
       VAD_RQ_CREATE_SAD_PROPS, sad_key("/08") + raw(sad_props("PlayPrompt", "PlayIt"))},
      {"control file", VAD_RQ_QUERY_CTL_PROPS, ctl + raw(excl), 0, VAD_RQ_SET_CTL,
       ctl + raw(int32_t{0}) + raw(int32_t{1}) + filereq::values(evil)},
      {"setup file", VAD_RQ_QUERY_SU_PROPS, file("SETUP") + raw(excl), 0, VAD_RQ_SET_SU,
       file("SETUP") + raw(int32_t{0}) + raw(int32_t{1}) + filereq::values(evil)},
      {"action database as a user database", VAD_RQ_QUERY_DBREC_PROPS,
       db_name("SYSACT.TBE") + db_key("/09") + raw(int32_t{700}) + raw(excl), VAD_RC_NOT_FOUND,
       VAD_RQ_CREATE_DBREC_PROPS,
       db_record("SYSACT.TBE", "/09", std::string(ACT_RECORD_SIZE, 'x'))},
  };
}

class Authority : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node.started()) << node.output();
    vstest::write_file("prog.trx", "say 'old'\n");
    vstest::write_file("prog.tbt", "tokens");
    stfix::startup("LINE1.ctl", {{"initial_appl", "abc"}});
    stfix::startup("SETUP.su", {{"initial_appl", "abc"}});
    store.table("APP", std::vector<stfix::Step>{{1, "/01", {{'C', "17"}}, {}}});
    store.actions("SYSACT.TBE", stfix::system_actions(3));
    writer = std::make_unique<vadcli::Client>("NODE1");
    ASSERT_EQ(writer->bind(), 0);
    ASSERT_EQ(writer->show_password("NODE1", node.password()), 0);
    ASSERT_EQ(writer->rc(VAD_RQ_QUERY_UAD_INFO), 0) << "makes the user action database";
  }

  hubrfix::Node node{"NODE1", kServer, options(true)};
  stfix::Store store;
  std::unique_ptr<vadcli::Client> writer;  // once the node is up; shows the password
};

TEST_F(Authority, WithoutTheWritePasswordNothingThatRunsChanges) {
  const auto before = files();
  vadcli::Client c("NODE1");
  ASSERT_EQ(c.bind(), 0);
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.what);
    // Not even the exclusive lock.
    EXPECT_EQ(c.rc(k.lock_code, k.lock), VAD_RC_NEED_EXCLUSIVE);
    EXPECT_EQ(c.rc(k.code, k.data), VAD_RC_NEED_EXCLUSIVE);
  }
  // A wrong password, or a token the node accepted once, gives no authority.
  EXPECT_EQ(c.show_password("NODE1", "WRONGPW1"), VAD_RC_WRITE_PASSWORD);
  std::vector<uint8_t> accepted;
  ASSERT_EQ(writer->show_password("NODE1", node.password(), &accepted), 0);
  EXPECT_EQ(c.send_record(accepted), VAD_RC_WRITE_PASSWORD);
  EXPECT_EQ(c.rc(cases()[0].code, cases()[0].data), VAD_RC_NEED_EXCLUSIVE);
  // Reads stay open.
  const vadreq::Reply r = c.call(VAD_RQ_QUERY_TRX, filereq::file("prog") + raw(int32_t{0}));
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(filereq::read_lines(r), std::vector<std::string>{"say 'old'\n"});
  ASSERT_EQ(c.unbind(), 0);
  EXPECT_EQ(files(), before);

  for (const Case& k : cases()) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(writer->rc(k.lock_code, k.lock), k.lock_rc);
    EXPECT_EQ(writer->rc(k.code, k.data), 0);
  }
  EXPECT_EQ(vstest::read_file("prog.trx"), "say 'new'\n");
  EXPECT_FALSE(std::filesystem::exists("prog.tbt"));
  EXPECT_NE(vstest::read_file("LINE1.ctl").find("evil"), std::string::npos);
  // The authority ends with the client's path.
  ASSERT_EQ(writer->unbind(), 0);
  ASSERT_EQ(writer->bind(), 0);
  EXPECT_EQ(writer->rc(VAD_RQ_QUERY_TRX_PROPS, filereq::file("prog") + raw(int32_t{2})),
            VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(writer->rc(VAD_RQ_DELETE_TRX, filereq::file("prog")), VAD_RC_NEED_EXCLUSIVE);
}

// Locks of clients without the write password give way to the exclusive
// lock of a client that showed it: a reader lock of a program, and an
// exclusive lock of all of an application's control files (which is not
// itself what runs). Locks of clients with the password hold as ever.
TEST_F(Authority, LocksOfWhatRunsGiveWayToTheWritePassword) {
  vadcli::Client c("NODE1");
  ASSERT_EQ(c.bind(), 0);
  const std::string prog = filereq::file("prog");
  const std::string ctl = filereq::ctl("ABC", "LINE1");
  ASSERT_EQ(c.rc(VAD_RQ_QUERY_TRX_PROPS, prog + raw(int32_t{1})), 0);
  ASSERT_EQ(c.rc(VAD_RQ_QUERY_CTL_LIST, vpe("ABC") + raw(int32_t{2})), 0);
  // The writer's exclusive locks, and its writes under them.
  EXPECT_EQ(writer->rc(VAD_RQ_QUERY_TRX_PROPS, prog + raw(int32_t{2})), 0);
  EXPECT_EQ(writer->rc(VAD_RQ_SET_TRX,
                       prog + raw(int32_t{0}) + raw(int32_t{1}) + filereq::lines({"say 'new'\n"})),
            0);
  EXPECT_EQ(vstest::read_file("prog.trx"), "say 'new'\n");
  EXPECT_EQ(writer->rc(VAD_RQ_QUERY_CTL_PROPS, ctl + raw(int32_t{2})), 0);
  EXPECT_EQ(writer->rc(VAD_RQ_SET_CTL, ctl + raw(int32_t{0}) + raw(int32_t{1}) +
                                           filereq::values({{"initial_appl", "new"}})),
            0);
  // The client's locks are gone.
  EXPECT_EQ(c.rc(VAD_RQ_RELEASE_ACCESS, vadreq::release("prog.trx")), VAD_RC_NOT_HELD);
  EXPECT_EQ(c.rc(VAD_RQ_RELEASE_ACCESS, vadreq::release("ABC")), VAD_RC_NOT_HELD);
  // A reader lock of another client with the password holds.
  vadcli::Client other("NODE1");
  ASSERT_EQ(other.bind(), 0);
  ASSERT_EQ(other.show_password("NODE1", node.password()), 0);
  const std::string setup = filereq::file("SETUP");
  ASSERT_EQ(other.rc(VAD_RQ_QUERY_SU_PROPS, setup + raw(int32_t{1})), 0);
  EXPECT_EQ(writer->rc(VAD_RQ_QUERY_SU_PROPS, setup + raw(int32_t{2})), VAD_RC_LOCKED);
}

// A node without passwords: the installation's programs are changed only
// where "nm_open_node" opens it.
TEST(AuthorityOpenNode, ANodeWithoutPasswordsWritesProgramsOnlyWhenOpened) {
  struct NodeCase {
    const char* globals;
    int32_t rc;
  };
  for (const NodeCase& k :
       {NodeCase{"", VAD_RC_NEED_EXCLUSIVE}, NodeCase{"nm_open_node \"yes\"\n", 0}}) {
    SCOPED_TRACE(k.globals);
    vstest::write_file("prog.trx", "say 'old'\n");
    hubrfix::Node node("NODE1", kServer, options(false, k.globals));
    ASSERT_TRUE(node.started()) << node.output();
    vadcli::Client c("NODE1");
    ASSERT_EQ(c.bind(), 0);
    const Case w = cases()[0];
    EXPECT_EQ(c.rc(w.lock_code, w.lock), k.rc);
    EXPECT_EQ(c.rc(w.code, w.data), k.rc);
    EXPECT_EQ(vstest::read_file("prog.trx"), k.rc == 0 ? "say 'new'\n" : "say 'old'\n");
    node.child().kill(SIGTERM);
    node.child().wait();
  }
}

}  // namespace appstor_authority_test
}  // namespace
