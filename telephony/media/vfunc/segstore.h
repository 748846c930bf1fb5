// Segment store of the voice function sub-server: segments in voice
// databases (one header object and numbered 4,096-byte records), the
// database sessions that reach them, and the loads into cache slots.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vfcache.h"

namespace vfunc {

// Result codes.
constexpr int kSegMissing = 1;
constexpr int kFileMissing = 2;
constexpr int kAccessFailed = 3;
constexpr int kWrongKind = 5;
constexpr int kHdrWriteFailed = 41;
constexpr int kHdrWriteNoFile = 42;
constexpr int kNoMemory = 103;
constexpr int kSegNotFound = 9001;
constexpr int kRemoteTableTimeout = 9013;
constexpr int kRemoteTableFull = 9014;
constexpr int kNoStoreSession = 9016;

constexpr int kRecSize = 4096;
constexpr int kMaxRecords = 1000;  // records 000..999
constexpr int kObjType = 84;
constexpr int kCommonHdr = 256;
constexpr int kSegHdrMax = 2080;
constexpr int kVoiceProps = 2020;
constexpr int kTextProps = 56;
constexpr int kAdsiProps = 35;
constexpr int kRemoteEntries = 8;

// A database session entry (local or remote).
struct DbSess {
  int32_t handle = -1;
  int32_t kind = 0;  // 1 local, 2 remote
  char node[16] = {};
  unsigned char sess_data[8] = {};
  int32_t min_rec_bytes = 0;
};

// A session in use for one operation: the handle taken from its entry.
struct Use {
  int16_t h = -1;
  DbSess* e = nullptr;
  bool remote = false;
};

// Process-wide state of the store: this node's names, the session tables.
class SegStore {
 public:
  SegStore(VfCache& cache, const Diag& diag) : cache_(cache), d_(diag) {}

  // This node's GS network name (blank padded to 16) and node name.
  void set_node(const std::string& gsinetname, const std::string& gsiname);
  void set_adapter(int a) { adapter_ = a; }
  int adapter() const { return adapter_; }
  void set_min_rec_bytes(int32_t v) { min_rec_bytes_ = v; }
  // Sizes the local table for `instances`: (instances / 4) + 2 entries.
  void size_local(int instances);
  std::vector<DbSess>& local() { return local_; }
  DbSess* remote() { return remote_; }
  TimedLock& remote_lock() { return rem_mtx_; }
  const char* inetname() const { return inetname_; }
  const std::string& gsiname() const { return gsiname_; }

  // Opens the local session of an instance below the local entry count
  // ("IVF_DB_nnn"): 0, or the database code.
  int open_local(int instance, const void* path_entry);
  DbSess* local_entry(int instance) {
    return &local_[static_cast<std::size_t>(instance) % local_.size()];
  }
  bool is_local(const SegDesc& d) const;

  int get_db_sess(Use* out, const SegDesc& d);
  // The session for a segment: the instance's own entry or the remote one.
  int sess_for(DbSess* own, const SegDesc& d, Use* out);
  // Marks a remote session whose operation answered above 300 terminated.
  void check_lost(const Use& u, int rc);

  // Reads a segment's common and subtype headers: 0, or the database code.
  int read_hdr(const Use& u, const SegDesc& d, const std::string& file, unsigned char* common,
               unsigned char* seg);
  // The answer to a failed header read of `where` (a missing segment or file, else a failure).
  int hdr_failed(const Use& u, int rc, const char* where);
  int load_cache_slot_v(const Use& u, Slot& slot);
  int load_cache_slot_t(const Use& u, Slot& slot);
  int load_cache_slot_a(const Use& u, Slot& slot);
  // Loads by the descriptor's type (the cache's loader).
  int load(const Use& u, Slot& slot);

  // Next part of a long voice segment: appends one buffer to `out`.
  int get_chunk_v(const Use& u, const SegDesc& d, int32_t* remaining, int32_t* next_rec,
                  Chunk* out);
  // The whole non-cached text, in buffers of at most 28,672 data bytes.
  int chain_seg_t(const Use& u, const Slot& slot, std::vector<Chunk>* chain);

  // `common` may be null; `props` holds the subtype's properties. Stores
  // of one segment take turns: in this process always, and across
  // processes (the database's named lock "<file>.<key>") when a call
  // stores a whole segment; so two whole stores at once leave one of them
  // whole.
  int store_seg(DbSess* own, const SegDesc& d, const void* data, int32_t length, int32_t stored,
                bool complete, int subtype, int32_t hdr_flags, const void* common,
                const void* props);
  int delete_seg(DbSess* own, const SegDesc& d);
  int check_seg_exists(DbSess* own, const SegDesc& d);
  int check_seg_chg(DbSess* own, const SegDesc& d, int32_t* new_change);

  // Database reads made by loads (header and record reads).
  long reads() const { return reads_.load(); }

 private:
  int open_remote(DbSess& e, bool reopen);
  int store_in_turn(const Use& u, const SegDesc& d, const void* data, int32_t length,
                    int32_t stored, bool complete, int subtype, int32_t hdr_flags,
                    const void* common, const void* props);
  int read_rec(const Use& u, const std::string& file, const std::string& key, int size,
               int16_t* len, void* buf);

  VfCache& cache_;
  const Diag& d_;
  char inetname_[16] = {};
  std::string gsiname_;
  int adapter_ = 0;
  int32_t min_rec_bytes_ = 0;
  std::vector<DbSess> local_;
  DbSess remote_[kRemoteEntries];
  TimedLock rem_mtx_;  // "VS_REMDBSESS"
  std::atomic<long> reads_{0};
  // Segments being stored in this process (node, file and key).
  std::mutex storing_mtx_;
  std::condition_variable storing_cv_;
  std::set<std::string> storing_;
};

// Database names of a descriptor.
std::string db_file(const SegDesc& d);
std::string rec_key(const SegDesc& d, int n);
// "node / database / key", each with trailing blanks cut.
std::string segment_name(const SegDesc& d);
// Voice duration in milliseconds, or -1 for an unexpected rate and size.
int32_t voice_duration(int32_t length, int32_t rate, int32_t size);

}  // namespace vfunc
