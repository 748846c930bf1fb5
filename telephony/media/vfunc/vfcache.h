// Voice cache of the voice function sub-server: one table of slots shared by
// every instance, each slot holding one segment read from a voice database.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vsbase/futex.h"

namespace vfunc {

// Result codes of the cache.
constexpr int kCacheFull = 9003;
constexpr int kNotFound = 9004;
constexpr int kLoading = 9005;
constexpr int kCacheTimeout = 9006;

constexpr int kLockMs = 20000;         // "VS_VFCACHE" and load waits
constexpr int32_t kCachedMax = 61440;  // bytes of a segment kept in the cache
constexpr int kMaxSlots = 600;

// An in-process lock with a bounded wait, for the named mutexes that never
// leave the process ("VS_VFCACHE", "VS_REMDBSESS").
class TimedLock {
 public:
  void lock() noexcept { vsbase::futex::lock(w_); }
  bool try_lock() noexcept { return vsbase::futex::try_lock(w_); }
  void unlock() noexcept { vsbase::futex::unlock(w_); }
  // The clock is read only when the lock is held elsewhere.
  template <class Rep, class Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> d) noexcept {
    return try_lock() || lock_until(vsbase::Deadline::after(d));
  }

 private:
  bool lock_until(const vsbase::Deadline& d) noexcept;
  alignas(4) uint32_t w_ = 0;
};

// Segment descriptor: the key of the cache and the segment element of requests.
#pragma pack(push, 1)
struct SegDesc {
  char node[16];
  char db[12];
  char key[16];
  uint16_t type;  // 0 any, 1 ivset, 3 voice, 4 text, 5 comments, 6 TDD, 7 ADSI
  uint16_t encoding;
};
#pragma pack(pop)
static_assert(sizeof(SegDesc) == 48);

enum SlotState : int32_t { kUnused = 0, kFree = 1, kLoadingState = 2, kInUse = 3, kPurge = 5 };

// One data buffer of a slot (the original's buffer of next pointer, used
// length and data: `alloc` counts those 8 bytes too).
struct Chunk {
  std::vector<unsigned char> data;
  int32_t used = 0;
  int32_t alloc() const { return static_cast<int32_t>(data.size()) + 8; }
};

struct VoiceProps {
  int32_t duration, law, rate, size;
};

struct Slot {
  SegDesc desc{};
  int32_t state = kUnused;
  int32_t use_cnt = 0;
  int32_t seg_len = 0;
  int32_t nc_len = 0;
  int32_t nc_rec = 0;
  int32_t load_rc = 0;
  vsbase::FutexEvent wait{true};  // "VS_SLOTPWAIT": reset while loading
  uint32_t seq = 0;
  std::vector<Chunk> chain;
  int32_t cache_len = 0;
  int32_t change = 0;
  int32_t hdr_len = 0, rec_size = 0, rec_count = 0;
  union {
    VoiceProps voice;
    unsigned char text[56];
    struct {
      unsigned char data[32];
      int16_t v1, v2;
    } adsi;
  } props{};
  // The loader's own copies, set when the slot is claimed (a purge renames
  // desc while a load may run).
  SegDesc load_desc{};
  uint32_t load_seq = 0;

  // Zeroes everything but the event.
  void clear();
  void add_chunk(Chunk c) {
    cache_len += c.alloc();
    chain.push_back(std::move(c));
  }
};

// Diagnostics: traces, internal-error logs and catalogue messages.
struct Diag {
  std::function<void(const std::string&)> trace;
  std::function<void(const std::string&)> log;
  std::function<void(int msg, int kind, const std::string& insert, long value)> report;
  bool tracing() const { return static_cast<bool>(trace); }
  void tr(const char* s) const {
    if (trace) trace(s);
  }
  void tr(const std::string& s) const {
    if (trace) trace(s);
  }
  void lg(const std::string& s) const {
    if (log) log(s);
  }
  void msg(int m, int kind, const std::string& insert, long value = 0) const {
    if (report) report(m, kind, insert, value);
  }
};
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

struct CacheStats {
  long found = 0, not_found = 0, found_loading = 0, steal_largest = 0, steal_lru = 0,
       mem_exceeded = 0, unchanged = 0, changed = 0;
  long high_water = 0;
};

// Sizing from the card keys: a missing key is nullopt-like (-1).
struct CacheSize {
  long mem_limit;  // 0: no limit
  int slots;
};
// `prm_ok` false: the parameter files could not be read.
CacheSize size_cache(int instances, bool prm_ok, long vchm_kb, long vchs, const Diag& d);

class VfCache {
 public:
  VfCache(int slots, long mem_limit, const Diag& diag);
  VfCache(const VfCache&) = delete;
  VfCache& operator=(const VfCache&) = delete;

  // Loads a claimed slot (state loading): 0 or a result code.
  using Loader = std::function<int(Slot&)>;

  // Caller holds lock().
  int find_slot(const SegDesc& d, Slot** out) { return find_slot(d, name_hash(d), out); }
  int get_slot(Slot** out);

  // Finds or loads the segment; 0 with the slot held (use count + 1).
  int cache_seg(const SegDesc& d, Slot** out, int32_t change, const Loader& load);
  // Mode 1 release, 2 purge.
  int de_cache_seg(Slot* s, int mode);
  // Purges the segment if cached: 0, or kCacheTimeout.
  int purge(const SegDesc& d);
  // The change value of a cached segment (0 when not cached), or kCacheTimeout.
  int change_of(const SegDesc& d, int32_t* change);

  TimedLock& lock() { return mtx_; }
  CacheStats& stats() { return stats_; }  // under lock()
  void reset_stats();
  uint32_t sequence() const { return seq_; }
  void set_sequence(uint32_t v) { seq_ = v; }  // for tests, under lock()
  int slot_count() const { return static_cast<int>(n_); }
  long mem_limit() const { return limit_; }
  Slot& slot(int i) { return slots_[static_cast<std::size_t>(i)]; }
  int index_of(const Slot* s) const;

  // The cache listing (TS_Dump and the dump request).
  void dump(std::FILE* f);

 private:
  // A hash of node, database and key (the first 44 bytes of a descriptor),
  // taken before the lock so that the lock covers only the table.
  static uint64_t name_hash(const SegDesc& d) noexcept;
  static bool same_name(const SegDesc& a, const SegDesc& b) noexcept;
  struct Mixed {  // the hash is mixed already
    std::size_t operator()(uint64_t h) const noexcept { return static_cast<std::size_t>(h); }
  };
  int find_slot(const SegDesc& d, uint64_t h, Slot** out);

  void drop_use(Slot& s);  // under mtx_
  void purge_locked(Slot& s, int mode);
  void set_free(Slot& s);
  // The index holds every slot neither unused nor free under its name.
  void index_add(Slot& s);
  void index_drop(Slot& s);

  TimedLock mtx_;  // "VS_VFCACHE"
  uint32_t seq_ = 0;
  std::size_t n_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t used_ = 0;  // slots ever taken: the unused ones follow them
  // The slots of each name hash in table order (a lookup takes the first
  // that fits, as a scan of the table would). Under mtx_.
  std::unordered_map<uint64_t, std::vector<Slot*>, Mixed> index_;
  long limit_;
  CacheStats stats_;
  const Diag& d_;
};

// Header copy of a segment (type 1 voice, 2 text, 3 ADSI).
void cache_header(Slot& s, const unsigned char* seg_hdr, int type, const Diag& d);

}  // namespace vfunc
