// Segment store on real DBIFC files: store, delete, loads into the cache,
// sessions local and remote.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dbifc.h"
#include "memdir.h"
#include "segstore.h"
#include "testenv.h"

namespace segstore_test {

using namespace vfunc;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDb = "VOICE.DB";

SegDesc desc(const std::string& key, uint16_t type = 3, const std::string& node = "NODE1") {
  SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.node, node.data(), node.size());
  std::memcpy(d.db, kDb, std::strlen(kDb));
  std::memcpy(d.key, key.data(), key.size());
  d.type = type;
  d.encoding = 1;
  return d;
}

std::string bytes(std::size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF);
  return s;
}

std::vector<unsigned char> voice_props(int32_t rate = 8000, int32_t size = 8,
                                       const std::string& comment = "") {
  std::vector<unsigned char> p(kVoiceProps, 0);
  const int32_t v[4] = {0, 2, rate, size};
  std::memcpy(p.data(), v, sizeof v);
  std::memcpy(p.data() + 16, comment.data(), comment.size());
  return p;
}

class SegStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every record written is flushed: in memory that costs nothing.
    mem_.place("data");
    mem_.place("remote");
    vstest::write_file("VSGBL.CFG", "db_path \"data\"\n");
    vstest::write_file(DBIFC_NODE_FILE, "REMOTE remote\n");
    diag_.report = [this](int m, int, const std::string& insert, long) {
      std::lock_guard g(mu_);
      msgs_.push_back(std::to_string(m) + " " + insert);
    };
    store_.set_node("NODE1", "NODE1");
    store_.size_local(1);
    ASSERT_EQ(store_.open_local(0, nullptr), 0);
    own_ = store_.local_entry(0);
    ASSERT_EQ(CreateDA(static_cast<int16_t>(own_->handle), kDb, 19, 4096, 0), 0);
  }
  void TearDown() override {
    for (auto& e : store_.local())
      if (e.handle != -1) CloSesDA(static_cast<int16_t>(e.handle));
    for (int i = 0; i < kRemoteEntries; ++i)
      if (store_.remote()[i].handle != -1)
        CloSesDA(static_cast<int16_t>(store_.remote()[i].handle));
  }
  int16_t h() const { return static_cast<int16_t>(own_->handle); }

  int store(const std::string& key, const std::string& data, int32_t stored, bool complete,
            const std::vector<unsigned char>& props = voice_props(), int subtype = 1) {
    return store_.store_seg(own_, desc(key), data.data(), static_cast<int32_t>(data.size()), stored,
                            complete, subtype, 0, nullptr, props.data());
  }
  // Record numbers present for a key base.
  std::vector<int> records(const std::string& key) {
    std::vector<int> out;
    for (int n = 0; n < kMaxRecords; ++n) {
      std::string k = rec_key(desc(key), n);
      char buf[4096];
      int16_t len = 0;
      if (GetRecDA(h(), kDb, "==", k.data(), 19, 0, sizeof buf, &len, buf) == 0) out.push_back(n);
    }
    return out;
  }
  struct Hdr {
    int rc;
    int32_t subtype, length, recs, duration, obj_type, hdr_len;
  };
  Hdr header(const std::string& key) {
    unsigned char common[kCommonHdr], seg[kSegHdrMax];
    const int rc =
        GetDBHdrDA(h(), kDb, key.c_str(), kObjType, 0, common, sizeof common, seg, sizeof seg);
    Hdr r{rc, 0, 0, 0, 0, 0, 0};
    if (rc == 0) {
      std::memcpy(&r.obj_type, common + 4, 4);
      std::memcpy(&r.hdr_len, common + 12, 4);
      std::memcpy(&r.subtype, common + 8, 4);
      std::memcpy(&r.length, seg + 8, 4);
      std::memcpy(&r.recs, seg + 16, 4);
      std::memcpy(&r.duration, seg + 60, 4);
    }
    return r;
  }
  void put_rec(const std::string& key, int n, const std::string& data) {
    const std::string k = rec_key(desc(key), n);
    ASSERT_EQ(PutRecDA(h(), kDb, k.data(), 19, 2, static_cast<int>(data.size()), data.data()), 0);
  }

  vstest::MemoryDir mem_;  // first made, last removed
  Diag diag_;
  std::mutex mu_;
  std::vector<std::string> msgs_;
  VfCache cache_{16, 0, diag_};
  SegStore store_{cache_, diag_};
  DbSess* own_ = nullptr;
};

}  // namespace

TEST_F(SegStoreTest, StoreEdgeCases) {
  struct Call {
    std::size_t len;
    int32_t stored;
    bool complete;
    int rc;
  };
  struct Case {
    const char* name;
    std::vector<Call> calls;
    std::vector<int> recs;
    int hdr_rc;
    int32_t hdr_len, hdr_recs;
  } cases[] = {
      {"two calls of 8,192 and 100",
       {{8192, 0, false, 0}, {100, 8192, true, 0}},
       {0, 1, 2},
       0,
       8292,
       3},
      {"rewrite of 10 records with 3",
       {{10 * 4096, 0, true, 0}, {3 * 4096 - 5, 0, true, 0}},
       {0, 1, 2},
       0,
       3 * 4096 - 5,
       3},
      {"total 0 deletes the header", {{5000, 0, true, 0}, {0, 0, true, 0}}, {}, 4, 0, 0},
      {"records 000 to 999", {{1000 * 4096, 0, true, 0}}, {}, 0, 1000 * 4096, 1000},
      {"a store reaching record 1,000 is refused", {{1000 * 4096 + 1, 0, true, 3}}, {}, 4, 0, 0},
      {"continuing beyond record 999 is refused",
       {{999 * 4096, 0, false, 0}, {4097, 999 * 4096, true, 3}},
       {},
       0,
       0,
       0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "SEG" + std::to_string(n++);
    for (const auto& call : c.calls)
      EXPECT_EQ(store(key, bytes(call.len, n), call.stored, call.complete), call.rc);
    const Hdr hd = header(key);
    EXPECT_EQ(hd.rc, c.hdr_rc);
    if (c.hdr_rc == 0 && c.hdr_len != 0) {
      EXPECT_EQ(hd.subtype, 1);
      EXPECT_EQ(hd.length, c.hdr_len);
      EXPECT_EQ(hd.recs, c.hdr_recs);
    }
    const std::vector<int> got = records(key);
    if (c.hdr_recs == 1000)
      EXPECT_EQ(got.size(), 1000u);
    else if (std::string(c.name).find("continuing") != std::string::npos)
      EXPECT_EQ(got.size(), 999u);  // nothing more written; the header stays incomplete
    else
      EXPECT_EQ(got, c.recs);
  }
  EXPECT_EQ(header("SEG5").subtype, -1);
}

TEST_F(SegStoreTest, VoiceDurationIsStoredForTheFourRates) {
  EXPECT_EQ(store("D8", bytes(8000), 0, true, voice_props(8000, 8)), 0);
  EXPECT_EQ(header("D8").duration, 1000);
  EXPECT_EQ(header("D8").obj_type, kObjType);
  EXPECT_EQ(header("D8").hdr_len, 60 + kVoiceProps);
  EXPECT_EQ(store("D6", bytes(3001), 0, true, voice_props(6000, 4)), 0);
  EXPECT_EQ(header("D6").duration, 1000);  // (3001 + 1) / 3
  EXPECT_EQ(store("DX", bytes(100), 0, true, voice_props(11025, 8)), 0);
  EXPECT_EQ(header("DX").duration, 0);
}

TEST_F(SegStoreTest, DeleteWithAndWithoutHeader) {
  ASSERT_EQ(store("A", bytes(9000), 0, true), 0);
  EXPECT_EQ(store_.delete_seg(own_, desc("A")), 0);
  EXPECT_EQ(header("A").rc, 4);
  EXPECT_TRUE(records("A").empty());
  put_rec("B", 0, "x");
  put_rec("B", 1, "y");
  EXPECT_EQ(store_.delete_seg(own_, desc("B")), kSegNotFound);
  EXPECT_TRUE(records("B").empty());
  EXPECT_EQ(store_.delete_seg(own_, desc("C")), kSegNotFound);
}

TEST_F(SegStoreTest, ExistsAndChangedCodes) {
  ASSERT_EQ(store("A", bytes(10), 0, true), 0);
  EXPECT_EQ(store_.check_seg_exists(own_, desc("A")), 0);
  EXPECT_EQ(store_.check_seg_exists(own_, desc("NONE")), kSegMissing);
  SegDesc nofile = desc("A");
  std::memcpy(nofile.db, "NOFILE.DB   ", 12);
  EXPECT_EQ(store_.check_seg_exists(own_, nofile), kFileMissing);

  // Not cached: changed, with the value for the load.
  int32_t v = 0;
  ASSERT_EQ(store_.check_seg_chg(own_, desc("A"), &v), 0);
  Slot* s = nullptr;
  ASSERT_EQ(cache_.cache_seg(desc("A"), &s, v,
                             [&](Slot& sl) {
                               Use u{h(), own_, false};
                               return store_.load(u, sl);
                             }),
            0);
  cache_.de_cache_seg(s, 1);
  int32_t v2 = 0;
  ASSERT_EQ(store_.check_seg_chg(own_, desc("A"), &v2), 0);
  EXPECT_EQ(s->state, kInUse);  // unchanged: stays cached
  {
    std::lock_guard g(cache_.lock());
    EXPECT_EQ(cache_.stats().changed, 1);
    EXPECT_EQ(cache_.stats().unchanged, 1);
  }
  // Written behind the cache's back: changed, purged.
  const std::string other = bytes(30);
  unsigned char ch[kCommonHdr] = {};
  ASSERT_EQ(AddUpdDBHdrDA(h(), kDb, "A", kObjType, 1, ch, nullptr, 0), 0);
  ASSERT_EQ(store_.check_seg_chg(own_, desc("A"), &v2), 0);
  EXPECT_NE(v2, v);
  EXPECT_EQ(s->state, kFree);
  ASSERT_EQ(cache_.cache_seg(desc("A"), &s, v2,
                             [&](Slot& sl) {
                               Use u{h(), own_, false};
                               return store_.load(u, sl);
                             }),
            0);
  cache_.de_cache_seg(s, 1);
  ASSERT_EQ(store("A", bytes(20), 0, true), 0);  // a store purges it
  EXPECT_EQ(s->state, kFree);
}

TEST_F(SegStoreTest, LongVoiceSegmentCachesFifteenRecordsAndTheTailLater) {
  const std::string data = bytes(61441, 3);
  ASSERT_EQ(store("LONG", data, 0, true), 0);
  Slot* s = nullptr;
  Use u{h(), own_, false};
  ASSERT_EQ(cache_.cache_seg(desc("LONG"), &s, 0, [&](Slot& sl) { return store_.load(u, sl); }), 0);
  ASSERT_EQ(s->chain.size(), 1u);
  EXPECT_EQ(s->chain[0].used, 61440);
  EXPECT_EQ(s->cache_len, 61448);
  EXPECT_EQ(s->seg_len, 61441);
  EXPECT_EQ(s->nc_len, 1);
  EXPECT_EQ(s->nc_rec, 15);
  EXPECT_EQ(std::memcmp(s->chain[0].data.data(), data.data(), 61440), 0);
  int32_t remaining = s->nc_len, next = s->nc_rec;
  Chunk tail;
  ASSERT_EQ(store_.get_chunk_v(u, s->desc, &remaining, &next, &tail), 0);
  EXPECT_EQ(tail.used, 1);
  EXPECT_EQ(tail.data[0], static_cast<unsigned char>(data.back()));
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(next, 30);
}

TEST_F(SegStoreTest, TextLoads) {
  struct Case {
    const char* name;
    std::string key;
    int subtype;
    std::string data, comment;
    int rc;
    std::string text;
  } cases[] = {
      {"voice as text, empty comment", "ABC", 1, "xx", "", 0, "A, B, C, "},
      {"voice as text, its comment", "CMT", 1, "xx", "hello", 0, "hello"},
      {"text records", "TXT", 2, "some text", "", 0, "some text"},
      {"empty text is one blank", "EMPTY", 2, "", "", 0, " "},
      {"missing", "NONE", 0, "", "", kSegMissing, ""},
  };
  Use u{h(), own_, false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.subtype == 1) {
      ASSERT_EQ(store(c.key, c.data, 0, true, voice_props(8000, 8, c.comment)), 0);
    }
    if (c.subtype == 2) {
      std::vector<unsigned char> tp(kTextProps, 0);
      ASSERT_EQ(store(c.key, c.data, 0, true, tp, 2), 0);
      if (c.data.empty()) {  // an empty header of its own: length 0 stays
        unsigned char ch[kCommonHdr] = {}, sh[116] = {};
        const int32_t two = 2;
        std::memcpy(ch + 8, &two, 4);
        ASSERT_EQ(AddUpdDBHdrDA(h(), kDb, c.key.c_str(), kObjType, 0x40000010, ch, sh, 116), 0);
      }
    }
    Slot* s = nullptr;
    const int rc =
        cache_.cache_seg(desc(c.key, 4), &s, 0, [&](Slot& sl) { return store_.load(u, sl); });
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->chain[0].data.data()),
                            static_cast<std::size_t>(s->chain[0].used)),
                c.text);
      cache_.de_cache_seg(s, 1);
    }
  }
  EXPECT_NE(std::find(msgs_.begin(), msgs_.end(), "3733 NODE1 / VOICE.DB / ABC"), msgs_.end());
}

TEST_F(SegStoreTest, TwoInstancesAskingAtOnceLoadOnce) {
  ASSERT_EQ(store("SHARED", bytes(20000), 0, true), 0);
  Use u{h(), own_, false};
  constexpr int kThreads = 8;
  std::vector<Slot*> got(kThreads);
  std::vector<std::thread> ts;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) {
      }
      ASSERT_EQ(cache_.cache_seg(desc("SHARED"), &got[static_cast<std::size_t>(t)], 0,
                                 [&](Slot& sl) { return store_.load(u, sl); }),
                0);
    });
  for (auto& t : ts) t.join();
  for (Slot* s : got) EXPECT_EQ(s, got[0]);
  EXPECT_EQ(got[0]->use_cnt, kThreads);
  EXPECT_EQ(store_.reads(), 1 + 5);  // one header and 5 records
}

TEST_F(SegStoreTest, RemoteSessionLostIsReopenedOnTheNextRequest) {
  int16_t rh = -1;
  int work = 0;
  ASSERT_EQ(OpnFPSDA(&rh, "SETUP", 1, &work, nullptr), 0);
  CloSesDA(rh);
  // The remote node's database.
  ASSERT_EQ(OpnSesDAE(&rh, "SETUP", "REMOTE", 1, 0, 40, 8, 96, nullptr, 0), 0);
  ASSERT_EQ(CreateDA(rh, kDb, 19, 4096, 0), 0);
  CloSesDA(rh);

  const SegDesc d = desc("R1", 3, "REMOTE");
  const auto props = voice_props();
  const std::string data = bytes(100);
  ASSERT_EQ(store_.store_seg(own_, d, data.data(), 100, 0, true, 1, 0, nullptr, props.data()), 0);
  EXPECT_TRUE(fs::exists("remote/" + std::string(kDb)));
  DbSess& e = store_.remote()[0];
  const int32_t first = e.handle;
  ASSERT_NE(first, -1);
  EXPECT_EQ(e.kind, 2);
  ASSERT_EQ(dbifc_test_lose_session(static_cast<int16_t>(first)), 0);
  EXPECT_EQ(store_.check_seg_exists(own_, d), kAccessFailed);  // 301
  EXPECT_EQ(e.handle, -1);
  EXPECT_EQ(store_.check_seg_exists(own_, d), 0);  // re-opened
  EXPECT_NE(e.handle, -1);
  EXPECT_NE(e.handle, first);

  // An unknown node gets no session.
  const SegDesc u = desc("R1", 3, "NOWHERE");
  EXPECT_EQ(store_.check_seg_exists(own_, u), kAccessFailed);
  EXPECT_EQ(msgs_.back(), "2417 NOWHERE");
  EXPECT_EQ(store_.store_seg(own_, u, data.data(), 100, 0, true, 1, 0, nullptr, props.data()),
            kNoStoreSession);
}

// Two whole stores into one segment at once leave one of them whole, never
// a mixture of their records: from two instances of one process (one shared
// database session), and from two processes (two stores, two sessions).
TEST_F(SegStoreTest, TwoStoresAtOnceLeaveOneWhole) {
  SegStore other{cache_, diag_};
  other.set_node("NODE1", "NODE1");
  other.size_local(1);
  ASSERT_EQ(other.open_local(0, nullptr), 0);
  struct Case {
    const char* name;
    SegStore* second;
    DbSess* second_own;
  } cases[] = {{"one process", &store_, own_}, {"two processes", &other, other.local_entry(0)}};
  // Lengths in whole and part records: the longer leaves records behind a
  // shorter one that is not whole.
  const std::string a = bytes(5 * 4096 + 100, 1), b = bytes(3 * 4096 + 7, 2);
  const auto props = voice_props();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 20; ++round) {
      std::atomic<int> ready{0};
      auto run = [&](SegStore* st, DbSess* own, const std::string& data) {
        ++ready;
        while (ready < 2) {
        }
        EXPECT_EQ(
            st->store_seg(own, desc("MESSAGE"), data.data(), static_cast<int32_t>(data.size()), 0,
                          true, 1, 0, nullptr, props.data()),
            0);
      };
      std::thread t1(run, &store_, own_, a), t2(run, c.second, c.second_own, b);
      t1.join();
      t2.join();
      const Hdr hd = header("MESSAGE");
      ASSERT_EQ(hd.rc, 0);
      const std::string& whole = hd.length == static_cast<int32_t>(a.size()) ? a : b;
      ASSERT_EQ(hd.length, static_cast<int32_t>(whole.size())) << round;
      const int n = static_cast<int>((whole.size() + 4095) / 4096);
      EXPECT_EQ(hd.recs, n);
      std::vector<int> want(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) want[static_cast<std::size_t>(i)] = i;
      ASSERT_EQ(records("MESSAGE"), want) << round;
      std::string got;
      for (int i = 0; i < n; ++i) {
        const std::string k = rec_key(desc("MESSAGE"), i);
        char buf[4096];
        int16_t len = 0;
        ASSERT_EQ(GetRecDA(h(), kDb, "==", k.data(), 19, 0, sizeof buf, &len, buf), 0);
        got.append(buf, static_cast<std::size_t>(len));
      }
      ASSERT_EQ(got, whole) << round;
    }
  }
  CloSesDA(static_cast<int16_t>(other.local_entry(0)->handle));
}

// The application data server writes the header with zeros where this
// sub-server keeps version, object type and length, under a key
// blank-padded to 19: the segment loads all the same.
TEST_F(SegStoreTest, HeaderWrittenByTheDataServerLoads) {
  unsigned char ch[kCommonHdr] = {}, sh[60 + 16] = {};
  const int32_t one = 1, len = 5000, rec = 4096, n = 2, rate = 8000, size = 8, law = 1;
  std::memcpy(ch + 8, &one, 4);
  std::memcpy(sh + 8, &len, 4);
  std::memcpy(sh + 12, &rec, 4);
  std::memcpy(sh + 16, &n, 4);
  std::memcpy(sh + 64, &law, 4);
  std::memcpy(sh + 68, &rate, 4);
  std::memcpy(sh + 72, &size, 4);
  const std::string key = "ADS                ";  // 19 characters
  ASSERT_EQ(AddUpdDBHdrDA(h(), kDb, key.c_str(), kObjType, 0x40000010, ch, sh, sizeof sh), 0);
  const std::string data = bytes(5000, 9);
  put_rec("ADS", 0, data.substr(0, 4096));
  put_rec("ADS", 1, data.substr(4096));
  Use u{h(), own_, false};
  Slot* s = nullptr;
  ASSERT_EQ(cache_.cache_seg(desc("ADS"), &s, 0, [&](Slot& sl) { return store_.load(u, sl); }), 0);
  EXPECT_EQ(s->seg_len, 5000);
  EXPECT_EQ(s->props.voice.rate, 8000);
  EXPECT_EQ(s->props.voice.law, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->chain[0].data.data()), 5000), data);
  EXPECT_EQ(store_.check_seg_exists(own_, desc("ADS")), 0);
  EXPECT_EQ(store_.delete_seg(own_, desc("ADS")), 0);
  EXPECT_TRUE(records("ADS").empty());
}

}  // namespace segstore_test
