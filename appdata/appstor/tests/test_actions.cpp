// Action definitions and ADSI script databases through the plug-in: user
// keys from the name's sum, the action records as executors read them,
// properties read back, copies, refused modules, and whole ADSI databases.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "actdb.h"
#include "actions.h"
#include "assetreq.h"
#include "casedir.h"
#include "dbifc.h"
#include "harness.h"
#include "testenv.h"

namespace {
namespace actions_test {

using apptest::Harness;
using assetreq::action_name;
using assetreq::sad_key;
using vadreq::raw;

constexpr const char* kUser = "USERACT.TBe";
constexpr const char* kSystem = "SYSACT.TBe";

VADUADProperties full_uad(const std::string& type, const std::string& module,
                          const std::string& entry) {
  VADUADProperties p = assetreq::uad_props(type, module, entry);
  const int32_t kinds[] = {1, 2, 0, 1};
  for (int k = 0; k < 4; ++k) {
    p.parms[k].parmstat = kinds[k];
    vadreq::text(p.parms[k].parmdesc, "parm" + std::to_string(k));
    vadreq::text(p.parms[k].parmdefault, "default" + std::to_string(k));
  }
  for (int i = 0; i < 15; ++i) vadreq::text(p.retcode[i], "edge" + std::to_string(i));
  return p;
}

// The record executors read, as the server must write it (time stamp aside).
ACTREC expected(const std::string& name, const std::string& type, const std::string& key,
                const std::string& module, const std::string& entry) {
  ACTREC r{};
  vadreq::text(r.name, name);
  vadreq::text(r.type, type);
  const char kinds[] = {1, 2, 0, 1};
  for (int k = 0; k < 4; ++k) {
    r.parm[k].kind = kinds[k];
    vadreq::text(r.parm[k].name, "parm" + std::to_string(k));
    vadreq::text(r.parm[k].text, "default" + std::to_string(k));
  }
  r.required = 2;
  r.optional = 3;
  for (int i = 0; i < 15; ++i) vadreq::text(r.label[i], "edge" + std::to_string(i));
  std::memcpy(r.key, key.data(), std::min<std::size_t>(key.size(), 8));
  vadreq::text(r.module, module);
  vadreq::text(r.entry, entry);
  return r;
}

class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::install();
    ASSERT_TRUE(h.up());
    ASSERT_EQ(OpnFPSDA(&db_, "TEST", 1, nullptr, nullptr), 0);
  }
  void TearDown() override { CloSesDA(db_); }
  int32_t rc(int client, int16_t code, const std::string& data) {
    return h.send(client, code, data).rc();
  }
  // Client 0 takes the exclusive lock of a definition that does not exist.
  void lock_user(const std::string& name) {
    ASSERT_EQ(rc(0, VAD_RQ_QUERY_UAD_PROPS, action_name(name) + raw(int32_t{2})), VAD_RC_NOT_FOUND);
  }
  void lock_system(const std::string& key) {
    ASSERT_EQ(rc(0, VAD_RQ_QUERY_SAD_PROPS, sad_key(key) + raw(int32_t{2})), VAD_RC_NOT_FOUND);
  }
  int32_t create_user(const std::string& name, const VADUADProperties& p) {
    return rc(0, VAD_RQ_CREATE_UAD_PROPS, action_name(name) + raw(p));
  }
  // Every record of an action database in key order.
  std::vector<ACTREC> records(const char* file) {
    std::vector<ACTREC> out;
    char key[9] = "        ";
    ACTREC r;
    int16_t len = 0;
    while (GetKeyDA(db_, file, ">", key, 8, 0, sizeof r, &len, &r) == 0) out.push_back(r);
    return out;
  }
  static std::string bytes(ACTREC r, bool keep_time = false) {
    if (!keep_time) std::memset(r.stamp, 0, sizeof r.stamp);
    return raw(r);
  }

  vstest::CaseDir dir_;  // its own installation and databases
  Harness h;
  int16_t db_ = 0;
};

TEST(UserActionKey, IsTheNamesWeightedSumInSevenDigits) {
  struct Case {
    std::string name;
    uint32_t n;
    std::string key;
  } cases[] = {
      {"AB", 0, std::string("0000042\0", 8)},
      {"XB", 1, std::string("0000043\0", 8)},
      {"A", 0, std::string("0000000\0", 8)},
      {"ABC", 0, std::string("00000C8\0", 8)},  // 1 x 66 + 2 x 67
      {"\x01" + std::string(15, '\xFF'), 0, std::string("FFFFF88\0", 8)},
      {"\x01" + std::string(15, '\xFF'), 200, std::string("0000050\0", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(appstor::user_action_key(c.name.c_str(), c.n), c.key);
  }
}

TEST(UserActionModule, IsAPlainNameWithACIdentifier) {
  struct Case {
    const char* module;
    const char* entry;
    bool ok;
  } cases[] = {
      {"TESTACT", "Act_One", true}, {"MOD_1", "_x9", true},    {"../x", "Act", false},
      {"a/b", "Act", false},        {"NINECHARS", "A", false}, {"", "Act", false},
      {"MOD", "", false},           {"MOD", "1abc", false},    {"MOD", "a-b", false},
      {"MOD.DLL", "Act", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(appstor::plain_action_module(c.module, c.entry), c.ok) << c.module << " " << c.entry;
}

TEST_F(Actions, UserDefinitionsAreStoredAsExecutorsReadThem) {
  ASSERT_EQ(h.send(0, VAD_RQ_QUERY_UAD_INFO).rc(), 0);
  lock_user("AB");
  lock_user("XB");
  ASSERT_EQ(create_user("AB", full_uad("", "TESTACT", "Act_One")), 0);
  ASSERT_EQ(create_user("XB", full_uad("CUSTOM", "TESTACT", "Act_Two")), 0);
  EXPECT_EQ(create_user("AB", full_uad("", "TESTACT", "Act_One")), VAD_RC_EXISTS);
  const std::vector<ACTREC> all = records(kUser);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(bytes(all[0]),
            bytes(expected("AB", "USER", std::string("0000042\0", 8), "TESTACT", "Act_One")));
  EXPECT_EQ(bytes(all[1]),
            bytes(expected("XB", "CUSTOM", std::string("0000043\0", 8), "TESTACT", "Act_Two")))
      << "an equal sum takes the next key";
  EXPECT_GE(all[0].stamp[5], 2024);

  const vadreq::Reply q = h.send(1, VAD_RQ_QUERY_UAD_PROPS, action_name("AB") + raw(int32_t{0}));
  ASSERT_EQ(q.rc(), 0);
  ASSERT_EQ(q.data.size(), 548u);
  VADUADProperties want = full_uad("USER", "TESTACT", "Act_One");
  EXPECT_EQ(q.data.substr(16), raw(want));
  EXPECT_EQ(q.data.substr(4, 12), std::string(reinterpret_cast<const char*>(all[0].stamp), 12));

  const vadreq::Reply list = h.send(1, VAD_RQ_QUERY_UAD_INFO);
  ASSERT_EQ(list.rc(), 0);
  EXPECT_EQ(list.names(VAD_UAD_NAME_W), (std::vector<std::string>{"AB", "XB"}));
  EXPECT_EQ(list.at<int32_t>(offsetof(VADRpNames, total)), 2);
}

TEST_F(Actions, ASetKeepsTheKeyAndRenewsTheTimeStamp) {
  ASSERT_EQ(h.send(0, VAD_RQ_QUERY_UAD_INFO).rc(), 0);
  lock_user("MENU");
  ASSERT_EQ(create_user("MENU", full_uad("", "TESTACT", "Act_One")), 0);
  ACTREC old = records(kUser).at(0);
  const int16_t stamp[6] = {1, 2, 3, 4, 5, 2001};
  std::memcpy(old.stamp, stamp, sizeof stamp);
  ASSERT_EQ(PutRecDA(db_, kUser, old.key, 8, DBIFC_PUT_REPLACE, sizeof old, &old), 0);

  ASSERT_EQ(
      rc(0, VAD_RQ_SET_UAD_PROPS, action_name("MENU") + raw(full_uad("X", "OTHER", "Act_Two"))), 0);
  const std::vector<ACTREC> all = records(kUser);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::string(all[0].key, 8), std::string(old.key, 8));
  EXPECT_STREQ(all[0].module, "OTHER");
  EXPECT_STREQ(all[0].type, "X");
  EXPECT_GE(all[0].stamp[5], 2024);
  EXPECT_EQ(rc(0, VAD_RQ_SET_UAD_PROPS, action_name("NONE") + raw(full_uad("", "M", "E"))),
            VAD_RC_NEED_EXCLUSIVE);
}

TEST_F(Actions, UserCopiesAndDeletes) {
  ASSERT_EQ(h.send(0, VAD_RQ_QUERY_UAD_INFO).rc(), 0);
  lock_user("SRC");
  lock_user("DST");
  ASSERT_EQ(create_user("SRC", full_uad("", "TESTACT", "Act_One")), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_UAD, action_name("MISSING") + action_name("DST")),
            VAD_RC_NEED_EXCLUSIVE);
  lock_user("MISSING");
  EXPECT_EQ(rc(0, VAD_RQ_COPY_UAD, action_name("MISSING") + action_name("DST")),
            DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_UAD, action_name("SRC") + action_name("SRC")), VAD_RC_EXISTS);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_UAD, action_name("SRC") + action_name("DST")), 0);
  std::vector<ACTREC> all = records(kUser);
  ASSERT_EQ(all.size(), 2u);
  const ACTREC& copy = std::string(all[0].name) == "DST" ? all[0] : all[1];
  EXPECT_EQ(std::string(copy.key, 8), appstor::user_action_key("DST", 0));
  EXPECT_STREQ(copy.entry, "Act_One");

  EXPECT_EQ(rc(1, VAD_RQ_DELETE_UAD, action_name("SRC")), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_UAD, action_name("SRC")), 0);
  EXPECT_EQ(records(kUser).size(), 1u);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_UAD_PROPS, action_name("SRC") + raw(int32_t{2})), VAD_RC_NOT_FOUND)
      << "the delete gave the lock back";
}

TEST_F(Actions, UserDefinitionsNameOnlyPlainModules) {
  ASSERT_EQ(h.send(0, VAD_RQ_QUERY_UAD_INFO).rc(), 0);
  lock_user("BAD");
  for (const auto& [module, entry] :
       std::vector<std::pair<std::string, std::string>>{{"../x", "Act"},
                                                        {"..\\x", "Act"},
                                                        {"/lib/x", "Act"},
                                                        {"MOD-1", "Act"},
                                                        {"MOD", "a;b"}}) {
    SCOPED_TRACE(module + " " + entry);
    EXPECT_EQ(create_user("BAD", full_uad("", module, entry)), VAD_RC_MALFORMED);
  }
  EXPECT_TRUE(records(kUser).empty());
}

TEST_F(Actions, QueryingAMissingUserDatabaseCreatesIt) {
  ASSERT_FALSE(std::filesystem::exists(apptest::data_file(kUser)));
  const vadreq::Reply r = h.send(1, VAD_RQ_QUERY_UAD_INFO);
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 0);
  EXPECT_EQ(r.data.size(), 12u);
  uint8_t stats[DBIFC_STATS_SIZE];
  ASSERT_EQ(GetStats(db_, kUser, stats), 0);
  int16_t key = 0, rec = 0;
  std::memcpy(&key, stats + DBIFC_ST_KEY_LEN, 2);
  std::memcpy(&rec, stats + DBIFC_ST_RECORD_LEN, 2);
  EXPECT_EQ(key, 8);
  EXPECT_EQ(rec, 642);
}

// A definition cannot be made while its database is missing, so the lock
// of the query that found no database is given back.
TEST_F(Actions, AMissingActionDatabaseKeepsNoLock) {
  struct Case {
    int16_t query;
    std::string rq;
    const char* db;
    std::string member;
  } cases[] = {
      {VAD_RQ_QUERY_UAD_PROPS, action_name("ACT") + raw(int32_t{2}), kUser, "ACT"},
      {VAD_RQ_QUERY_SAD_PROPS, sad_key("/08") + raw(int32_t{2}), kSystem, "/08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    ASSERT_FALSE(std::filesystem::exists(apptest::data_file(c.db)));
    EXPECT_EQ(rc(0, c.query, c.rq), VAD_RC_NO_DB);
    EXPECT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release(c.db, c.member)), VAD_RC_NOT_HELD);
    EXPECT_EQ(rc(1, c.query, c.rq), VAD_RC_NO_DB);
  }
}

TEST_F(Actions, SystemDefinitionsCallTheSystemModule) {
  ASSERT_EQ(h.send(0, VAD_RQ_QUERY_SAD_INFO).rc(), 0);
  lock_system("/08");
  lock_system("/09");
  VADSADProperties p = assetreq::sad_props("PlayPrompt", "PlayIt");
  const VADUADProperties full = full_uad("", "", "");
  std::memcpy(p.parms, full.parms, sizeof p.parms);
  std::memcpy(p.retcode, full.retcode, sizeof p.retcode);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_SAD_PROPS, sad_key("/08") + raw(p)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_SAD_PROPS, sad_key("/08") + raw(p)), VAD_RC_EXISTS);
  std::vector<ACTREC> all = records(kSystem);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(bytes(all[0]), bytes(expected("PlayPrompt", "SYSTEM", "/08     ", "VERBS", "PlayIt")));

  const vadreq::Reply q = h.send(1, VAD_RQ_QUERY_SAD_PROPS, sad_key("/08") + raw(int32_t{0}));
  ASSERT_EQ(q.rc(), 0);
  ASSERT_EQ(q.data.size(), 549u);
  EXPECT_EQ(q.data.substr(16), raw(p));

  EXPECT_EQ(rc(0, VAD_RQ_COPY_SAD, sad_key("/07") + sad_key("/09")), VAD_RC_NEED_EXCLUSIVE);
  lock_system("/07");
  EXPECT_EQ(rc(0, VAD_RQ_COPY_SAD, sad_key("/07") + sad_key("/09")), DBIFC_RC_NOT_FOUND);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_SAD, sad_key("/08") + sad_key("/09")), 0);
  all = records(kSystem);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::string(all[1].key, 8), "/09     ");
  EXPECT_STREQ(all[1].name, "PlayPrompt");
  const vadreq::Reply list = h.send(1, VAD_RQ_QUERY_SAD_INFO);
  EXPECT_EQ(list.names(VAD_FILE_LEN), (std::vector<std::string>{"/08", "/09"}));

  vadreq::text(p.function, "Changed");
  ASSERT_EQ(rc(0, VAD_RQ_SET_SAD_PROPS, sad_key("/09") + raw(p)), 0);
  EXPECT_STREQ(records(kSystem).at(1).entry, "Changed");
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_SAD, sad_key("/09")), 0);
  EXPECT_EQ(records(kSystem).size(), 1u);
  EXPECT_EQ(rc(0, VAD_RQ_SET_SAD_PROPS, sad_key("/09") + raw(p)), VAD_RC_NEED_EXCLUSIVE);
}

TEST_F(Actions, ADSIDatabasesAreKeptWhole) {
  const VADDbKey k = vadreq::db("APPL", "EN"), copy = vadreq::db("COPY", "EN");
  vstest::write_file(apptest::data_file("OLD_EN.ads"), "x");
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_ADSIDB, raw(vadreq::db("OLD", "EN"))), VAD_RC_DB_EXISTS)
      << "an existing file answers before the lock";
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_ADSIDB, raw(k)), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_ADSIDB_PROPS, vadreq::with_i32(k, 2)), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_ADSIDB, raw(k)), 0);
  const vadreq::Reply p = h.send(0, VAD_RQ_QUERY_ADSIDB_PROPS, vadreq::with_i32(k, 0));
  ASSERT_EQ(p.rc(), 0);
  EXPECT_EQ(p.at<int32_t>(offsetof(VADRpDB, keyLen)), 19);
  EXPECT_EQ(p.at<int32_t>(offsetof(VADRpDB, recLen)), 4096);

  ASSERT_EQ(rc(0, VAD_RQ_QUERY_ADSIDB_PROPS, vadreq::with_i32(copy, 2)), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_ADSIDB, vadreq::db_copy(k, copy, 0)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_ADSIDB, vadreq::db_copy(k, copy, 0)), VAD_RC_DB_EXISTS);
  EXPECT_TRUE(std::filesystem::exists(apptest::data_file("COPY_EN.ads")));
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_ADSIDB, raw(copy)), 0);
  EXPECT_FALSE(std::filesystem::exists(apptest::data_file("COPY_EN.ads")));
  EXPECT_EQ(rc(0, VAD_RQ_DELETE_ADSIDB, raw(copy)), VAD_RC_NEED_EXCLUSIVE);
}

}  // namespace actions_test
}  // namespace
