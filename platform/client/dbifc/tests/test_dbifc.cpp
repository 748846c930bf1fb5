// DBIFC on real SQLite files in a data directory of the test's own, with
// real helper processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "dbifc.h"
#include "pathent.h"
#include "testenv.h"
#include "vsbase/oscall.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSeg = "APP_E.seg";

std::string listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  std::string s;
  for (const auto& n : names) s += n + "\n";
  return s;
}

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Record key of a segment: key base padded to 16 and the record number.
std::string rec_key(const std::string& base, int n) {
  char num[8];
  std::snprintf(num, sizeof num, "%03d", n);
  return pad(base, 16) + num;
}

// A header's key as walks show it.
std::string list_key(const std::string& name, int type = 84) {
  return std::string(1, '\x05') + static_cast<char>(type) + pad(name, 17);
}

int16_t put(int16_t h, const std::string& file, const std::string& key, const std::string& data,
            int mode = DBIFC_PUT_REPLACE) {
  return PutRecDA(h, file.c_str(), key.data(), static_cast<int>(key.size()), mode,
                  static_cast<int>(data.size()), data.data());
}

struct Got {
  int16_t rc;
  std::string data;
};
Got get(int16_t h, const std::string& file, const std::string& key,
        const char* op = "==", int size = 4096) {
  std::string buf(static_cast<std::size_t>(size), '\0');
  int16_t len = -1;
  const int16_t rc = GetRecDA(h, file.c_str(), op, key.data(), static_cast<int>(key.size()), 0,
                              size, &len, buf.data());
  return {rc, rc == 0 || rc == DBIFC_RC_SHORT_BUFFER ? buf.substr(0, len) : std::string()};
}

// A walk from `start` with GetKeyND.
std::pair<int16_t, std::string> key_nd(int16_t h, const std::string& file, const char* op,
                                       std::string start, int key_len = 19) {
  start.resize(static_cast<std::size_t>(key_len), ' ');
  const int16_t rc = GetKeyND(h, file.c_str(), op, start.data(), key_len);
  return {rc, start};
}

struct CommonHdr {
  unsigned char b[DBIFC_COMMON_HDR_SIZE] = {};
  int32_t i32(int at) const {
    int32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
  }
  void set32(int at, int32_t v) { std::memcpy(b + at, &v, 4); }
  std::vector<int16_t> time(int at) const {
    std::vector<int16_t> t(6);
    std::memcpy(t.data(), b + at, 12);
    return t;
  }
  void set_time(int at, std::vector<int16_t> t) { std::memcpy(b + at, t.data(), 12); }
};

class Dbifc : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vstest::work_dir() + "/data";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::remove(DBIFC_NODE_FILE);
    vstest::write_file("VSGBL.CFG", "db_path \"data\"\n");
    ASSERT_EQ(OpnFPSDA(&h_, "TEST", 1, &work_, nullptr), 0);
  }
  void TearDown() override {
    vs_syscall_restore();
    dbifc_test_set_lock_wait(30000);
    CloSesDA(h_);
  }

  void create(const std::string& file = kSeg, int key_len = 19, int rec = 4096) {
    ASSERT_EQ(CreateDA(h_, file.c_str(), key_len, rec, 32), 0) << file;
  }
  std::vector<unsigned char> stats(const std::string& file = kSeg) {
    std::vector<unsigned char> s(DBIFC_STATS_SIZE);
    EXPECT_EQ(GetStats(h_, file.c_str(), s.data()), 0);
    return s;
  }
  static int32_t at32(const std::vector<unsigned char>& s, int at) {
    int32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
  }
  static int16_t at16(const std::vector<unsigned char>& s, int at) {
    int16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
  }
  int32_t change_of(const std::string& key, int16_t h = 0) {
    int32_t unchanged = -1, value = 0;
    EXPECT_EQ(DogDBHdrDA(h ? h : h_, kSeg, key.c_str(), 84, 0, &unchanged, &value), 0);
    return value;
  }

  std::string dir_;
  int16_t h_ = 0;
  int work_ = 0;
};

// ---- Files and statistics --------------------------------------------------------

TEST_F(Dbifc, CreateAndStatsConformance) {
  create();
  create("ACT.TBL", 8, 642);
  struct Case {
    const char* file;
    int key_len, rec;
    int16_t expect;
  } cases[] = {
      {kSeg, 19, 4096, DBIFC_RC_FILE_EXISTS},
      {"app_e.SEG", 19, 4096, DBIFC_RC_FILE_EXISTS},  // names ignore case
      {"NEW.seg", 0, 4096, DBIFC_RC_INVALID},
      {"NEW.seg", 256, 4096, DBIFC_RC_INVALID},
      {"NEW.seg", 19, 0, DBIFC_RC_INVALID},
      {"NEW.seg", 19, 32768, DBIFC_RC_INVALID},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CreateDA(h_, c.file, c.key_len, c.rec, 32), c.expect) << c.file << " " << c.key_len;
  EXPECT_FALSE(fs::exists(dir_ + "/NEW.seg"));

  ASSERT_EQ(put(h_, kSeg, rec_key("HELLO", 0), "a"), 0);
  ASSERT_EQ(put(h_, kSeg, rec_key("HELLO", 1), "b"), 0);
  CommonHdr ch;
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "HELLO", 84, 16, ch.b, nullptr, 0), 0);
  auto s = stats();
  EXPECT_EQ(at16(s, 0), 32);
  EXPECT_EQ(at16(s, 4), 4096);
  EXPECT_EQ(at16(s, 6), 19);
  EXPECT_EQ(at32(s, 16), static_cast<int32_t>(fs::file_size(dir_ + "/" + kSeg)));
  EXPECT_EQ(at32(s, 28), 2);  // the header is not a record
  s = stats("act.tbl");
  EXPECT_EQ(at16(s, 4), 642);
  EXPECT_EQ(at16(s, 6), 8);
  EXPECT_EQ(at32(s, 28), 0);

  unsigned char block[DBIFC_STATS_SIZE];
  EXPECT_EQ(GetStats(h_, "NONE.seg", block), DBIFC_RC_NO_FILE);
  vstest::write_file(dir_ + "/JUNK.seg", "not a database at all, just text\n");
  EXPECT_EQ(GetStats(h_, "JUNK.seg", block), DBIFC_RC_NOT_AVAILABLE);
}

TEST_F(Dbifc, ClosedFileCopiedElsewhereIsAWorkingDatabase) {
  create();
  ASSERT_EQ(put(h_, kSeg, rec_key("HELLO", 0), "voice"), 0);
  CommonHdr ch;
  ch.set32(DBIFC_CH_SUBTYPE, 1);
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "HELLO", 84, 0x4000001F, ch.b, "seg", 3), 0);
  ASSERT_EQ(ClsFilDA(h_, kSeg), 0);

  const std::string other = vstest::work_dir() + "/other";
  fs::create_directories(other);
  fs::copy_file(dir_ + "/" + kSeg, other + "/COPY.seg");
  EXPECT_EQ(listing(dir_), std::string(kSeg) + "\n");  // one file is the whole database
  vstest::write_file(DBIFC_NODE_FILE, "OTHER " + other + "\n");
  int16_t h2 = 0;
  ASSERT_EQ(OpnSesDAE(&h2, "T2", "OTHER", 1, 0, 40, 8, 96, nullptr, 0), 0);
  EXPECT_EQ(get(h2, "COPY.seg", rec_key("HELLO", 0)).data, "voice");
  char type[8] = {};
  EXPECT_EQ(GetDBHdrDA(h2, "COPY.seg", "HELLO", 84, 0, nullptr, 0, type, sizeof type), 0);
  EXPECT_STREQ(type, "seg");
  EXPECT_EQ(put(h2, "COPY.seg", rec_key("HELLO", 1), "more"), 0);
  EXPECT_EQ(at32(stats(), 28), 1);  // the original is untouched
  EXPECT_EQ(CloSesDA(h2), 0);
}

TEST_F(Dbifc, RemovedOrReplacedFileIsSeenAtTheNextCall) {
  create();
  ASSERT_EQ(put(h_, kSeg, "K", "old"), 0);
  fs::remove(dir_ + "/" + kSeg);  // as the data server removes a database
  EXPECT_EQ(get(h_, kSeg, "K").rc, DBIFC_RC_NO_FILE);
  create();
  EXPECT_EQ(get(h_, kSeg, "K").rc, DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(put(h_, kSeg, "K", "new"), 0);
  EXPECT_EQ(get(h_, kSeg, "K").data, "new");
}

// A file replaced while writers of two sessions have it open: whatever the
// writes of the old file left beside its name is not played into the new
// one, and the new file keeps exactly what was written to it.
TEST_F(Dbifc, ReplacedFileTakesNothingOfTheOldFilesWrites) {
  const std::string path = dir_ + "/" + kSeg;
  struct Way {
    const char* name;
    std::function<void()> replace;
    int32_t records;  // in the new file at the end
  };
  const Way ways[] = {
      {"removed and made again",
       [&] {
         fs::remove(path);
         create();
       },
       2},
      {"a copy renamed over it",
       [&] {
         create("NEW.seg");
         ASSERT_EQ(put(h_, "NEW.seg", "FROM COPY", "c"), 0);
         ASSERT_EQ(ClsFilDA(h_, "NEW.seg"), 0);
         fs::rename(dir_ + "/NEW.seg", path);
       },
       3},
  };
  const std::string big(4000, 'o');
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    fs::remove(path);
    create();
    int16_t h2 = 0;
    ASSERT_EQ(OpnFPSDA(&h2, "T2", 1, &work_, nullptr), 0);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(put(h_, kSeg, rec_key("OLD", i), big), 0);
      ASSERT_EQ(put(h2, kSeg, rec_key("OLD", i), big + "2"), 0);
    }
    w.replace();
    ASSERT_EQ(put(h2, kSeg, "NEW 2", "two"), 0);
    ASSERT_EQ(put(h_, kSeg, "NEW 1", "one"), 0);
    ASSERT_EQ(CloSesDA(h2), 0);
    ASSERT_EQ(ClsFilDA(h_, kSeg), 0);
    EXPECT_EQ(listing(dir_), std::string(kSeg) + "\n");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close_v2(db);

    EXPECT_EQ(get(h_, kSeg, rec_key("OLD", 0)).rc, DBIFC_RC_NOT_FOUND);
    EXPECT_EQ(get(h_, kSeg, rec_key("OLD", 19)).rc, DBIFC_RC_NOT_FOUND);
    EXPECT_EQ(get(h_, kSeg, "NEW 1").data, "one");
    EXPECT_EQ(get(h_, kSeg, "NEW 2").data, "two");
    EXPECT_EQ(at32(stats(), DBIFC_ST_RECORDS), w.records);
  }
}

// ---- Records -----------------------------------------------------------------------

TEST_F(Dbifc, GetRecConformance) {
  create();
  create("SMALL.db", 8, 10);
  ASSERT_EQ(put(h_, kSeg, rec_key("A", 0), "a0"), 0);
  ASSERT_EQ(put(h_, kSeg, rec_key("A", 1), std::string(4096, 'x')), 0);
  ASSERT_EQ(put(h_, kSeg, rec_key("B", 0), "b0"), 0);
  struct Case {
    const char* file;
    const char* op;
    std::string key;
    int size;
    int16_t rc;
    std::string data;
  } cases[] = {
      {kSeg, "==", rec_key("A", 0), 4096, 0, "a0"},
      {kSeg, "==", rec_key("A", 1), 4096, 0, std::string(4096, 'x')},
      {kSeg, "==", rec_key("A", 1), 100, DBIFC_RC_SHORT_BUFFER, std::string(100, 'x')},
      {kSeg, "==", rec_key("A", 2), 4096, DBIFC_RC_NOT_FOUND, ""},
      {kSeg, ">", rec_key("A", 1), 4096, 0, "b0"},
      {kSeg, ">=", rec_key("A", 1), 10, DBIFC_RC_SHORT_BUFFER, std::string(10, 'x')},
      {kSeg, "<", rec_key("A", 1), 4096, 0, "a0"},
      {kSeg, "<=", rec_key("A", 9), 4096, 0, std::string(4096, 'x')},
      {kSeg, ">", rec_key("B", 0), 4096, DBIFC_RC_NOT_FOUND, ""},
      {kSeg, "!=", rec_key("A", 0), 4096, DBIFC_RC_INVALID, ""},
      {kSeg, "==", rec_key("A", 0) + "Z", 4096, DBIFC_RC_INVALID, ""},  // above the key length
      {kSeg, "==", rec_key("A", 0) + "   ", 4096, 0, "a0"},             // blanks beyond it
      {"MISSING.seg", "==", rec_key("A", 0), 4096, DBIFC_RC_NO_FILE, ""},
      {"SMALL.db", "==", "X", 10, DBIFC_RC_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    const Got g = get(h_, c.file, c.key, c.op, c.size);
    EXPECT_EQ(g.rc, c.rc) << c.op << " [" << c.key << "] " << c.size;
    EXPECT_EQ(g.data, c.data) << c.op << " [" << c.key << "] " << c.size;
  }
  // The buffer size bounds the write: guard bytes after it stay.
  std::string buf(64, '#');
  int16_t len = 0;
  EXPECT_EQ(GetRecDA(h_, kSeg, "==", rec_key("A", 1).c_str(), 19, 0, 16, &len, buf.data()),
            DBIFC_RC_SHORT_BUFFER);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(buf, std::string(16, 'x') + std::string(48, '#'));
  EXPECT_EQ(GetRecDA(h_, kSeg, "==", "A", 1, 0, 16, nullptr, buf.data()), DBIFC_RC_INVALID);
}

TEST_F(Dbifc, PutRecModes) {
  create("ACT.TBL", 8, 642);
  const std::string t = "ACT.TBL";
  struct Step {
    std::string key;
    int mode;
    std::string data;
    int16_t rc;
    Got after;  // read of the key afterwards
  } steps[] = {
      {"K1", DBIFC_PUT_ADD, "one", 0, {0, "one"}},
      {"K1", DBIFC_PUT_ADD, "two", DBIFC_RC_EXISTS, {0, "one"}},
      {"K1", DBIFC_PUT_REPLACE, "three", 0, {0, "three"}},
      {"K2", DBIFC_PUT_REPLACE, "new", 0, {0, "new"}},
      {"K1", DBIFC_PUT_DELETE, "", 0, {DBIFC_RC_NOT_FOUND, ""}},
      {"K1", DBIFC_PUT_DELETE, "", DBIFC_RC_NOT_FOUND, {DBIFC_RC_NOT_FOUND, ""}},
      {"K3", DBIFC_PUT_ADD, std::string(642, 'm'), 0, {0, std::string(642, 'm')}},
      {"K4", DBIFC_PUT_ADD, std::string(643, 'm'), DBIFC_RC_INVALID, {DBIFC_RC_NOT_FOUND, ""}},
      {"K3",
       DBIFC_PUT_REPLACE,
       std::string(643, 'n'),
       DBIFC_RC_INVALID,
       {0, std::string(642, 'm')}},
      {"K5", DBIFC_PUT_ADD, "", 0, {0, ""}},
      {"K6", 3, "x", DBIFC_RC_INVALID, {DBIFC_RC_NOT_FOUND, ""}},
      {"\x05T", DBIFC_PUT_ADD, "x", DBIFC_RC_INVALID, {DBIFC_RC_NOT_FOUND, ""}},
      {"K12345678", DBIFC_PUT_ADD, "x", DBIFC_RC_INVALID, {DBIFC_RC_NOT_FOUND, ""}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(put(h_, t, s.key, s.data, s.mode), s.rc) << s.key << " mode " << s.mode;
    const Got g = get(h_, t, s.key.substr(0, 8), "==", 1000);
    EXPECT_EQ(g.rc, s.after.rc) << s.key << " mode " << s.mode;
    EXPECT_EQ(g.data, s.after.data) << s.key << " mode " << s.mode;
  }
  EXPECT_EQ(put(h_, "MISSING.TBL", "K1", "x"), DBIFC_RC_NO_FILE);
  EXPECT_EQ(PutRecDA(h_, t.c_str(), "K7", 2, DBIFC_PUT_ADD, 5, nullptr), DBIFC_RC_INVALID);
}

TEST_F(Dbifc, SegmentWalks) {
  create();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(put(h_, kSeg, rec_key("HELLO", i), "r"), 0);
  ASSERT_EQ(put(h_, kSeg, rec_key("HELLOX", 0), "r"), 0);
  ASSERT_EQ(put(h_, kSeg, rec_key("ABC", 0), "r"), 0);
  CommonHdr ch;
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "HELLO", 84, 16, ch.b, nullptr, 0), 0);

  // "<=" from key base + "999": the segment's last record.
  EXPECT_EQ(key_nd(h_, kSeg, "<=", pad("HELLO", 16) + "999"),
            std::make_pair(int16_t{0}, rec_key("HELLO", 4)));
  // Of a segment without records the walk lands on another key base, or on
  // a header, or nothing.
  EXPECT_EQ(key_nd(h_, kSeg, "<=", pad("ABD", 16) + "999").second, rec_key("ABC", 0));
  EXPECT_EQ(key_nd(h_, kSeg, "<=", pad("AAA", 16) + "999").second, list_key("HELLO"));
  EXPECT_EQ(key_nd(h_, kSeg, "<=", std::string(1, '\x01')).first, DBIFC_RC_NOT_FOUND);

  // ">" from a start key through every record, then 4.
  std::vector<std::string> seen;
  std::string key = " ";
  key.resize(19, ' ');
  char buf[4096];
  int16_t len = 0;
  int16_t rc;
  while ((rc = GetKeyDA(h_, kSeg, ">", key.data(), 19, 0, sizeof buf, &len, buf)) == 0) {
    seen.push_back(key);
    EXPECT_EQ(std::string(buf, len), "r");
  }
  EXPECT_EQ(rc, DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(seen,
            (std::vector<std::string>{rec_key("ABC", 0), rec_key("HELLO", 0), rec_key("HELLO", 1),
                                      rec_key("HELLO", 2), rec_key("HELLO", 3), rec_key("HELLO", 4),
                                      rec_key("HELLOX", 0)}));
  // A shorter key buffer gets the key cut; a longer one blank-padded.
  std::string shortk = "HELLO";
  EXPECT_EQ(GetKeyND(h_, kSeg, ">=", shortk.data(), 5), 0);
  EXPECT_EQ(shortk, "HELLO");
  EXPECT_EQ(key_nd(h_, kSeg, "==", rec_key("ABC", 0), 25).second, pad(rec_key("ABC", 0), 25));
}

TEST_F(Dbifc, KeyFormsReachTheSameRecordAndHeader) {
  create();
  const char nul_key[19] = {'A', 'B', 0, 'x', 'y'};
  ASSERT_EQ(PutRecDA(h_, kSeg, nul_key, 19, DBIFC_PUT_ADD, 3, "rec"), 0);
  const std::string forms[] = {"AB", pad("AB", 19), std::string("AB\0junk", 7)};
  for (const std::string& k : forms) {
    EXPECT_EQ(get(h_, kSeg, k).data, "rec") << k.size();
    EXPECT_EQ(put(h_, kSeg, k, "x", DBIFC_PUT_ADD), DBIFC_RC_EXISTS) << k.size();
  }
  EXPECT_EQ(at32(stats(), 28), 1);

  CommonHdr ch;
  ch.set32(DBIFC_CH_SUBTYPE, 1);
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "SEG", 84, 0x40000010, ch.b, "t", 1), 0);
  // Cut, 16 characters and a NUL, blank-padded to 19.
  const std::string hforms[] = {"SEG", pad("SEG", 16), pad("SEG", 19)};
  for (const std::string& k : hforms) {
    char type[4] = {};
    EXPECT_EQ(GetDBHdrDA(h_, kSeg, k.c_str(), 84, 0, nullptr, 0, type, sizeof type), 0) << k.size();
    EXPECT_STREQ(type, "t");
  }
  EXPECT_EQ(GetDBHdrDA(h_, kSeg, "SEG", 85, 0, nullptr, 0, nullptr, 0), DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(GetDBHdrDA(h_, kSeg, "", 84, 0, nullptr, 0, nullptr, 0), DBIFC_RC_INVALID);
  EXPECT_EQ(GetDBHdrDA(h_, kSeg, "ABCDEFGHIJKLMNOPQR", 84, 0, nullptr, 0, nullptr, 0),
            DBIFC_RC_INVALID);  // longer than key length - 2
}

// ---- Header objects -----------------------------------------------------------------

TEST_F(Dbifc, HeadersListedInWalksInTheMarkForm) {
  create();
  CommonHdr ch;
  for (const char* n : {"WORLD", "HELLO", "TMP900001234-1"})
    ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, n, 84, 16, ch.b, nullptr, 0), 0);
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "OTHER", 85, 16, ch.b, nullptr, 0), 0);
  ASSERT_EQ(put(h_, kSeg, rec_key("HELLO", 0), "r"), 0);
  // The data server's listing: from 0x05, "T" and 17 blanks, while the key
  // begins with 0x05 and "T".
  std::vector<std::string> names;
  std::string key = list_key("");
  while (GetKeyND(h_, kSeg, ">", key.data(), 19) == 0 && key.compare(0, 2, "\x05T") == 0)
    names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{list_key("HELLO"), list_key("TMP900001234-1"),
                                             list_key("WORLD")}));
  EXPECT_EQ(key, list_key("OTHER", 85));
}

TEST_F(Dbifc, HeaderPartsAndFlags) {
  create();
  CommonHdr ch, out;
  ch.set32(0, 7);
  ch.set32(DBIFC_CH_SUBTYPE, -1);
  ch.set_time(DBIFC_CH_CREATED, {1, 2, 3, 4, 5, 2001});
  std::memcpy(ch.b + DBIFC_CH_DESCRIPTION, "desc", 5);
  const std::string seg(2080, 's');
  EXPECT_EQ(GetDBHdrDA(h_, kSeg, "X", 84, 0, out.b, 256, nullptr, 0), DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(DelDBHdrDA(h_, kSeg, "X", 84), DBIFC_RC_NOT_FOUND);

  // New: the bytes as given, the times stamped unless given.
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "X", 84, 16 | DBIFC_HDR_CREATED, ch.b, seg.data(), 2080), 0);
  std::string type(2100, '#');
  ASSERT_EQ(GetDBHdrDA(h_, kSeg, "X", 84, 0, out.b, 256, type.data(), 2100), 0);
  EXPECT_EQ(out.i32(0), 7);
  EXPECT_EQ(out.i32(DBIFC_CH_SUBTYPE), -1);
  EXPECT_EQ(out.time(DBIFC_CH_CREATED), (std::vector<int16_t>{1, 2, 3, 4, 5, 2001}));
  EXPECT_GE(out.time(DBIFC_CH_MODIFIED)[5], 2024);  // stamped now
  EXPECT_STREQ(reinterpret_cast<char*>(out.b + DBIFC_CH_DESCRIPTION), "desc");
  EXPECT_EQ(type, seg + std::string(20, '\0'));  // the rest of a larger buffer zeroed

  // A smaller buffer is filled and nothing after it touched.
  std::string small(40, '#');
  ASSERT_EQ(GetDBHdrDA(h_, kSeg, "X", 84, 0, nullptr, 0, small.data(), 30), 0);
  EXPECT_EQ(small, std::string(30, 's') + std::string(10, '#'));

  // Marked incomplete (16): only the subtype changes; the type header stays.
  CommonHdr mark;
  mark.set32(DBIFC_CH_SUBTYPE, 1);
  mark.set32(0, 99);
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "X", 84, 16, mark.b, nullptr, 0), 0);
  ASSERT_EQ(GetDBHdrDA(h_, kSeg, "X", 84, 0, out.b, 256, type.data(), 2080), 0);
  EXPECT_EQ(out.i32(0), 7);
  EXPECT_EQ(out.i32(DBIFC_CH_SUBTYPE), 1);
  EXPECT_EQ(type.substr(0, 2080), seg);
  EXPECT_STREQ(reinterpret_cast<char*>(out.b + DBIFC_CH_DESCRIPTION), "desc");

  // Complete (0x40000010): fixed fields and type header replaced; created
  // and description kept as they were not given.
  CommonHdr full;
  full.set32(0, 8);
  full.set32(DBIFC_CH_SUBTYPE, 2);
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "X", 84, 0x40000010, full.b, "text", 4), 0);
  std::string t2(8, '#');
  ASSERT_EQ(GetDBHdrDA(h_, kSeg, "X", 84, 0, out.b, 256, t2.data(), 8), 0);
  EXPECT_EQ(out.i32(0), 8);
  EXPECT_EQ(out.i32(DBIFC_CH_SUBTYPE), 2);
  EXPECT_EQ(out.time(DBIFC_CH_CREATED), (std::vector<int16_t>{1, 2, 3, 4, 5, 2001}));
  EXPECT_STREQ(reinterpret_cast<char*>(out.b + DBIFC_CH_DESCRIPTION), "desc");
  EXPECT_EQ(t2, std::string("text\0\0\0\0", 8));

  // Every field given (0x4000001F): the header as written, times included.
  full.set_time(DBIFC_CH_MODIFIED, {6, 7, 8, 9, 10, 2002});
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "X", 84, 0x4000001F, full.b, nullptr, 0), 0);
  ASSERT_EQ(GetDBHdrDA(h_, kSeg, "X", 84, 0, out.b, 256, nullptr, 0), 0);
  EXPECT_EQ(std::memcmp(out.b, full.b, 256), 0);

  EXPECT_EQ(DelDBHdrDA(h_, kSeg, "X", 84), 0);
  EXPECT_EQ(GetDBHdrDA(h_, kSeg, "X", 84, 0, nullptr, 0, nullptr, 0), DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(AddUpdDBHdrDA(h_, kSeg, "X", 84, 16, nullptr, nullptr, 0), DBIFC_RC_INVALID);
  EXPECT_EQ(AddUpdDBHdrDA(h_, kSeg, "X", 300, 16, full.b, nullptr, 0), DBIFC_RC_INVALID);
  EXPECT_EQ(AddUpdDBHdrDA(h_, "NONE.seg", "X", 84, 16, full.b, nullptr, 0), DBIFC_RC_NO_FILE);
}

TEST_F(Dbifc, ChangeValueChangesOnEveryWrite) {
  create();
  CommonHdr ch;
  int32_t unchanged = -1, value = 0;
  EXPECT_EQ(DogDBHdrDA(h_, kSeg, "SEG", 84, 0, &unchanged, &value), DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(DogDBHdrDA(h_, "NONE.seg", "SEG", 84, 0, &unchanged, &value), DBIFC_RC_NO_FILE);
  std::set<int32_t> values;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "SEG", 84, i % 2 ? 16 : 0x40000010, ch.b, "h", 1), 0);
    const int32_t v = change_of("SEG");
    EXPECT_NE(v, 0);
    EXPECT_TRUE(values.insert(v).second) << "value " << v << " came back at write " << i;
    EXPECT_EQ(DogDBHdrDA(h_, kSeg, "SEG", 84, v, &unchanged, nullptr), 0);
    EXPECT_EQ(unchanged, 1);
    EXPECT_EQ(DogDBHdrDA(h_, kSeg, pad("SEG", 19).c_str(), 84, 0, &unchanged, &value), 0);
    EXPECT_EQ(unchanged, 0);  // 0 is never a change value
    EXPECT_EQ(value, v);
  }
  // Writes of other headers and records do not change it.
  const int32_t v = change_of("SEG");
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "OTHER", 84, 16, ch.b, nullptr, 0), 0);
  ASSERT_EQ(put(h_, kSeg, rec_key("SEG", 0), "r"), 0);
  EXPECT_EQ(DogDBHdrDA(h_, kSeg, "SEG", 84, v, &unchanged, nullptr), 0);
  EXPECT_EQ(unchanged, 1);
}

// ---- Names -------------------------------------------------------------------------

TEST_F(Dbifc, HostileNamesAreRefusedAndTouchNothing) {
  create();
  fs::create_directories(dir_ + "/sub");
  const std::string parent = vstest::work_dir();
  const std::string before = listing(dir_), before_parent = listing(parent),
                    before_sub = listing(dir_ + "/sub");
  const std::string names[] = {"../x.seg",
                               "..",
                               ".",
                               "",
                               "   ",
                               "sub/x.seg",
                               "sub\\x.seg",
                               "C:x.seg",
                               "C:\\x.seg",
                               "a:b",
                               "/etc/passwd",
                               "/tmp/x.seg",
                               dir_ + "/../x.seg",
                               dir_ + "/sub/",
                               dir_ + "/sub/x.seg",
                               std::string("x\x01.seg"),
                               std::string(300, 'n')};
  for (const std::string& n : names) {
    const char* c = n.c_str();
    char block[DBIFC_STATS_SIZE];
    char buf[16];
    int16_t len;
    CommonHdr ch;
    EXPECT_EQ(CreateDA(h_, c, 19, 4096, 32), DBIFC_RC_NO_FILE) << n;
    EXPECT_EQ(GetStats(h_, c, block), DBIFC_RC_NO_FILE) << n;
    EXPECT_EQ(PutRecDA(h_, c, "K", 1, DBIFC_PUT_REPLACE, 1, "x"), DBIFC_RC_NO_FILE) << n;
    EXPECT_EQ(GetRecDA(h_, c, "==", "K", 1, 0, sizeof buf, &len, buf), DBIFC_RC_NO_FILE) << n;
    EXPECT_EQ(AddUpdDBHdrDA(h_, c, "K", 84, 16, ch.b, nullptr, 0), DBIFC_RC_NO_FILE) << n;
    EXPECT_EQ(GetLokDA(h_, c, "o", 1, 1), DBIFC_RC_NO_FILE) << n;
    EXPECT_EQ(ClsFilDA(h_, c), DBIFC_RC_NO_FILE) << n;
  }
  EXPECT_EQ(GetStats(h_, nullptr, nullptr), DBIFC_RC_INVALID);
  unsigned char block[DBIFC_STATS_SIZE];
  EXPECT_EQ(GetStats(h_, nullptr, block), DBIFC_RC_NO_FILE);
  EXPECT_EQ(listing(dir_), before);
  EXPECT_EQ(listing(parent), before_parent);
  EXPECT_EQ(listing(dir_ + "/sub"), before_sub);
}

TEST_F(Dbifc, NameFormsThatNameTheDataDirectory) {
  const std::string forms[] = {"Mixed.Seg",         "MIXED.SEG",         "mixed.seg  ",
                               dir_ + "/MIXED.seg", "data/mixed.SEG",    "data\\MIXED.SEG",
                               "./data/Mixed.Seg",  "C:data\\mixed.seg", dir_ + "//mixed.seg"};
  ASSERT_EQ(CreateDA(h_, forms[0].c_str(), 19, 4096, 32), 0);
  EXPECT_EQ(listing(dir_), "Mixed.Seg\n");  // created as given
  int i = 0;
  for (const std::string& f : forms) {
    const std::string key = "K" + std::to_string(i++);
    EXPECT_EQ(put(h_, f, key, f), 0) << f;
    EXPECT_EQ(get(h_, "mIXED.sEG", key).data, f);
  }
  // An exact match goes before another case.
  create("EMPTY.seg");
  fs::rename(dir_ + "/EMPTY.seg", dir_ + "/mixed.seg");
  EXPECT_EQ(get(h_, "mixed.seg", "K0").rc, DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(get(h_, "Mixed.Seg", "K0").rc, 0);
  EXPECT_EQ(get(h_, "MIXED.seg", "K0").rc, 0);  // first in sorted order: "Mixed.Seg"
}

// ---- Sessions and nodes -----------------------------------------------------------

TEST_F(Dbifc, ConfiguredNodeUnknownNodeAndLostSession) {
  const std::string b = vstest::work_dir() + "/nodeb";
  fs::create_directories(b);
  vstest::write_file(DBIFC_NODE_FILE, "* nodes\n# comment\nNODEB  " + b + "\n");
  int16_t h = -7;
  unsigned char sd[12];
  std::memset(sd, 0xEE, sizeof sd);
  EXPECT_EQ(OpnSesDAE(&h, "IVFDB", "NODEX", 1, 0, 40, 8, 96, sd, 0), DBIFC_RC_UNKNOWN_NODE);
  EXPECT_EQ(h, -7);
  EXPECT_EQ(OpnSesDAE(&h, "IVFDB", "", 1, 0, 40, 8, 96, sd, 0), DBIFC_RC_UNKNOWN_NODE);
  // The 16-character blank-padded form and another case.
  ASSERT_EQ(OpnSesDAE(&h, "IVFDB", "nodeb           ", 1, 0, 40, 8, 96, sd, 0), 0);
  int16_t sd_handle;
  std::memcpy(&sd_handle, sd, 2);
  EXPECT_EQ(sd_handle, h);
  EXPECT_EQ(sd[8], 0xEE);  // 8 bytes written, no more
  ASSERT_EQ(CreateDA(h, kSeg, 19, 4096, 32), 0);
  EXPECT_TRUE(fs::exists(b + "/" + kSeg));
  EXPECT_FALSE(fs::exists(dir_ + "/" + kSeg));
  ASSERT_EQ(put(h, kSeg, "K", "remote"), 0);
  double space = 0;
  EXPECT_EQ(GetSpace(h, &space), 0);
  EXPECT_GT(space, 0);

  // Lost: every operation answers 301 until the handle is closed; a new
  // session works.
  EXPECT_EQ(dbifc_test_lose_session(h_), -1);  // local sessions have no transport
  ASSERT_EQ(dbifc_test_lose_session(h), 0);
  EXPECT_EQ(get(h, kSeg, "K").rc, DBIFC_RC_SESSION_LOST);
  EXPECT_EQ(GetSpace(h, &space), DBIFC_RC_SESSION_LOST);
  EXPECT_EQ(put(h, kSeg, "K", "x"), DBIFC_RC_SESSION_LOST);
  EXPECT_EQ(CloSesDA(h), 0);
  EXPECT_EQ(CloSesDA(h), DBIFC_RC_NO_SESSION);
  EXPECT_EQ(get(h, kSeg, "K").rc, DBIFC_RC_NO_SESSION);
  ASSERT_EQ(OpnSesDAE(&h, "IVFDB", "NODEB", 1, 0, 40, 8, 96, nullptr, 0), 0);
  EXPECT_EQ(get(h, kSeg, "K").data, "remote");
  EXPECT_EQ(CloSesDA(h), 0);
}

TEST_F(Dbifc, ThisNodeByThePathEntryNames) {
  std::vector<PATH_ENTRY> table(1);
  std::memset(table.data(), 0, sizeof(PATH_ENTRY));
  PATH_ENTRY& node = table[0];
  node.server_flag = 1;
  node.path_kind = PE_KIND_LOCAL;
  std::memcpy(node.name, "MYNODE  ", 8);
  std::memcpy(node.u.node.netb_name, "MYNET           ", 16);
  int16_t h = 0, r = 0;
  EXPECT_EQ(OpnSesDAE(&r, "S", "MYNET", 1, 0, 40, 8, 96, nullptr, 0), DBIFC_RC_UNKNOWN_NODE);
  ASSERT_EQ(OpnFPSDA(&h, "IVF_DB_000", 1, &work_, &node), 0);
  create();
  ASSERT_EQ(put(h, kSeg, "K", "here"), 0);
  for (const char* n : {"MYNET", "MYNET           ", "mynode"}) {
    ASSERT_EQ(OpnSesDAE(&r, "S", n, 1, 0, 40, 8, 96, nullptr, 0), 0) << n;
    EXPECT_EQ(get(r, kSeg, "K").data, "here");
    EXPECT_EQ(CloSesDA(r), 0);
  }
  EXPECT_EQ(CloSesDA(h), 0);
}

TEST_F(Dbifc, DataPathFunctionAnswersTheSessionsDirectory) {
  const std::string b = vstest::work_dir() + "/nodeb";
  fs::create_directories(b);
  vstest::write_file(DBIFC_NODE_FILE, "NODEB " + b + "\n");
  int16_t nb = 0;
  ASSERT_EQ(OpnSesDAE(&nb, "S", "NODEB", 1, 0, 40, 8, 96, nullptr, 0), 0);
  struct Row {
    const char* what;
    int16_t handle;
    int function;
    int size;
    int16_t rc;
    std::string path;
  };
  const int fits = static_cast<int>(dir_.size()) + 1;
  const Row rows[] = {
      {"this node", h_, DBIFC_FN_DATA_PATH, DBIFC_FN_REPLY_MAX, 0, dir_},
      {"node of the table", nb, DBIFC_FN_DATA_PATH, DBIFC_FN_REPLY_MAX, 0, b},
      {"exactly the room", h_, DBIFC_FN_DATA_PATH, fits, 0, dir_},
      {"no room for the NUL", h_, DBIFC_FN_DATA_PATH, fits - 1, DBIFC_RC_SHORT_BUFFER, ""},
      {"another function", h_, 70, DBIFC_FN_REPLY_MAX, DBIFC_RC_INVALID, ""},
      {"no session", -1, DBIFC_FN_DATA_PATH, DBIFC_FN_REPLY_MAX, DBIFC_RC_NO_SESSION, ""},
  };
  for (const Row& r : rows) {
    char reply[DBIFC_FN_REPLY_MAX];
    std::memset(reply, 0, sizeof reply);
    EXPECT_EQ(DbFuncDA(r.handle, r.function, reply, r.size), r.rc) << r.what;
    EXPECT_EQ(std::string(reply), r.path) << r.what;
  }
  char reply[8];
  EXPECT_EQ(DbFuncDA(h_, DBIFC_FN_DATA_PATH, nullptr, 8), DBIFC_RC_INVALID);
  fs::remove_all(b);
  EXPECT_EQ(DbFuncDA(nb, DBIFC_FN_DATA_PATH, reply, sizeof reply), DBIFC_RC_NO_FILE);
  EXPECT_EQ(CloSesDA(nb), 0);
}

TEST_F(Dbifc, SessionHandlesAndSpace) {
  int16_t a = 0, b = 0;
  ASSERT_EQ(OpnFPSDA(&a, "A", 1, nullptr, nullptr), 0);
  ASSERT_EQ(OpnFPSDA(&b, "B", 1, nullptr, nullptr), 0);
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a, h_);
  EXPECT_EQ(CloSesDA(a), 0);
  EXPECT_EQ(CloSesDA(b), 0);
  EXPECT_EQ(CloSesDA(0), DBIFC_RC_NO_SESSION);
  EXPECT_EQ(CloSesDA(-1), DBIFC_RC_NO_SESSION);
  EXPECT_EQ(OpnFPSDA(nullptr, "A", 1, nullptr, nullptr), DBIFC_RC_INVALID);

  double space = -1;
  ASSERT_EQ(GetSpace(h_, &space), 0);
  struct statvfs v {};
  ASSERT_EQ(statvfs(dir_.c_str(), &v), 0);
  const double expect = static_cast<double>(v.f_bavail) * v.f_frsize;
  EXPECT_NEAR(space, expect, expect * 0.05 + 1e8);
  EXPECT_EQ(GetSpace(h_, nullptr), DBIFC_RC_INVALID);
}

TEST_F(Dbifc, DiskFullIsRefusedAndLeavesTheFileWhole) {
  create();
  ASSERT_EQ(put(h_, kSeg, "KEEP", "kept"), 0);
  for (const char* call : {"write", "pwrite"}) ASSERT_EQ(vs_syscall_fail(call, ENOSPC, 0, -1), 0);
  EXPECT_EQ(put(h_, kSeg, "NEW", std::string(4096, 'n')), DBIFC_RC_DISK_FULL);
  CommonHdr ch;
  EXPECT_EQ(AddUpdDBHdrDA(h_, kSeg, "H", 84, 16, ch.b, nullptr, 0), DBIFC_RC_DISK_FULL);
  const std::string before = listing(dir_);
  EXPECT_EQ(CreateDA(h_, "FULL.seg", 19, 4096, 32), DBIFC_RC_DISK_FULL);
  EXPECT_EQ(listing(dir_), before);  // nothing left of the create
  vs_syscall_restore();
  EXPECT_EQ(get(h_, kSeg, "NEW").rc, DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(get(h_, kSeg, "KEEP").data, "kept");
  EXPECT_EQ(put(h_, kSeg, "NEW", "now"), 0);
}

// ---- Batches -------------------------------------------------------------------------

// A batch's writes, a failed one among them, are the thread's own until the
// batch ends: another thread reads the file as it was and its write waits
// (and stays out of the batch); a close of the file commits them at once.
TEST_F(Dbifc, BatchWritesAreSeenByOtherThreadsOnlyOnceItEnds) {
  create();
  ASSERT_EQ(put(h_, kSeg, "OLD", "old"), 0);
  auto elsewhere = [&](const char* key) {
    Got g{};
    std::thread([&] { g = get(h_, kSeg, key); }).join();
    return g.rc == 0 ? g.data : std::to_string(g.rc);
  };
  EXPECT_EQ(dbifc_batch_end(), DBIFC_RC_INVALID);
  ASSERT_EQ(dbifc_batch_begin(), 0);
  EXPECT_EQ(dbifc_batch_begin(), DBIFC_RC_INVALID);
  ASSERT_EQ(put(h_, kSeg, "NEW", "new"), 0);
  ASSERT_EQ(put(h_, kSeg, "OLD", "changed"), 0);
  CommonHdr ch;
  ch.set32(DBIFC_CH_SUBTYPE, 7);
  ASSERT_EQ(AddUpdDBHdrDA(h_, kSeg, "H", 84, 16, ch.b, nullptr, 0), 0);
  EXPECT_EQ(put(h_, kSeg, "NEW", "again", DBIFC_PUT_ADD), DBIFC_RC_EXISTS);
  EXPECT_EQ(get(h_, kSeg, "NEW").data, "new");
  EXPECT_EQ(get(h_, kSeg, "OLD").data, "changed");
  EXPECT_EQ(elsewhere("NEW"), std::to_string(DBIFC_RC_NOT_FOUND));
  EXPECT_EQ(elsewhere("OLD"), "old");
  dbifc_test_set_lock_wait(50);
  int16_t waited = -1;
  std::thread([&] { waited = put(h_, kSeg, "OTHER", "o"); }).join();
  EXPECT_EQ(waited, DBIFC_RC_NOT_AVAILABLE);
  dbifc_test_set_lock_wait(30000);
  std::thread writer([&] { waited = put(h_, kSeg, "OTHER", "o"); });
  ASSERT_EQ(dbifc_batch_end(), 0);
  writer.join();
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(elsewhere("NEW"), "new");
  EXPECT_EQ(elsewhere("OLD"), "changed");
  EXPECT_EQ(elsewhere("OTHER"), "o");
  CommonHdr out;
  ASSERT_EQ(GetDBHdrDA(h_, kSeg, "H", 84, 0, out.b, 256, nullptr, 0), 0);
  EXPECT_EQ(out.i32(DBIFC_CH_SUBTYPE), 7);

  ASSERT_EQ(dbifc_batch_begin(), 0);
  ASSERT_EQ(put(h_, kSeg, "CLOSED", "c"), 0);
  EXPECT_EQ(ClsFilDA(h_, kSeg), 0);
  EXPECT_EQ(elsewhere("CLOSED"), "c");
  EXPECT_EQ(dbifc_batch_end(), 0);
}

// A batch whose commit finds the disk full loses its writes to the file
// and says so; the file keeps what was there.
TEST_F(Dbifc, BatchThatCannotBeCommittedLosesItsWritesWhole) {
  create();
  ASSERT_EQ(put(h_, kSeg, "KEEP", "kept"), 0);
  ASSERT_EQ(dbifc_batch_begin(), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(put(h_, kSeg, rec_key("LOST", i), "lost"), 0);
  ASSERT_EQ(put(h_, kSeg, "KEEP", "changed"), 0);
  for (const char* call : {"write", "pwrite"}) ASSERT_EQ(vs_syscall_fail(call, ENOSPC, 0, -1), 0);
  EXPECT_EQ(dbifc_batch_end(), DBIFC_RC_DISK_FULL);
  vs_syscall_restore();
  EXPECT_EQ(get(h_, kSeg, "KEEP").data, "kept");
  EXPECT_EQ(get(h_, kSeg, rec_key("LOST", 0)).rc, DBIFC_RC_NOT_FOUND);
  EXPECT_EQ(at32(stats(), DBIFC_ST_RECORDS), 1);
  EXPECT_EQ(put(h_, kSeg, "NEW", "now"), 0);
}

// A batch's writes reach the file only when it ends, yet count against the
// bounds as they come: the write that would pass a bound is refused, those
// before it are kept, and the bound holds on disk.
TEST_F(Dbifc, BatchWritesCountAgainstTheBoundsTogether) {
  auto bytes_in = [](const std::string& dir) {
    uint64_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) n += e.file_size();
    return n;
  };
  constexpr uint64_t kRecord = 4096 + 19;  // a record's bytes and its key
  struct Case {
    const char* what;
    void (*set)(DBIFC_LIMITS&, uint64_t room);
  } cases[] = {
      {"the directory's quota", [](DBIFC_LIMITS& l, uint64_t room) { l.dir_quota = room; }},
      {"one file's size", [](DBIFC_LIMITS& l, uint64_t room) { l.file_max = room; }},
  };
  // A refusal is logged once, from the message file.
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    create();
    ASSERT_EQ(put(h_, kSeg, "KEEP", "kept"), 0);
    ASSERT_EQ(ClsFilDA(h_, kSeg), 0);
    const uint64_t before = bytes_in(dir_);  // the file alone
    DBIFC_LIMITS lim{};
    k.set(lim, before + 5 * kRecord + kRecord / 2);
    ASSERT_EQ(SetLimDA(h_, &lim), 0);
    ASSERT_EQ(dbifc_batch_begin(), 0);
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(put(h_, kSeg, rec_key("IN", i), std::string(4096, 'i')), 0) << i;
    EXPECT_EQ(put(h_, kSeg, rec_key("IN", 5), std::string(4096, 'o')), DBIFC_RC_DISK_FULL);
    EXPECT_EQ(put(h_, kSeg, "KEEP", "changed"), 0);  // a few bytes still fit
    EXPECT_EQ(dbifc_batch_end(), 0);
    ASSERT_EQ(SetLimDA(h_, nullptr), 0);
    EXPECT_EQ(at32(stats(), DBIFC_ST_RECORDS), 6);
    EXPECT_EQ(get(h_, kSeg, rec_key("IN", 4)).data, std::string(4096, 'i'));
    EXPECT_EQ(get(h_, kSeg, rec_key("IN", 5)).rc, DBIFC_RC_NOT_FOUND);
    ASSERT_EQ(ClsFilDA(h_, kSeg), 0);
    fs::remove(dir_ + "/" + kSeg);
  }
}

// A process killed in its second batch: the first batch's writes are all
// there, none of the second's, and the file is whole and writable.
TEST_F(Dbifc, KilledProcessKeepsItsEndedBatchesAndNoneOfTheOpenOne) {
  create("B.TBL", 2, 64);
  vstest::Child child({vstest::bin("dbifc_child"), "batch", "B.TBL"});
  ASSERT_EQ(child.line(), "committed 0") << child.output();
  ASSERT_EQ(child.line(), "written") << child.output();
  EXPECT_EQ(get(h_, "B.TBL", "A0").data, "a");
  EXPECT_EQ(get(h_, "B.TBL", "B0").rc, DBIFC_RC_NOT_FOUND);
  child.kill(SIGKILL);
  EXPECT_EQ(child.wait().signal, SIGKILL);
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(get(h_, "B.TBL", "A" + n).data, "a") << i;
    EXPECT_EQ(get(h_, "B.TBL", "B" + n).rc, DBIFC_RC_NOT_FOUND) << i;
  }
  EXPECT_EQ(put(h_, "B.TBL", "C0", "c"), 0);
  ASSERT_EQ(ClsFilDA(h_, "B.TBL"), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ + "/B.TBL").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}

// ---- Concurrency -------------------------------------------------------------------

TEST_F(Dbifc, EightThreadsOnOneSessionLoseNoWrite) {
  create();
  constexpr int kThreads = 8, kEach = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CommonHdr ch;
      ch.set32(DBIFC_CH_SUBTYPE, t);
      const std::string base = "T" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        if (put(h_, kSeg, rec_key(base, i), std::string(100, static_cast<char>('a' + t)),
                DBIFC_PUT_ADD) != 0)
          ++failures;
        if (i % 10 == 0 && AddUpdDBHdrDA(h_, kSeg, base.c_str(), 84, 16, ch.b, nullptr, 0) != 0)
          ++failures;
        if (get(h_, kSeg, rec_key(base, i / 2)).rc != 0) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto s = stats();
  EXPECT_EQ(at32(s, 28), kThreads * kEach);
  EXPECT_EQ(at32(s, 8), kThreads);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(key_nd(h_, kSeg, "<=", pad("T" + std::to_string(t), 16) + "999").second,
              rec_key("T" + std::to_string(t), kEach - 1));
    CommonHdr out;
    ASSERT_EQ(
        GetDBHdrDA(h_, kSeg, ("T" + std::to_string(t)).c_str(), 84, 0, out.b, 256, nullptr, 0), 0);
    EXPECT_EQ(out.i32(DBIFC_CH_SUBTYPE), t);
  }
}

// A thread of the session waiting for a file that another connection is
// writing leaves the file to the session's other threads: a read on it
// goes on meanwhile, and the wait ends with the writer.
TEST_F(Dbifc, AThreadWaitingForTheFileLeavesItToTheSessionsOtherThreads) {
  create();
  ASSERT_EQ(put(h_, kSeg, "READ", "before"), 0);
  dbifc_test_set_lock_wait(120000);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/" + kSeg).c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const long conflicts = dbifc_test_lock_conflicts();
  std::atomic<bool> written{false};
  std::thread waiting([&] {
    EXPECT_EQ(put(h_, kSeg, "WAITED", "after"), 0);
    written = true;
  });
  while (dbifc_test_lock_conflicts() == conflicts) std::this_thread::yield();
  EXPECT_EQ(get(h_, kSeg, "READ").data, "before");
  EXPECT_EQ(dbifc_test_connections(h_, kSeg, nullptr), 2) << "the read's own connection";
  EXPECT_FALSE(written.load()) << "the write went on before the writer ended";
  ASSERT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  waiting.join();
  EXPECT_EQ(get(h_, kSeg, "WAITED").data, "after");
}

// A session opens another connection of a file only when its threads keep
// finding every one in use: a few such uses share the connections open, and
// each further connection comes after the same number of them, up to four.
// Here the threads that keep connections in use wait for a record lock of
// another session.
TEST_F(Dbifc, FurtherConnectionsOfAFileOpenOnlyUnderSustainedContention) {
  create();
  ASSERT_EQ(put(h_, kSeg, "READ", "data"), 0);
  ASSERT_EQ(dbifc_test_connections(h_, kSeg, nullptr), 1);
  dbifc_test_set_lock_wait(120000);
  int16_t other = 0;
  ASSERT_EQ(OpnFPSDA(&other, "OTHER", 1, nullptr, nullptr), 0);
  char buf[16];
  int16_t len = 0;
  ASSERT_EQ(GetRecDA(other, kSeg, "==", "READ", 4, DBIFC_LOCK_NOWAIT, sizeof buf, &len, buf), 0);

  std::vector<std::thread> holders;
  std::atomic<int> done{0};
  auto in_hand = [&] {
    int n = -1;
    dbifc_test_connections(h_, kSeg, &n);
    return n;
  };
  // One more thread of the session waits for the lock with a connection in hand.
  auto hold = [&] {
    const int before = in_hand();
    holders.emplace_back([&] {
      char b[16];
      int16_t l = 0;
      EXPECT_EQ(GetRecDA(h_, kSeg, "==", "READ", 4, DBIFC_LOCK_WAIT, sizeof b, &l, b), 0);
      ++done;
    });
    while (in_hand() == before) std::this_thread::yield();
  };
  // Reads until the pool has `n` connections: how many it took, 0 when
  // 10,000 did not.
  auto reads_until = [&](int n) {
    for (int i = 1; i <= 10000; ++i) {
      EXPECT_EQ(get(h_, kSeg, "READ").data, "data");
      if (dbifc_test_connections(h_, kSeg, nullptr) == n) return i;
    }
    return 0;
  };

  hold();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(h_, kSeg, "READ").data, "data");
  EXPECT_EQ(dbifc_test_connections(h_, kSeg, nullptr), 1) << "a few contended reads";
  const int first = reads_until(2);
  ASSERT_GT(first, 0) << "reads that go on open another connection";
  const int grow_after = 3 + first;
  // Reads that find the new connection idle count for nothing.
  for (int i = 0; i < grow_after; ++i) EXPECT_EQ(get(h_, kSeg, "READ").data, "data");
  EXPECT_EQ(dbifc_test_connections(h_, kSeg, nullptr), 2);
  for (int n = 3; n <= 4; ++n) {
    hold();  // on the idle connection
    EXPECT_EQ(reads_until(n), grow_after) << n << " connections";
  }
  hold();
  for (int i = 0; i < grow_after; ++i) EXPECT_EQ(get(h_, kSeg, "READ").data, "data");
  EXPECT_EQ(dbifc_test_connections(h_, kSeg, nullptr), 4) << "four at most";
  EXPECT_EQ(done.load(), 0);

  EXPECT_EQ(CloSesDA(other), 0);  // lets the lock go
  for (auto& t : holders) t.join();
  EXPECT_EQ(done.load(), 4);
}

TEST_F(Dbifc, TwoProcessesOnOneFileLoseNoWrite) {
  create("C.DB", 16, 16);
  ASSERT_EQ(put(h_, "C.DB", "COUNT", "0"), 0);
  constexpr int kEach = 150;
  std::vector<vstest::Child> kids;
  for (int i = 0; i < 2; ++i)
    kids.emplace_back(std::vector<std::string>{vstest::bin("dbifc_child"), "count", "C.DB",
                                               std::to_string(kEach)});
  for (auto& k : kids) {
    EXPECT_EQ(k.line(), "done");
    EXPECT_EQ(k.wait().code, 0);
  }
  EXPECT_EQ(get(h_, "C.DB", "COUNT").data, std::to_string(2 * kEach));
  EXPECT_EQ(at32(stats("C.DB"), 28), 2 * kEach + 1);
}

// The sessions of one process take turns writing a file: however a write
// ends, the next writer gets in at once, and writers at the same time all
// land.
TEST_F(Dbifc, WritersOfOneProcessTakeTurns) {
  create();
  int16_t other = 0;
  ASSERT_EQ(OpnFPSDA(&other, "OTHER", 1, nullptr, nullptr), 0);
  ASSERT_EQ(put(h_, kSeg, "K", "a"), 0);
  dbifc_test_set_lock_wait(50);  // a write lock left held shows as 240
  struct Case {
    const char* what;
    int mode;
    const char* key;
    int16_t rc;
  } cases[] = {
      {"an add of a key there", DBIFC_PUT_ADD, "K", DBIFC_RC_EXISTS},
      {"a delete of a key not there", DBIFC_PUT_DELETE, "NONE", DBIFC_RC_NOT_FOUND},
      {"a replace", DBIFC_PUT_REPLACE, "K", 0},
      {"an add", DBIFC_PUT_ADD, "NEW", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(put(h_, kSeg, c.key, "b", c.mode), c.rc);
    EXPECT_EQ(put(other, kSeg, "OTHER", "c"), 0);
  }
  dbifc_test_set_lock_wait(30000);
  EXPECT_EQ(CloSesDA(other), 0);

  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> ts;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      int16_t h = 0;
      if (OpnFPSDA(&h, "WRITER", 1, nullptr, nullptr) != 0) return failed.fetch_add(1), void();
      for (int i = 0; i < kEach; ++i)
        if (put(h, kSeg, "T" + std::to_string(t) + "N" + std::to_string(i), "d", DBIFC_PUT_ADD) !=
            0)
          failed.fetch_add(1);
      CloSesDA(h);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failed.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(get(h_, kSeg, "T" + std::to_string(t) + "N" + std::to_string(i)).data, "d");
}

// Writers that find the file held get it in the order they came, threads
// of this process and other processes alike: none is passed over while
// later ones write, however long the set-up takes on a loaded machine (the
// first writer is served for all of it, waiting for the file).
TEST_F(Dbifc, WritersTakeTheFileInTheOrderTheyCame) {
  create();
  constexpr int kWriters = 6;
  std::vector<vstest::Child> kids;
  for (int w = 1; w < kWriters; w += 2) {
    kids.emplace_back(
        std::vector<std::string>{vstest::bin("dbifc_child"), "add", kSeg, "W" + std::to_string(w)});
    ASSERT_EQ(kids.back().line(), "ready");
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/" + kSeg).c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int w = 0; w < kWriters; ++w) {
    const std::string key = "W" + std::to_string(w);
    if (w % 2 == 1) {
      vstest::Child& kid = kids[static_cast<size_t>(w / 2)];
      ASSERT_TRUE(kid.send("go\n"));
      ASSERT_EQ(kid.line(), "waiting");
      continue;
    }
    const long conflicts = dbifc_test_lock_conflicts();
    threads.emplace_back([&, key] {
      if (put(h_, kSeg, key, "x", DBIFC_PUT_ADD) != 0) failed.fetch_add(1);
    });
    while (dbifc_test_lock_conflicts() == conflicts) std::this_thread::yield();
  }
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  for (auto& t : threads) t.join();
  for (auto& k : kids) {
    EXPECT_EQ(k.line(), "added 0");
    EXPECT_EQ(k.wait().code, 0);
  }
  EXPECT_EQ(failed.load(), 0);
  // The order of the adds: the order of the rows.
  std::string order;
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                holder, "SELECT k FROM keyspace WHERE k >= x'57' AND k < x'58' ORDER BY rowid", -1,
                &s, nullptr),
            SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    order += std::string(reinterpret_cast<const char*>(sqlite3_column_blob(s, 0)), 2);
  sqlite3_finalize(s);
  sqlite3_close(holder);
  EXPECT_EQ(order, "W0W1W2W3W4W5");
}

TEST_F(Dbifc, NamedLocksAcrossSessionsAndProcesses) {
  int16_t other = 0;
  ASSERT_EQ(OpnFPSDA(&other, "OTHER", 1, nullptr, nullptr), 0);
  // Held by this session: another session waits or is refused.
  ASSERT_EQ(GetLokDA(h_, "APP.STl&sst", "StateTbl", 8, 0), 0);
  EXPECT_EQ(GetLokDA(h_, "app.stl&SST", "StateTbl", 8, 1), 0);  // again, any case
  EXPECT_EQ(GetLokDA(other, "APP.STl&sst", "load", 4, 1), DBIFC_RC_LOCKED);
  EXPECT_EQ(GetLokDA(other, "OTHER.LCK", "load", 4, 1), 0);
  dbifc_test_set_lock_wait(50);
  EXPECT_EQ(GetLokDA(other, "APP.STl&sst", "load", 4, 0), DBIFC_RC_LOCKED);  // bounded
  dbifc_test_set_lock_wait(30000);

  // Option 0 waits for the holder to let go.
  const long conflicts = dbifc_test_lock_conflicts();
  std::atomic<int> waited{-1};
  std::thread t([&] { waited = GetLokDA(other, "APP.STl&sst", "load", 4, 0); });
  while (dbifc_test_lock_conflicts() == conflicts) std::this_thread::yield();
  EXPECT_EQ(waited.load(), -1);
  EXPECT_EQ(RelLokDA(h_, "APP.STl&sst"), 0);
  t.join();
  EXPECT_EQ(waited.load(), 0);
  EXPECT_EQ(GetLokDA(h_, "APP.STl&sst", "x", 1, 1), DBIFC_RC_LOCKED);

  // A lock dies with its session.
  EXPECT_EQ(CloSesDA(other), 0);
  EXPECT_EQ(GetLokDA(h_, "APP.STl&sst", "x", 1, 1), 0);
  EXPECT_EQ(RelLokDA(h_, "APP.STl&sst"), 0);

  // ... and with its process.
  vstest::Child holder({vstest::bin("dbifc_child"), "hold", "PROC.LCK"});
  ASSERT_EQ(holder.line(), "locked 0");
  EXPECT_EQ(GetLokDA(h_, "PROC.LCK", "x", 1, 1), DBIFC_RC_LOCKED);
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait().signal, SIGKILL);
  EXPECT_EQ(GetLokDA(h_, "PROC.LCK", "x", 1, 1), 0);
}

TEST_F(Dbifc, RecordLocks) {
  create("ACT.TBL", 8, 64);
  ASSERT_EQ(put(h_, "ACT.TBL", "K1", "one"), 0);
  ASSERT_EQ(put(h_, "ACT.TBL", "K2", "two"), 0);
  int16_t other = 0;
  ASSERT_EQ(OpnFPSDA(&other, "OTHER", 1, nullptr, nullptr), 0);
  char buf[64];
  int16_t len = 0;
  auto read = [&](int16_t h, const char* key, int mode) {
    return GetRecDA(h, "ACT.TBL", "==", key, 2, mode, sizeof buf, &len, buf);
  };
  ASSERT_EQ(read(h_, "K1", DBIFC_LOCK_NOWAIT), 0);
  EXPECT_EQ(read(other, "K1", DBIFC_LOCK_NOWAIT), DBIFC_RC_LOCKED);
  EXPECT_EQ(read(other, "K1", DBIFC_LOCK_NONE), 0);  // a plain read is not held up
  EXPECT_EQ(read(other, "K2", DBIFC_LOCK_NOWAIT), 0);
  EXPECT_EQ(read(other, "K3", DBIFC_LOCK_NOWAIT), DBIFC_RC_NOT_FOUND);
  // Writing the record lets it go.
  EXPECT_EQ(put(h_, "ACT.TBL", "K1", "uno"), 0);
  EXPECT_EQ(read(other, "K1", DBIFC_LOCK_NOWAIT), 0);  // and other's K2 lock goes
  EXPECT_EQ(read(h_, "K2", DBIFC_LOCK_NOWAIT), 0);
  EXPECT_EQ(read(h_, "K1", DBIFC_LOCK_NOWAIT), DBIFC_RC_LOCKED);
  // A walk with a lock locks the key it finds; closing the file lets it go.
  std::string key = "K2";
  EXPECT_EQ(GetKeyDA(h_, "ACT.TBL", ">", key.data(), 2, DBIFC_LOCK_NOWAIT, sizeof buf, &len, buf),
            DBIFC_RC_NOT_FOUND);
  key = "K ";
  EXPECT_EQ(
      GetKeyDA(other, "ACT.TBL", ">", key.data(), 2, DBIFC_LOCK_NOWAIT, sizeof buf, &len, buf), 0);
  EXPECT_EQ(key, "K1");
  // The close answers that this session still holds K2.
  EXPECT_EQ(ClsFilDA(other, "ACT.TBL"), DBIFC_RC_LOCKED);
  EXPECT_EQ(read(h_, "K1", DBIFC_LOCK_NOWAIT), 0);
  EXPECT_EQ(read(h_, "K1", 3), DBIFC_RC_INVALID);
  EXPECT_EQ(ClsFilDA(h_, "ACT.TBL"), 0);  // nobody else holds one
  EXPECT_EQ(ClsFilDA(other, "ACT.TBL"), 0);
  EXPECT_EQ(CloSesDA(other), 0);

  // A session of another process holds K1: the close answers so until the
  // process is gone. A lock on another file does not count.
  create("OTHER.TBL", 8, 64);
  ASSERT_EQ(put(h_, "OTHER.TBL", "K1", "one"), 0);
  vstest::Child holder({vstest::bin("dbifc_child"), "hold-record", "ACT.TBL", "K1"});
  ASSERT_EQ(holder.line(), "locked 0");
  EXPECT_EQ(ClsFilDA(h_, "OTHER.TBL"), 0);
  EXPECT_EQ(ClsFilDA(h_, "ACT.TBL"), DBIFC_RC_LOCKED);
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait().signal, SIGKILL);
  EXPECT_EQ(ClsFilDA(h_, "ACT.TBL"), 0);
}

}  // namespace
