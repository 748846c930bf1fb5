// APPSTOR in a real node with a GS client, and the state-table executor
// after it: the client writes a user action definition of the test action
// module, a user database record and a text segment through the node; the
// executor, started on a state table whose step names the definition's
// key, reads the record with Get_Record, binds the action through its
// action tables and calls it with the record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assetreq.h"
#include "child.h"
#include "dbifc.h"
#include "hubrfix.h"
#include "stfix.h"
#include "vadcli.h"

namespace {
namespace appstor_exec_test {

using vadreq::raw;

constexpr char kServer[] =
    "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n"
    "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR EXTENDED_INTERFACE QUANTITY=2;\n";

// Writes the definition, the record and the text through the node.
void write_assets(const std::string& text, const std::string& password) {
  using namespace assetreq;
  vadcli::Client c("NODE1");
  ASSERT_EQ(c.open_rc(), 0);
  ASSERT_EQ(c.bind(), 0);
  ASSERT_EQ(c.show_password("NODE1", password), 0);
  ASSERT_EQ(c.rc(VAD_RQ_QUERY_UAD_INFO), 0) << "creates the user action database";
  ASSERT_EQ(c.rc(VAD_RQ_QUERY_UAD_PROPS, action_name("MYACT") + raw(int32_t{2})), VAD_RC_NOT_FOUND);
  ASSERT_EQ(c.rc(VAD_RQ_CREATE_UAD_PROPS,
                 action_name("MYACT") + raw(uad_props("", "TESTACT", "Test_Script"))),
            0);

  ASSERT_EQ(c.rc(VAD_RQ_QUERY_DB_PROPS, db_name("CUST.DAT") + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(c.rc(VAD_RQ_CREATE_DB, db_name("CUST.DAT") + raw(int32_t{10}) + raw(int32_t{100})), 0);
  const std::string lock = db_name("CUST.DAT") + db_key("ALICE") + raw(int32_t{0});
  ASSERT_EQ(c.rc(VAD_RQ_QUERY_DBREC_PROPS, lock + raw(int32_t{2})), VAD_RC_NOT_FOUND);
  ASSERT_EQ(c.rc(VAD_RQ_CREATE_DBREC_PROPS, db_record("CUST.DAT", "ALICE", "balance 42")), 0);
  const vadreq::Reply rec =
      c.call(VAD_RQ_QUERY_DBREC_PROPS,
             db_name("CUST.DAT") + db_key("ALICE") + raw(int32_t{100}) + raw(int32_t{0}));
  ASSERT_EQ(rec.rc(), 0);
  EXPECT_EQ(rec.data.substr(sizeof(VADRpRecord), 10), "balance 42");

  const VADDbKey db = vadreq::db("APP", "EN");
  const VADObjKey k = vadreq::obj("APP", "EN", "WELCOME");
  ASSERT_EQ(c.rc(VAD_RQ_QUERY_TXSDB_PROPS, vadreq::with_i32(db, 2)), VAD_RC_NO_DB);
  ASSERT_EQ(c.rc(VAD_RQ_CREATE_TXSDB, raw(db)), 0);
  ASSERT_EQ(c.rc(VAD_RQ_QUERY_TXS_PROPS, vadreq::with_i32(k, 2)), VAD_RC_NOT_FOUND);
  ASSERT_EQ(c.rc(VAD_RQ_CREATE_TXS_PROPS, txs_props(k, "welcome")), 0);
  ASSERT_EQ(c.rc(VAD_RQ_SET_TXS_DATA, txs_data(k, "welcome", text)), 0);
  const vadreq::Reply back = c.call(VAD_RQ_QUERY_TXS_DATA, raw(k));
  ASSERT_EQ(back.rc(), 0);
  EXPECT_EQ(back.data.substr(sizeof(VADRpText), text.size()), text);
  ASSERT_EQ(c.unbind(), 0);
}

// The key the server gave the definition named `name`.
std::string user_key(int16_t session, const std::string& name) {
  char key[ACT_KEY_LEN + 1] = "        ";
  ACTREC r;
  int16_t len = 0;
  while (GetKeyDA(session, "USERACT.TBe", ">", key, ACT_KEY_LEN, 0, sizeof r, &len, &r) == 0)
    if (name == r.name) return std::string(r.key, ::strnlen(r.key, ACT_KEY_LEN));
  return {};
}

TEST(AppstorExec, AUserActionWrittenThroughTheServerIsBoundAndCalled) {
  // Without db_path the server's data directory is the node's own, the
  // directory the state server's node names below.
  hubrfix::Options o;
  o.write_password = true;
  hubrfix::Node node("NODE1", kServer, o);
  ASSERT_TRUE(node.started()) << node.output();
  std::string text(6000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  write_assets(text, node.password());
  if (HasFatalFailure()) return;

  stfix::Store store;
  const std::string key = user_key(store.session(), "MYACT");
  ASSERT_EQ(key.size(), 7u);
  std::filesystem::copy_file(vstest::bin("SYSDATA.SYS"), "SYSDATA.SYS");
  std::vector<ACTREC> actions = stfix::system_actions(20);
  actions[1] = stfix::action("/02", "Get_Record", "VERBS", "Get_Record");
  store.actions("SYSACT.TBe", actions);
  // Get_Record reads the record the client wrote; the user action gets it.
  store.table(
      "APP",
      {{1, "/02", {{'C', stfix::kNode}, {'C', "CUST.DAT"}, {'C', "ALICE"}, {'C', "rec"}}, {{0, 2}}},
       {2, key, {{'C', "17"}, {'V', "rec"}}, {}}});
  stfix::startup("LINE1.SU",
                 {{"initial_appl", "app"}, {"state_server", stfix::kNode}, {"voice_line", "-1"}});
  stfix::Monitor m("LINE1", "LINE1.SU");
  vstest::Child x({vstest::bin("voxrunr"), "SESSION_MONITOR", m.name()},
                  vstest::Options().env({"VS_MSG_PREFIX=Y", "VOXRUNR_OPEN_PAUSE_MS=1"}));
  EXPECT_EQ(x.wait().code, 0) << x.output();
  EXPECT_EQ(vstest::read_file("TESTACT.LOG"), "APP 2 Test_Script 2 [17] [balance 42]\n")
      << m.ring();
  EXPECT_EQ(m.status(), SESSBLK_STOPPED);
}

}  // namespace appstor_exec_test
}  // namespace
