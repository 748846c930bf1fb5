// User databases through the plug-in: the listing's filter, creates and
// copies, the record key search with its neighbours, and records read,
// added and rewritten under their locks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assetreq.h"
#include "casedir.h"
#include "harness.h"
#include "testenv.h"

namespace {
namespace userdb_test {

using apptest::Harness;
using assetreq::db_name;
using vadreq::raw;

std::string create_rq(const std::string& db, int32_t key_len, int32_t rec_len) {
  return db_name(db) + raw(key_len) + raw(rec_len);
}

class UserDb : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::install();
    ASSERT_TRUE(h.up());
  }
  int32_t rc(int client, int16_t code, const std::string& data) {
    return h.send(client, code, data).rc();
  }
  // A database made under client 0's lock, which it gives back.
  void make(const std::string& db, int32_t key_len = 10, int32_t rec_len = 100) {
    ASSERT_EQ(rc(0, VAD_RQ_QUERY_DB_PROPS, db_name(db) + raw(int32_t{2})), VAD_RC_NO_DB);
    ASSERT_EQ(rc(0, VAD_RQ_CREATE_DB, create_rq(db, key_len, rec_len)), 0);
    ASSERT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release(db)), 0);
  }
  // A record added under client 0's record lock, which it gives back.
  void add(const std::string& db, const std::string& key, const std::string& data) {
    const std::string lock =
        db_name(db) + assetreq::db_key(key) + raw(int32_t{0}) + raw(int32_t{2});
    ASSERT_EQ(rc(0, VAD_RQ_QUERY_DBREC_PROPS, lock), VAD_RC_NOT_FOUND);
    ASSERT_EQ(rc(0, VAD_RQ_CREATE_DBREC_PROPS, assetreq::db_record(db, key, data)), 0);
    ASSERT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release(db, key)), 0);
  }
  vadreq::Reply read(int client, const std::string& db, const std::string& key, int32_t largest,
                     int32_t access) {
    return h.send(client, VAD_RQ_QUERY_DBREC_PROPS,
                  db_name(db) + assetreq::db_key(key) + raw(largest) + raw(access));
  }
  vstest::CaseDir dir_;  // its own installation and databases
  Harness h;
};

TEST_F(UserDb, TheListingHoldsOnlyUserDatabases) {
  for (const char* f : {"CUSTOMER.DAT", "MENU", "PAY_EN.SEG", "PAY_EN.vlm", "A.TXS", "A.ADS",
                        "USERACT.TBE", "USERACT.UAI", "PAY.ST", "PAY.st", "$javaivr.map", ".hidden",
                        "LONGFILENAME.DAT", "TWO.DOTS.X"})
    vstest::write_file(apptest::data_file(f), "x");
  std::filesystem::create_directories(apptest::data_file("SUBDIR"));
  vadreq::Reply r = h.send(0, VAD_RQ_QUERY_DB_INFO, raw(VADRqStart{0}));
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.names(VAD_DB_NAME_W), (std::vector<std::string>{"CUSTOMER.DAT", "MENU"}));
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 2);
  EXPECT_EQ(r.data.size(), 12u + 2 * 13);
  r = h.send(0, VAD_RQ_QUERY_DB_INFO, raw(VADRqStart{1}));
  EXPECT_EQ(r.names(VAD_DB_NAME_W), std::vector<std::string>{"MENU"});
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 2);
}

TEST_F(UserDb, KeySearchesReturnTheRangeAndItsNeighbours) {
  make("KEYS.DAT");
  for (const char* k : {"K1", "K2", "K3", "K4"}) add("KEYS.DAT", k, std::string("data of ") + k);
  struct Case {
    const char* key;
    int32_t op, wanted;
    std::vector<std::string> keys;
    int32_t before, after;
  } cases[] = {
      {"K2", VAD_OP_GE, 2, {"K2", "K3"}, 1, 1}, {"K3", VAD_OP_LE, 3, {"K3", "K2", "K1"}, 0, 1},
      {"K2", VAD_OP_GT, 5, {"K3", "K4"}, 1, 0}, {"K2", VAD_OP_LT, 5, {"K1"}, 0, 1},
      {"K2", VAD_OP_EQ, 5, {"K2"}, 1, 1},       {"K25", VAD_OP_EQ, 1, {}, 1, 1},
      {"K0", VAD_OP_EQ, 1, {}, 0, 1},           {"K9", VAD_OP_GE, 3, {}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " op " + std::to_string(c.op));
    const vadreq::Reply r =
        h.send(1, VAD_RQ_QUERY_DBREC_INFO, assetreq::db_keys("KEYS.DAT", c.key, c.op, c.wanted));
    ASSERT_EQ(r.rc(), 0);
    const auto n = static_cast<int32_t>(c.keys.size());
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpKeys, max)), n);
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpKeys, count)), n);
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpKeys, before)), c.before);
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpKeys, after)), c.after);
    std::vector<std::string> got;
    for (int32_t i = 0; i < r.at<int32_t>(offsetof(VADRpKeys, count)); ++i)
      got.emplace_back(r.data.c_str() + sizeof(VADRpKeys) + static_cast<std::size_t>(i) * 50);
    EXPECT_EQ(got, c.keys);
    EXPECT_EQ(r.data.size(), sizeof(VADRpKeys) + c.keys.size() * 50);
  }
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_DBREC_INFO, assetreq::db_keys("KEYS.DAT", "K1", 5, 1)),
            VAD_RC_MALFORMED);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_DBREC_INFO, assetreq::db_keys("NONE.DAT", "K1", 0, 1)),
            VAD_RC_NO_DB);
}

TEST_F(UserDb, RecordsAreWrittenUnderTheirLocks) {
  make("CUST.DAT", 10, 50);
  add("CUST.DAT", "ALICE", "first record");
  vadreq::Reply r = read(1, "CUST.DAT", "ALICE", 100, 0);
  ASSERT_EQ(r.rc(), 0);
  EXPECT_STREQ(r.data.c_str() + offsetof(VADRpRecord, key), "ALICE");
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpRecord, n)), 12);
  EXPECT_EQ(r.data.substr(sizeof(VADRpRecord), 12), "first record");
  EXPECT_EQ(r.data.size(), sizeof(VADRpRecord) + 13);
  r = read(1, "CUST.DAT", "ALICE", 5, 0);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpRecord, n)), 5) << "at most the length wanted";

  const std::string set = assetreq::db_record("CUST.DAT", "ALICE", "second");
  EXPECT_EQ(rc(0, VAD_RQ_SET_DBREC_PROPS, set), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(read(0, "CUST.DAT", "ALICE", 0, 2).rc(), 0);
  EXPECT_EQ(rc(1, VAD_RQ_SET_DBREC_PROPS, set), VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(rc(0, VAD_RQ_SET_DBREC_PROPS, set), 0);
  EXPECT_EQ(read(1, "CUST.DAT", "ALICE", 100, 0).data.substr(sizeof(VADRpRecord), 6), "second");
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_DBREC_PROPS, set), VAD_RC_EXISTS);

  // A missing record: 444 with the lock kept, so the create that follows works.
  EXPECT_EQ(read(0, "CUST.DAT", "BOB", 100, 2).rc(), VAD_RC_NOT_FOUND);
  EXPECT_EQ(rc(0, VAD_RQ_SET_DBREC_PROPS, assetreq::db_record("CUST.DAT", "BOB", "b")),
            VAD_RC_NOT_FOUND);
  EXPECT_EQ(read(1, "CUST.DAT", "BOB", 100, 2).rc(), VAD_RC_LOCKED);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_DBREC_PROPS, assetreq::db_record("CUST.DAT", "BOB", "b")), 0);

  struct Case {
    const char* what;
    std::string data;
    int32_t rc;
  } hostile[] = {
      {"a length above what arrived", assetreq::db_record("CUST.DAT", "BOB", "abc", 10),
       VAD_RC_TOO_MUCH},
      {"a length beyond any record", assetreq::db_record("CUST.DAT", "BOB", "abc", 16001),
       VAD_RC_TOO_MUCH},
      {"a path in the name", assetreq::db_record("..\\x", "BOB", "abc"), VAD_RC_MALFORMED},
      {"a wildcard in the name", assetreq::db_record("C*.DAT", "BOB", "abc"), VAD_RC_MALFORMED},
      {"no key", assetreq::db_record("CUST.DAT", "", "abc"), VAD_RC_MALFORMED},
  };
  for (const Case& c : hostile) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rc(0, VAD_RQ_SET_DBREC_PROPS, c.data), c.rc);
    EXPECT_EQ(read(1, "CUST.DAT", "BOB", 100, 0).data.substr(sizeof(VADRpRecord)),
              "b" + std::string(1, '\0'));
  }
}

TEST_F(UserDb, DatabasesAreCreatedCopiedAndDeletedOnce) {
  make("ORDERS.DAT");
  add("ORDERS.DAT", "N1", "order one");
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_DB_PROPS, db_name("ORDERS.DAT") + raw(int32_t{2})), 0);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_DB, create_rq("ORDERS.DAT", 10, 100)), VAD_RC_DB_EXISTS);
  const vadreq::Reply p = h.send(1, VAD_RQ_QUERY_DB_PROPS, db_name("ORDERS.DAT") + raw(int32_t{0}));
  ASSERT_EQ(p.rc(), 0);
  EXPECT_EQ(p.at<int32_t>(offsetof(VADRpDB, recLen)), 100);
  EXPECT_EQ(p.at<int32_t>(offsetof(VADRpDB, keyLen)), 10);
  EXPECT_EQ(p.at<int32_t>(offsetof(VADRpDB, numRecs)), 1);

  EXPECT_EQ(rc(0, VAD_RQ_COPY_DB, db_name("ORDERS.DAT") + db_name("BACKUP.DAT")),
            VAD_RC_TARGET_LOCK);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_DB_PROPS, db_name("BACKUP.DAT") + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_DB, db_name("ORDERS.DAT") + db_name("BACKUP.DAT")), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_DB, db_name("ORDERS.DAT") + db_name("BACKUP.DAT")), VAD_RC_DB_EXISTS);
  EXPECT_EQ(read(1, "BACKUP.DAT", "N1", 100, 0).data.substr(sizeof(VADRpRecord), 9), "order one");

  struct Case {
    const char* what;
    std::string data;
    int32_t rc;
  } refused[] = {
      {"a path", create_rq("..\\x", 10, 10), VAD_RC_MALFORMED},
      {"a long name", create_rq("LONGFILENAME.DAT", 10, 10), VAD_RC_MALFORMED},
      {"key length 0", create_rq("NEW.DAT", 0, 10), VAD_RC_MALFORMED},
      {"key length 50", create_rq("NEW.DAT", 50, 10), VAD_RC_MALFORMED},
      {"record length 16,001", create_rq("NEW.DAT", 10, 16001), VAD_RC_MALFORMED},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rc(0, VAD_RQ_CREATE_DB, c.data), c.rc);
  }
  EXPECT_FALSE(std::filesystem::exists(apptest::data_file("NEW.DAT")));

  EXPECT_EQ(rc(1, VAD_RQ_DELETE_DB, db_name("BACKUP.DAT")), VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(rc(0, VAD_RQ_DELETE_DB, db_name("BACKUP.DAT")), 0);
  EXPECT_FALSE(std::filesystem::exists(apptest::data_file("BACKUP.DAT")));
  EXPECT_EQ(rc(0, VAD_RQ_DELETE_DB, db_name("BACKUP.DAT")), VAD_RC_NEED_EXCLUSIVE)
      << "the delete gave the lock back";
}

}  // namespace userdb_test
}  // namespace
