// Voice cache: sizing, lookup stamps, the slot choice, purge and failed
// loads, with a loader that fills the slot as a database load would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vfcache.h"

namespace vfcache_test {

using namespace vfunc;

namespace {

SegDesc desc(const std::string& key, uint16_t type = 3) {
  SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.node, "NODE1", 5);
  std::memcpy(d.db, "VOICE.DB", 8);
  std::memcpy(d.key, key.data(), key.size());
  d.type = type;
  d.encoding = 1;
  return d;
}

struct Fixture {
  Diag diag;
  std::vector<std::string> logs;
  VfCache cache;
  std::atomic<int> loads{0};
  Fixture(int slots, long limit) : cache(slots, limit, diag) {
    diag.log = [this](const std::string& s) { logs.push_back(s); };
  }
  // Loads `key` with `bytes` of cache; the slot stays held.
  Slot* hold(const std::string& key, int32_t bytes = 1000, int* rc_out = nullptr) {
    Slot* s = nullptr;
    const int rc = cache.cache_seg(desc(key), &s, 0, [&](Slot& sl) {
      ++loads;
      Chunk c;
      c.data.assign(static_cast<std::size_t>(bytes - 8), 0);
      sl.seg_len = bytes - 8;
      sl.add_chunk(std::move(c));
      return 0;
    });
    if (rc_out) *rc_out = rc;
    return rc == 0 ? s : nullptr;
  }
  // Loads and releases: an idle in-use slot.
  Slot* idle(const std::string& key, int32_t bytes = 1000) {
    Slot* s = hold(key, bytes);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(cache.de_cache_seg(s, 1), 0);
    return s;
  }
  int index(Slot* s) { return cache.index_of(s); }
};

}  // namespace

TEST(VfCacheSizing, CardKeysTable) {
  struct Case {
    int instances;
    bool prm_ok;
    long vchm, vchs;  // -1: key missing
    long limit;
    int slots;
  } cases[] = {
      {4, true, -1, -1, 0, 5},          // no VCHM: no limit, instances + 1
      {4, true, -1, 50, 0, 5},          // VCHS not read without VCHM
      {4, true, 100, -1, 102400, 600},  // VCHS missing: 600
      {4, true, 10, -1, 72000, 600},    // raised to instances x 18,000
      {4, true, 1000, 2, 1024000, 5},   // at least instances + 1
      {4, true, 1000, 700, 1024000, 600},
      {4, true, 1000, 50, 1024000, 50},
      {4, false, -1, -1, 72000, 5},  // files unreadable: both the instance count
      {100, false, -1, -1, 1800000, 101},
  };
  Diag d;
  for (const auto& c : cases) {
    const CacheSize s = size_cache(c.instances, c.prm_ok, c.vchm, c.vchs, d);
    EXPECT_EQ(s.mem_limit, c.limit) << c.instances << " " << c.vchm << " " << c.vchs;
    EXPECT_EQ(s.slots, c.slots) << c.instances << " " << c.vchm << " " << c.vchs;
  }
}

TEST(VfCache, StampsRunDownFromTheTopAndWrap) {
  Fixture f(4, 0);
  Slot* a = f.hold("A");
  EXPECT_EQ(a->seq, 0xFFFFFFFFu);  // the counter is decremented before stamping
  Slot* b = f.hold("B");
  EXPECT_EQ(b->seq, 0xFFFFFFFEu);
  Slot* again = f.hold("A");  // a hit moves the counter twice
  EXPECT_EQ(again, a);
  EXPECT_EQ(a->seq, 0xFFFFFFFCu);
  EXPECT_EQ(a->use_cnt, 2);
  EXPECT_EQ(f.loads, 2);
  {
    std::lock_guard g(f.cache.lock());
    EXPECT_EQ(f.cache.stats().found, 1);
    EXPECT_EQ(f.cache.stats().not_found, 2);
  }
}

// The slot a claim takes, after loading the given idle and held segments.
TEST(VfCache, ChoiceTable) {
  struct Case {
    const char* name;
    int slots;
    long limit;
    uint32_t start_seq;
    std::vector<std::pair<int32_t, bool>> segs;  // bytes, held
    int want;                                    // slot taken, or -1 for 9003
  } cases[] = {
      {"free unused slot first", 3, 0, 0, {{1000, false}}, 1},
      {"least recently used idle", 3, 0, 0, {{1000, false}, {1000, false}, {1000, false}}, 0},
      {"held slots are never stolen", 3, 0, 0, {{1000, true}, {1000, false}, {1000, true}}, 1},
      {"every slot held: cache full", 2, 0, 0, {{1000, true}, {1000, true}}, -1},
      // Stamped 0 (the counter was at 1): never the least recently used.
      {"stamp 0 never LRU", 2, 0, 1, {{1000, false}, {1000, true}}, -1},
      // Limit: 10,000 + 50,000 in use, + 61,440 exceeds 100,000: largest.
      {"largest when memory exceeded", 3, 100000, 0, {{10000, false}, {50000, false}}, 1},
      // 60,000 + 61,440 within 200,000: the unused slot, not the large one.
      {"limit not exceeded takes a free slot", 3, 200000, 0, {{10000, false}, {50000, false}}, 2},
      {"exceeded without idle: still the candidate", 3, 100000, 0, {{50000, true}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.slots, c.limit);
    f.cache.set_sequence(c.start_seq);
    int i = 0;
    for (const auto& [bytes, held] : c.segs) {
      const std::string key = "SEG" + std::to_string(i++);
      if (held)
        ASSERT_NE(f.hold(key, bytes), nullptr);
      else
        f.idle(key, bytes);
    }
    int rc = -1;
    Slot* s = f.hold("NEW", 1000, &rc);
    if (c.want < 0) {
      EXPECT_EQ(rc, kCacheFull);
      EXPECT_EQ(f.logs.back(), "get_vfc_slot failed - cache full, cannot steal");
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(f.index(s), c.want);
    }
  }
}

TEST(VfCache, LruIsTheOldestUseAfterHits) {
  Fixture f(3, 0);
  Slot* a = f.idle("A");
  f.idle("B");
  f.idle("C");
  Slot* a2 = f.hold("A");  // A used again: B is now the oldest
  ASSERT_EQ(a2, a);
  f.cache.de_cache_seg(a, 1);
  Slot* d = f.hold("D");
  EXPECT_EQ(f.index(d), 1);
  std::lock_guard g(f.cache.lock());
  EXPECT_EQ(f.cache.stats().steal_lru, 1);
}

// Every loaded name hits its own slot; a stolen slot's old name misses
// and loads again while the other names still hit.
TEST(VfCache, NamesHitTheirSlotsUntilStolen) {
  constexpr int kSlots = 300;
  Fixture f(kSlots, 0);
  std::vector<Slot*> slots;
  for (int i = 0; i < kSlots; ++i) slots.push_back(f.idle("K" + std::to_string(i)));
  for (int i = kSlots - 1; i >= 0; --i) {
    Slot* s = f.hold("K" + std::to_string(i));
    ASSERT_EQ(s, slots[static_cast<std::size_t>(i)]) << i;
    f.cache.de_cache_seg(s, 1);
  }
  EXPECT_EQ(f.loads, kSlots);
  // The hits above went from the last name to the first: K299 is the
  // least recently used and goes first.
  Slot* n = f.idle("NEW");
  EXPECT_EQ(n, slots.back());
  f.idle("K299");
  EXPECT_EQ(f.loads, kSlots + 2);
  EXPECT_EQ(f.hold("K0"), slots[0]);
  EXPECT_EQ(f.loads, kSlots + 2);
}

// One name under several types: a typed lookup takes its own type, an
// untyped one the first slot in the table; a freed slot drops out.
TEST(VfCache, TypesUnderOneName) {
  Fixture f(4, 0);
  const auto get = [&](uint16_t type) {
    Slot* s = nullptr;
    const int rc = f.cache.cache_seg(desc("X", type), &s, 0, [&](Slot&) {
      ++f.loads;
      return 0;
    });
    EXPECT_EQ(rc, 0);
    f.cache.de_cache_seg(s, 1);
    return f.index(s);
  };
  EXPECT_EQ(get(4), 0);
  EXPECT_EQ(get(3), 1);
  EXPECT_EQ(get(4), 0);
  EXPECT_EQ(get(0), 0);
  EXPECT_EQ(f.loads, 2);
  ASSERT_EQ(f.cache.de_cache_seg(&f.cache.slot(0), 2), 0);  // purge the type 4 copy
  EXPECT_EQ(get(0), 1);
  EXPECT_EQ(get(4), 0);  // a miss: loads into the freed slot
  EXPECT_EQ(f.loads, 3);
}

TEST(VfCache, PurgeWhileInUseRenamesAndFreesAfterLastRelease) {
  Fixture f(4, 0);
  Slot* old = f.hold("A");
  ASSERT_EQ(f.cache.purge(desc("A")), 0);
  EXPECT_EQ(old->state, kPurge);
  EXPECT_EQ(old->desc.key[0], '.');
  Slot* fresh = f.hold("A");  // misses and loads a fresh copy
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(f.loads, 2);
  EXPECT_FALSE(old->chain.empty());
  EXPECT_EQ(f.cache.de_cache_seg(old, 1), 0);  // the last play ends
  EXPECT_EQ(old->state, kFree);
  EXPECT_TRUE(old->chain.empty());
  EXPECT_EQ(fresh->state, kInUse);
  // A purge of an idle slot frees it at once.
  EXPECT_EQ(f.cache.de_cache_seg(fresh, 1), 0);
  EXPECT_EQ(f.cache.purge(desc("A")), 0);
  EXPECT_EQ(fresh->state, kFree);
}

TEST(VfCache, FailedLoadGivesItsCodeToTheWaitersAndFreesTheSlot) {
  Fixture f(4, 0);
  std::atomic<int> waiter_rc{-1};
  std::thread waiter;
  Slot* s = nullptr;
  const int rc = f.cache.cache_seg(desc("A"), &s, 0, [&](Slot&) {
    waiter = std::thread([&] {
      Slot* w = nullptr;
      waiter_rc = f.cache.cache_seg(desc("A"), &w, 0, [](Slot&) { return 0; });
    });
    // The other session has found the slot loading (it then waits).
    for (;;) {
      std::lock_guard g(f.cache.lock());
      if (f.cache.stats().found_loading == 1) break;
    }
    return 1;
  });
  waiter.join();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(waiter_rc, 1);
  Slot& slot = f.cache.slot(0);
  EXPECT_EQ(slot.state, kFree);
  EXPECT_EQ(slot.use_cnt, 0);
  // The freed slot is taken again by the next miss.
  Slot* again = f.hold("B");
  EXPECT_EQ(again, &slot);
}

TEST(VfCache, ConcurrentUsesKeepCountsExact) {
  Fixture f(8, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Slot* s = f.hold("K" + std::to_string((t + i) % 4));
        ASSERT_NE(s, nullptr);
        f.cache.de_cache_seg(s, 1);
        if (i % 50 == 0) f.cache.purge(desc("K" + std::to_string(t % 4)));
      }
    });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.cache.slot(i).use_cnt, 0);
}

TEST(VfCache, DumpGolden) {
  Fixture f(4, 100000);
  Slot* a = f.hold("HELLO", 2008);
  a->props.voice = {250, 2, 8000, 8};
  Slot* t = nullptr;
  ASSERT_EQ(f.cache.cache_seg(desc("BYE", 4), &t, 0,
                              [](Slot& s) {
                                Chunk c;
                                c.data.assign(12, 0);
                                s.seg_len = 11;
                                s.add_chunk(std::move(c));
                                return 0;
                              }),
            0);
  t->desc.encoding = 21;
  f.cache.de_cache_seg(t, 1);
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* m = open_memstream(&buf, &len);
  f.cache.dump(m);
  std::fclose(m);
  std::string out(buf, len);
  std::free(buf);
  const std::string title = "\nIVF Cache Dump                               ";
  ASSERT_EQ(out.compare(0, title.size(), title), 0);
  out.erase(0, out.find('\n', title.size()) + 1);
  EXPECT_EQ(out,
            "\n"
            "SLOT STATE  NODE,            DATABASE and KEY of SEGMENT       SEQ NO USE CNT\n"
            "                                               TYPE   CODING     CACHE LEN   SEG LEN\n"
            "   0 in use NODE1            VOICE.DB     HELLO            4294967295       1\n"
            "                                               voice  8,8000,M        2008      2000\n"
            "   1 in use NODE1            VOICE.DB     BYE              4294967294       0\n"
            "                                               text   ASCII             20        11\n"
            "   2 unused\n"
            "\n"
            "Cache Statistics\n"
            "  2 slots in use from pool of 4 slots\n"
            "  Memory allocated 2028 bytes\n"
            "  Cache is limited to 100000 bytes.\n"
            "  High water mark 2008 bytes\n"
            "  Total segment length 2011 bytes\n"
            "  Current sequence number 4294967294\n"
            "  Wanted segment found in cache 0\n"
            "  Wanted segment not found 2\n"
            "  Found while still loading 0\n"
            "  Slots stolen because largest 0\n"
            "  Slots stolen as least recently used 0\n"
            "  Times adding would exceed the memory limit 0\n"
            "  Database reported segment unchanged 0\n"
            "  Database reported segment changed 0\n");
}

}  // namespace vfcache_test
