// The server frame: the settings init reads and refuses, the dispatcher's
// answer to codes it does not know, the request validator, and the
// operation pattern of locks around creates, queries and deletes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "harness.h"
#include "server.h"
#include "sysk_guard.h"
#include "sysk_sem.h"
#include "testenv.h"

namespace {
namespace frame_test {

using apptest::Harness;
using vadreq::with_i32;

const VADDbKey kDb = vadreq::db("APPL", "EN");
const VADObjKey kSeg = vadreq::obj("APPL", "EN", "HELLO");

TEST(AppstorInit, ReadsTheDataDirectoryAndScreenLanguage) {
  const std::string long_dir(60, 'd'), too_long(260, 'x'), cut_by_getgparm(100, 'y');
  struct Case {
    const char* lang;
    std::string db_path;
    int32_t rc;
    char want_lang;
    std::string want_dir;
  } cases[] = {
      {nullptr, "DATA", 0, 'e', "DATA\\"},
      {"", "DATA\\", 0, 'e', "DATA\\"},
      {"E", "/srv/voice/", 0, 'E', "/srv/voice/"},
      {"f", "", 0, 'f', ""},
      {nullptr, long_dir, 0, 'e', long_dir + "\\"},
      {nullptr, too_long, appstor::kMsgDbPathTooLong, 0, ""},
      {nullptr, cut_by_getgparm, appstor::kMsgDbPathTooLong, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db_path);
    apptest::install(c.db_path.c_str(), c.lang);
    appstor::Config cfg;
    int32_t length = 0;
    ASSERT_EQ(appstor::read_config(cfg, &length), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(length, static_cast<int32_t>(c.db_path.size()));
      continue;
    }
    EXPECT_EQ(cfg.screen_lang, c.want_lang);
    EXPECT_EQ(cfg.data_dir, c.want_dir);
    EXPECT_EQ(cfg.user_actions, std::string("USERACT.TB") + c.want_lang);
    EXPECT_EQ(cfg.system_actions, std::string("SYSACT.TB") + c.want_lang);
  }
}

TEST(AppstorInit, FailsWithoutItsSettingsOrItsMutex) {
  {
    apptest::install(std::string(260, 'x').c_str());
    Harness h;
    testing::internal::CaptureStdout();
    EXPECT_NE(h.init(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("db_path"), std::string::npos);
  }
  apptest::install();
  vstest::MutexGuard taken;
  ASSERT_EQ(cs_mutexsem_create(taken.out(), appstor::kLockMutex, 0, CS_MUTEX_FREE), CS_RC_OK);
  Harness h;
  testing::internal::CaptureStdout();
  EXPECT_EQ(h.init(), CS_RC_ALREADY_EXISTS);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("VS_AD_LOCK_TABLE"), std::string::npos);
}

TEST(AppstorInit, RemovesTheOldLockDump) {
  apptest::install();
  vstest::write_file("vadlock.out", "old");
  Harness h;
  ASSERT_TRUE(h.up());
  EXPECT_FALSE(std::filesystem::exists("vadlock.out"));
}

TEST(AppstorDispatch, UnknownCodesAnswer864AndTouchNothing) {
  apptest::install();
  Harness h;
  ASSERT_TRUE(h.up());
  for (int16_t code : {1063, 0, 1110, 1000, -132, 32767}) {
    SCOPED_TRACE(code);
    const std::string data = vadreq::raw(kSeg);
    const vadreq::Reply r = h.send(0, code, data, 100);
    EXPECT_EQ(r.func, 864);
    EXPECT_TRUE(r.data.empty());
    const std::vector<uint8_t>& rec = h.record();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data()), 8), "APPSTOR ");
    const auto* hdr = reinterpret_cast<const GS_HDR*>(rec.data());
    EXPECT_EQ(hdr->usDataLen, data.size());
    EXPECT_EQ(std::memcmp(rec.data() + GS_HDR_SIZE, data.data(), data.size()), 0);
  }
}

TEST(AppstorDispatch, MalformedRequestsAreRefusedBeforeAnythingIsTouched) {
  apptest::install();
  Harness h;
  ASSERT_TRUE(h.up());
  ASSERT_EQ(h.send(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)).rc(), VAD_RC_NO_DB);

  VADDbKey open_appl = kDb;
  std::memset(open_appl.appl, 'A', sizeof open_appl.appl);
  VADObjKey ctl = kSeg;
  ctl.name[2] = '\x01';
  const VADSEGProperties p = vadreq::seg_props("x");
  struct Case {
    const char* what;
    int16_t code;
    std::string data;
    int32_t rc;
  } cases[] = {
      {"short request", VAD_RQ_CREATE_SEGDB, vadreq::raw(kDb).substr(0, 8), 490},
      {"application without NUL", VAD_RQ_CREATE_SEGDB, vadreq::raw(open_appl), 490},
      {"empty application", VAD_RQ_CREATE_SEGDB, vadreq::raw(vadreq::db("", "EN")), 490},
      {"separator in application", VAD_RQ_CREATE_SEGDB, vadreq::raw(vadreq::db("A/B", "EN")), 490},
      {"backslash in language", VAD_RQ_CREATE_SEGDB, vadreq::raw(vadreq::db("APPL", "\\X")), 490},
      {"dots in application", VAD_RQ_CREATE_SEGDB, vadreq::raw(vadreq::db("..", "EN")), 490},
      {"colon in language", VAD_RQ_CREATE_SEGDB, vadreq::raw(vadreq::db("APPL", "C:")), 490},
      {"control character in a name", VAD_RQ_DELETE_SEG, vadreq::raw(ctl), 490},
      {"negative list start", VAD_RQ_QUERY_SEG_INFO, with_i32(kDb, -1), 490},
      {"negative record index", VAD_RQ_QUERY_SEG_REC, with_i32(kSeg, -1), 490},
      {"copy option 2", VAD_RQ_COPY_SEG, vadreq::obj_copy(kSeg, kSeg, 2), 490},
      {"release entry without NUL", VAD_RQ_RELEASE_ACCESS,
       std::string(VAD_ENTRY_LEN, 'E') + std::string(VAD_MEMBER_LEN, '\0'), 490},
      {"piece of 12,289 bytes", VAD_RQ_SET_SEG_REC,
       vadreq::piece(kSeg, p, 0, std::string(12289, 'a')), 456},
      {"piece past record 999", VAD_RQ_SET_SEG_REC,
       vadreq::piece(kSeg, p, 998, std::string(12288, 'a')), 456},
      {"piece longer than what arrived", VAD_RQ_SET_SEG_REC,
       vadreq::piece(kSeg, p, 0, std::string(100, 'a')).substr(0, 2050 + 50), 456},
      {"negative first record", VAD_RQ_SET_SEG_REC, vadreq::piece(kSeg, p, -3, "abc"), 490},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vadreq::Reply r = h.send(0, c.code, c.data);
    EXPECT_EQ(r.func, 0);
    EXPECT_EQ(r.rc(), c.rc);
    EXPECT_EQ(r.data.size(), 4u);
  }
  // The lock taken first is still there and nothing was created.
  EXPECT_TRUE(std::filesystem::is_empty("DATA"));
  EXPECT_EQ(h.send(0, VAD_RQ_CREATE_SEGDB, vadreq::raw(kDb)).rc(), 0);
}

class AppstorPattern : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::install();
    ASSERT_TRUE(h.up());
  }
  int32_t rc(int client, int16_t code, const std::string& data) {
    return h.send(client, code, data).rc();
  }
  // The segment database, made as a client makes it.
  void make_db() {
    ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)), VAD_RC_NO_DB);
    ASSERT_EQ(rc(0, VAD_RQ_CREATE_SEGDB, vadreq::raw(kDb)), 0);
    ASSERT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg")), 0);
  }
  Harness h;
};

TEST_F(AppstorPattern, WritesNeedTheExclusiveLockThatAQueryRegisters) {
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_SEGDB, vadreq::raw(kDb)), VAD_RC_NEED_EXCLUSIVE);
  EXPECT_FALSE(std::filesystem::exists(apptest::data_file("APPL_EN.seg")));
  EXPECT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)), VAD_RC_NO_DB);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_SEGDB, vadreq::raw(kDb)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_SEGDB, vadreq::raw(kDb)), VAD_RC_DB_EXISTS);
  EXPECT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg")), 0);

  const std::string props = vadreq::seg_props_rq(kSeg, vadreq::seg_props("greeting"));
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_SEG_PROPS, props), VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(rc(0, VAD_RQ_QUERY_SEG_PROPS, with_i32(kSeg, 2)), VAD_RC_NOT_FOUND);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(kSeg, 2)), VAD_RC_LOCKED);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(kSeg, 1)), VAD_RC_LOCKED);
  EXPECT_EQ(rc(1, VAD_RQ_CREATE_SEG_PROPS, props), VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_SEG_PROPS, props), 0);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_SEG_PROPS, props), VAD_RC_EXISTS);
  // A query without a lock reads what the create wrote.
  const vadreq::Reply q = h.send(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(kSeg, 0));
  ASSERT_EQ(q.rc(), 0);
  ASSERT_EQ(q.data.size(), sizeof(VADRpSEG));
  EXPECT_STREQ(q.data.c_str() + offsetof(VADRpSEG, props), "greeting");

  // A delete gives the lock back: the next write needs it again.
  EXPECT_EQ(rc(0, VAD_RQ_DELETE_SEG, vadreq::raw(kSeg)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_SEG_PROPS, props), VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg", "HELLO")), VAD_RC_NOT_HELD);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(kSeg, 2)), VAD_RC_NOT_FOUND);
}

TEST_F(AppstorPattern, AQueryThatFindsTheDatabaseUnavailableGivesTheLockBackOnce) {
  // Two exclusive locks on the missing database, then a file that is no
  // database in its place.
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)), VAD_RC_NO_DB);
  vstest::write_file(apptest::data_file("APPL_EN.seg"), std::string(4096, 'x'));
  EXPECT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 0)), VAD_RC_DB_UNAVAILABLE);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 1)), VAD_RC_LOCKED) << "one lock left";
  EXPECT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 0)), VAD_RC_DB_UNAVAILABLE);
  EXPECT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg")), VAD_RC_NOT_HELD);
  // Its own reader lock goes the same way.
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 1)), VAD_RC_DB_UNAVAILABLE);
  EXPECT_EQ(rc(1, VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg")), VAD_RC_NOT_HELD);
}

TEST_F(AppstorPattern, AnEndedClientLosesItsLocks) {
  make_db();
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEG_PROPS, with_i32(kSeg, 2)), VAD_RC_NOT_FOUND);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 1)), 0);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(kSeg, 2)), VAD_RC_LOCKED);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)), VAD_RC_LOCKED);
  const vadreq::Reply r = h.unbind(0);
  EXPECT_EQ(r.func, 0);
  EXPECT_EQ(r.rc(), 0);
  EXPECT_EQ(r.data.size(), 4u);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(kSeg, 2)), VAD_RC_NOT_FOUND);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)), 0);
}

}  // namespace frame_test
}  // namespace
