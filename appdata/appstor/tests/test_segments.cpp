// Voice segment databases through the plug-in: recordings stored in
// records and read back in pages, the listing, copies, the header as it
// is stored, hostile pieces, and the database requests.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "casedir.h"
#include "dbifc.h"
#include "harness.h"
#include "testenv.h"

namespace {
namespace segments_test {

using apptest::Harness;
using vadreq::with_i32;

const VADDbKey kDb = vadreq::db("APPL", "EN");
constexpr const char* kFile = "APPL_EN.seg";

std::string pattern(std::size_t n, int seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
  return s;
}

// A header as DBIFC keeps it.
struct Stored {
  int16_t rc = -1;
  std::array<uint8_t, 256> one{};
  std::array<uint8_t, 2080> two{};
  int32_t i32(const uint8_t* p, std::size_t at) const {
    int32_t v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
  }
};

class Segments : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::install();
    ASSERT_TRUE(h.up());
    ASSERT_EQ(OpnFPSDA(&db_, "TEST", 1, nullptr, nullptr), 0);
    make_db(0, kDb);
  }
  void TearDown() override { CloSesDA(db_); }

  int32_t rc(int client, int16_t code, const std::string& data) {
    return h.send(client, code, data).rc();
  }
  void make_db(int client, const VADDbKey& k) {
    ASSERT_EQ(rc(client, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(k, 2)), VAD_RC_NO_DB);
    ASSERT_EQ(rc(client, VAD_RQ_CREATE_SEGDB, vadreq::raw(k)), 0);
    ASSERT_EQ(rc(client, VAD_RQ_RELEASE_ACCESS,
                 vadreq::release(std::string(k.appl) + "_" + k.lang + ".seg")),
              0);
  }
  // A segment created under client 0's exclusive lock, which it keeps.
  void make_seg(const VADObjKey& k, const VADSEGProperties& p) {
    ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEG_PROPS, with_i32(k, 2)), VAD_RC_NOT_FOUND);
    ASSERT_EQ(rc(0, VAD_RQ_CREATE_SEG_PROPS, vadreq::seg_props_rq(k, p)), 0);
  }
  void upload(const VADObjKey& k, const VADSEGProperties& p, const std::string& recording) {
    for (const std::string& piece : vadreq::pieces(k, p, recording))
      ASSERT_EQ(rc(0, VAD_RQ_SET_SEG_REC, piece), 0);
  }
  // The recording read back page by page; the pages' next indexes too.
  std::string download(const VADObjKey& k, std::vector<int32_t>* nexts = nullptr) {
    std::string got;
    int32_t index = 0;
    for (int pages = 0; index != -1 && pages < 400; ++pages) {
      const vadreq::Reply r = h.send(1, VAD_RQ_QUERY_SEG_REC, with_i32(k, index));
      EXPECT_EQ(r.rc(), 0);
      if (r.rc() != 0) break;
      EXPECT_EQ(got.size(), static_cast<std::size_t>(index) * VAD_REC_SIZE);
      got += r.recording();
      index = r.at<int32_t>(offsetof(VADRpRec, next));
      if (nexts != nullptr) nexts->push_back(index);
    }
    return got;
  }
  Stored stored(const char* file, const std::string& name) {
    Stored s;
    std::string key = name;
    key.resize(19, ' ');
    s.rc = GetDBHdrDA(db_, file, key.c_str(), 84, 0, s.one.data(), 256, s.two.data(), 2080);
    return s;
  }
  // The lengths of a segment's records as DBIFC keeps them (up to the
  // first missing one).
  std::vector<int> records(const char* file, const std::string& name) {
    std::vector<int> out;
    for (int n = 0; n < 1000; ++n) {
      std::string key = name;
      key.resize(16, ' ');
      char d[4];
      std::snprintf(d, sizeof d, "%03d", n);
      key += d;
      std::vector<char> buf(4096);
      int16_t len = 0;
      if (GetRecDA(db_, file, "==", key.c_str(), 19, 0, 4096, &len, buf.data()) != 0) break;
      out.push_back(len);
    }
    return out;
  }

  vstest::CaseDir dir_;  // its own installation and databases
  Harness h;
  int16_t db_ = 0;
};

TEST_F(Segments, ARecordingIsStoredInRecordsWithItsPlayingTime) {
  struct Case {
    int32_t rate, size, time;
  } cases[] = {{8000, 4, 2500}, {6000, 4, 3333}, {8000, 8, 1250}, {6000, 8, 1666}};
  const std::string audio = pattern(10000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate * c.size);
    const VADObjKey k = vadreq::obj("APPL", "EN", "R" + std::to_string(c.rate * c.size));
    const VADSEGProperties p = vadreq::seg_props("ten thousand", c.rate, 1, c.size);
    make_seg(k, p);
    upload(k, p, audio);
    EXPECT_EQ(records(kFile, k.name), (std::vector<int>{4096, 4096, 1808}));
    const vadreq::Reply q = h.send(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(k, 0));
    ASSERT_EQ(q.rc(), 0);
    EXPECT_EQ(q.at<int32_t>(offsetof(VADRpSEG, length)), 10000);
    EXPECT_EQ(q.at<int32_t>(offsetof(VADRpSEG, props) + offsetof(VADSEGProperties, time)), c.time);
    EXPECT_EQ(download(k), audio);
  }
}

TEST_F(Segments, ARecordingIsReadBackInPagesOfWholeRecords) {
  const VADObjKey k = vadreq::obj("APPL", "EN", "LONG");
  const VADSEGProperties p = vadreq::seg_props("long", 8000, 1, 8);
  make_seg(k, p);
  // A first upload is emptied by the next one's first piece.
  upload(k, p, pattern(40000, 9));
  const std::string audio = pattern(30000);
  upload(k, p, audio);
  EXPECT_EQ(records(kFile, "LONG").size(), 8u);
  std::vector<int32_t> nexts;
  EXPECT_EQ(download(k, &nexts), audio);
  EXPECT_EQ(nexts, (std::vector<int32_t>{3, 6, -1}));
  for (int32_t beyond : {8, 50}) {
    const vadreq::Reply r = h.send(1, VAD_RQ_QUERY_SEG_REC, with_i32(k, beyond));
    ASSERT_EQ(r.rc(), 0);
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpRec, next)), -1);
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpRec, n)), 0);
  }
  // A reply room of two records gives pages of two.
  const vadreq::Reply small = h.send(1, VAD_RQ_QUERY_SEG_REC, with_i32(k, 0), 8300);
  ASSERT_EQ(small.rc(), 0);
  EXPECT_EQ(small.at<int32_t>(offsetof(VADRpRec, n)), 8192);
  EXPECT_EQ(small.at<int32_t>(offsetof(VADRpRec, next)), 2);
  EXPECT_EQ(h.send(1, VAD_RQ_QUERY_SEG_REC, with_i32(k, 0), 4000).rc(), VAD_RC_TOO_MUCH);

  // Without its audio the segment stays listed with its text.
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_SEG_REC, vadreq::raw(k)), 0);
  EXPECT_TRUE(records(kFile, "LONG").empty());
  EXPECT_EQ(h.send(1, VAD_RQ_QUERY_SEG_REC, with_i32(k, 0)).rc(), VAD_RC_NOT_FOUND);
  const vadreq::Reply q = h.send(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(k, 0));
  EXPECT_STREQ(q.data.c_str() + offsetof(VADRpSEG, props), "long");
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpSEG, length)), 0);
}

TEST_F(Segments, TheListingSkipsTemporarySegmentsAndStartsWhereAsked) {
  for (const char* name : {"WORLD", "TMP900001234-1", "HELLO"})
    make_seg(vadreq::obj("APPL", "EN", name), vadreq::seg_props(name));
  struct Case {
    int32_t start;
    std::vector<std::string> names;
  } cases[] = {{0, {"HELLO", "WORLD"}}, {1, {"WORLD"}}, {2, {}}, {7, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const vadreq::Reply r = h.send(1, VAD_RQ_QUERY_SEG_INFO, with_i32(kDb, c.start));
    ASSERT_EQ(r.rc(), 0);
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 2);
    EXPECT_EQ(r.names(VAD_MEMBER_NAME_W), c.names);
    EXPECT_EQ(r.data.size(), sizeof(VADRpNames) + c.names.size() * VAD_MEMBER_NAME_W);
  }
  EXPECT_EQ(h.send(1, VAD_RQ_QUERY_SEG_INFO, with_i32(vadreq::db("NONE", "EN"), 0)).rc(),
            VAD_RC_NO_DB);
}

TEST_F(Segments, ACopyReplacesOnlyWhenAskedAndTakesTheSourceHeaderWhole) {
  const VADObjKey src = vadreq::obj("APPL", "EN", "SRC"), dst = vadreq::obj("APPL", "EN", "DST");
  make_seg(src, vadreq::seg_props("source", 6000, 2, 4));
  upload(src, vadreq::seg_props("source", 6000, 2, 4), pattern(3000, 2));
  make_seg(dst, vadreq::seg_props("target"));
  upload(dst, vadreq::seg_props("target"), pattern(10000, 3));
  const Stored before = stored(kFile, "DST");

  EXPECT_EQ(rc(0, VAD_RQ_COPY_SEG, vadreq::obj_copy(src, dst, 0)), VAD_RC_EXISTS);
  EXPECT_EQ(stored(kFile, "DST").two, before.two);
  EXPECT_EQ(records(kFile, "DST").size(), 3u);
  EXPECT_EQ(rc(1, VAD_RQ_COPY_SEG, vadreq::obj_copy(src, dst, 1)), VAD_RC_NEED_EXCLUSIVE);

  EXPECT_EQ(rc(0, VAD_RQ_COPY_SEG, vadreq::obj_copy(src, dst, 1)), 0);
  EXPECT_EQ(records(kFile, "DST"), std::vector<int>{3000}) << "the target's old records go";
  const Stored s = stored(kFile, "SRC"), d = stored(kFile, "DST");
  EXPECT_EQ(d.one, s.one);
  EXPECT_EQ(d.two, s.two);
  EXPECT_EQ(download(dst), pattern(3000, 2));

  // A new target under client 0's lock; a target database that is missing.
  const VADObjKey fresh = vadreq::obj("APPL", "EN", "FRESH");
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEG_PROPS, with_i32(fresh, 2)), VAD_RC_NOT_FOUND);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_SEG, vadreq::obj_copy(src, fresh, 0)), 0);
  EXPECT_EQ(download(fresh), pattern(3000, 2));
  // A target whose database went while its lock stayed.
  const VADDbKey other = vadreq::db("OTHER", "FR");
  const VADObjKey elsewhere = vadreq::obj("OTHER", "FR", "SRC");
  make_db(0, other);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEG_PROPS, with_i32(elsewhere, 2)), VAD_RC_NOT_FOUND);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(other, 2)), 0);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_SEGDB, vadreq::raw(other)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_SEG, vadreq::obj_copy(src, elsewhere, 0)), DBIFC_RC_NO_FILE);
}

TEST_F(Segments, TheHeaderIsStoredInItsTwoParts) {
  const VADObjKey k = vadreq::obj("APPL", "EN", "GOLD");
  make_seg(k, vadreq::seg_props("golden header", 8000, 3, 4));
  Stored s = stored(kFile, "GOLD");
  ASSERT_EQ(s.rc, 0);
  std::array<uint8_t, 256> one{};
  one[8] = 1;                                           // voice segment
  one[16] = 0x20, one[17] = 0x08;                       // 2080
  std::memcpy(one.data() + 20, s.one.data() + 20, 24);  // the two times, checked below
  EXPECT_EQ(s.one, one);
  EXPECT_EQ(std::memcmp(s.one.data() + 20, s.one.data() + 32, 12), 0) << "created = modified";
  const VADDateTime t = [&] {
    VADDateTime v;
    std::memcpy(&v, s.one.data() + 32, sizeof v);
    return v;
  }();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);

  std::array<uint8_t, 2080> two{};
  auto put = [&](std::size_t at, int32_t v) { std::memcpy(two.data() + at, &v, 4); };
  put(0, 1), put(4, 1), put(8, 0), put(12, 4096), put(16, 0), put(60, 0);
  put(64, 3), put(68, 8000), put(72, 4);
  std::memcpy(two.data() + 76, "golden header", 13);
  EXPECT_EQ(s.two, two);

  upload(k, vadreq::seg_props("recorded", 8000, 3, 4), pattern(10000));
  s = stored(kFile, "GOLD");
  put(8, 10000), put(16, 3), put(60, 2500);
  std::memset(two.data() + 76, 0, 2004);
  std::memcpy(two.data() + 76, "recorded", 8);
  EXPECT_EQ(s.two, two);
  EXPECT_EQ(s.i32(s.one.data(), 8), 1);

  // A property set keeps the length and computes the time anew; a product
  // the server does not know gives time 0.
  ASSERT_EQ(rc(0, VAD_RQ_SET_SEG_PROPS,
               vadreq::seg_props_rq(k, vadreq::seg_props("sixteen bits", 8000, 3, 16))),
            0);
  s = stored(kFile, "GOLD");
  EXPECT_EQ(s.i32(s.two.data(), 8), 10000);
  EXPECT_EQ(s.i32(s.two.data(), 16), 3);
  EXPECT_EQ(s.i32(s.two.data(), 60), 0);
  EXPECT_EQ(s.i32(s.two.data(), 72), 16);
}

TEST_F(Segments, HostilePiecesAreRefusedAndWriteNothing) {
  const VADObjKey k = vadreq::obj("APPL", "EN", "SAFE");
  const VADSEGProperties p = vadreq::seg_props("safe", 8000, 1, 8);
  make_seg(k, p);
  upload(k, p, pattern(5000));
  const Stored before = stored(kFile, "SAFE");
  struct Case {
    const char* what;
    std::string data;
    int32_t rc;
  } cases[] = {
      {"12,289 bytes", vadreq::piece(k, p, 0, pattern(12289)), VAD_RC_TOO_MUCH},
      {"first record 998 with 3 records", vadreq::piece(k, p, 998, pattern(12288)),
       VAD_RC_TOO_MUCH},
      {"a length above what arrived", vadreq::piece(k, p, 0, pattern(8000)).substr(0, 2050 + 4000),
       VAD_RC_TOO_MUCH},
      {"a negative length", vadreq::piece(k, p, 0, "").substr(0, 2046) + vadreq::raw(int32_t{-5}),
       VAD_RC_MALFORMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rc(0, VAD_RQ_SET_SEG_REC, c.data), c.rc);
    const Stored after = stored(kFile, "SAFE");
    EXPECT_EQ(after.one, before.one);
    EXPECT_EQ(after.two, before.two);
    EXPECT_EQ(records(kFile, "SAFE"), (std::vector<int>{4096, 904}));
  }
  // The last records a segment holds: 997 to 999.
  EXPECT_EQ(rc(0, VAD_RQ_SET_SEG_REC, vadreq::piece(k, p, 997, pattern(12288))), 0);
  EXPECT_EQ(stored(kFile, "SAFE").i32(stored(kFile, "SAFE").two.data(), 16), 1000);
}

TEST_F(Segments, DatabasesAreCopiedDescribedAndDeleted) {
  const VADObjKey k = vadreq::obj("APPL", "EN", "HELLO");
  make_seg(k, vadreq::seg_props("hello"));
  upload(k, vadreq::seg_props("hello"), pattern(9000));
  ASSERT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release(kFile, "HELLO")), 0);

  const vadreq::Reply q = h.send(1, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 1));
  ASSERT_EQ(q.rc(), 0);
  ASSERT_EQ(q.data.size(), sizeof(VADRpDB));
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpDB, recLen)), 4096);
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpDB, keyLen)), 19);
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpDB, numRecs)), 3);
  EXPECT_EQ(q.at<int32_t>(offsetof(VADRpDB, fileSize)),
            static_cast<int32_t>(std::filesystem::file_size(apptest::data_file(kFile))));

  const VADDbKey copy = vadreq::db("COPY", "EN");
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)), VAD_RC_LOCKED) << "client 1 reads";
  ASSERT_EQ(rc(1, VAD_RQ_RELEASE_ACCESS, vadreq::release(kFile)), 0);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_SEGDB, vadreq::db_copy(kDb, copy, 0)), VAD_RC_TARGET_LOCK);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(copy, 2)), VAD_RC_NO_DB);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_SEGDB, vadreq::db_copy(kDb, copy, 0)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_SEGDB, vadreq::db_copy(kDb, copy, 0)), VAD_RC_DB_EXISTS);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_SEGDB, vadreq::db_copy(kDb, copy, 1)), 0);
  EXPECT_EQ(download(vadreq::obj("COPY", "EN", "HELLO")), pattern(9000));

  EXPECT_EQ(rc(1, VAD_RQ_DELETE_SEGDB, vadreq::raw(copy)), VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(rc(0, VAD_RQ_DELETE_SEGDB, vadreq::raw(copy)), 0);
  EXPECT_FALSE(std::filesystem::exists(apptest::data_file("COPY_EN.seg")));
  EXPECT_EQ(rc(0, VAD_RQ_DELETE_SEGDB, vadreq::raw(copy)), VAD_RC_NEED_EXCLUSIVE)
      << "the delete gave the lock back";
  EXPECT_EQ(h.send(1, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(copy, 0)).rc(), VAD_RC_NO_DB);
}

TEST_F(Segments, AnEndedClientsTemporarySegmentIsDeleted) {
  const VADObjKey temp = vadreq::obj("APPL", "EN", "TMP900001234-1");
  const VADObjKey kept = vadreq::obj("APPL", "EN", "TMP90000123-1");
  make_seg(temp, vadreq::seg_props("temporary"));
  upload(temp, vadreq::seg_props("temporary"), pattern(5000));
  make_seg(kept, vadreq::seg_props("not temporary"));
  EXPECT_EQ(h.unbind(0).rc(), 0);
  EXPECT_EQ(stored(kFile, "TMP900001234-1").rc, DBIFC_RC_NOT_FOUND);
  EXPECT_TRUE(records(kFile, "TMP900001234-1").empty());
  EXPECT_EQ(stored(kFile, "TMP90000123-1").rc, 0);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_SEG_PROPS, with_i32(kept, 2)), 0) << "its lock went";
}

}  // namespace segments_test
}  // namespace
