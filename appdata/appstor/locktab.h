// The access lock table: reader and exclusive locks of the server's
// clients on databases, files and the objects inside them, under the named
// mutex of the table. Lock entry names compare without regard to ASCII
// case (as databases and files resolve); member names byte for byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame.h"
#include "sysk.h"

namespace appstor {

// What the table calls while it holds its mutex. Every call that takes the
// mutex first commits the request's writes so far (commit_writes), so a
// lock goes only after what it guarded is on disk and no request waits for
// the mutex while it holds a file the hooks may write.
struct LockHooks {
  // Closes a keyed database whose last lock went: a DBIFC code.
  std::function<int16_t(const std::string& entry)> close_db;
  // Deletes a temporary voice segment of an ended client: a return code.
  std::function<int32_t(const std::string& entry, const std::string& member)> delete_temp;
  // Whether the entry is what the installation runs (a program, an action
  // definition, a control or setup file, a state table): only a client with
  // write authority takes its exclusive lock.
  std::function<bool(const std::string& entry, const std::string& member)> runs = {};
  // Whether a client has write authority. Its exclusive lock of what the
  // installation runs overrides the locks of clients without it that would
  // refuse it.
  std::function<bool(Owner who)> authorised = {};
};

// A temporary voice segment name: "TMP9", then at least nine characters
// with "-" as the 13th character overall, more than 13 characters in all.
bool temporary_segment(const std::string& member);

class LockTable {
 public:
  LockTable() = default;
  ~LockTable();
  LockTable(const LockTable&) = delete;
  LockTable& operator=(const LockTable&) = delete;

  // Creates the table's named mutex (instance 0, free): a CS code.
  CS_RC open(const char* mutex_name);
  // Drops every entry and destroys the mutex.
  void close();
  void set_hooks(LockHooks hooks) { hooks_ = std::move(hooks); }
  // Lock registrations (entries it holds exclusively and reader records)
  // one client may hold; a further one answers VAD_RC_NO_MEMORY.
  void set_client_bound(uint32_t n) { bound_ = n; }

  // 0 when `who` holds the lock of `mode` (2 exclusive, 1 reader; 0 always
  // answers 0); else VAD_RC_NEED_EXCLUSIVE, VAD_RC_MALFORMED for another
  // mode, or the mutex's CS code.
  int32_t check(const std::string& entry, const std::string& member, int32_t mode, Owner who,
                const Trace& tr);
  // Registers the lock of `mode` (0 registers nothing): 0, VAD_RC_LOCKED,
  // VAD_RC_MALFORMED, VAD_RC_NO_MEMORY or the mutex's CS code.
  // `close_db`: close the database when the entry name's last entry goes.
  int32_t get(const std::string& entry, const std::string& member, int32_t mode, bool close_db,
              Owner who, const Trace& tr);
  // As get for a file that several entry names can reach (a control file
  // under each application's name): also VAD_RC_LOCKED while the member is
  // locked exclusively under another entry name, or at all when `mode` is
  // exclusive.
  int32_t get_file(const std::string& entry, const std::string& member, int32_t mode, Owner who,
                   const Trace& tr);
  // Gives back one level of who's lock: 0 or VAD_RC_NOT_HELD.
  int32_t release(const std::string& entry, const std::string& member, Owner who, const Trace& tr);

  struct Dropped {
    int32_t locks = 0;
    int32_t temporary = 0;  // temporary segments deleted
  };
  // Drops every lock of an ended client and deletes its temporary
  // segments (nothing when the mutex cannot be taken).
  Dropped release_all(Owner who, const Trace& tr);

  // Entries held (for tests and measurements).
  std::size_t entries();

 private:
  struct Reader {
    Owner who;
    int32_t count = 0;
  };
  struct Entry {
    std::string name;  // as the first locker wrote it
    std::string member;
    Owner owner;
    int32_t exclusive = 0;  // times the owner holds it; 0 for readers only
    bool owned = false;     // made for an exclusive owner (counted as theirs)
    bool close_db = false;
    std::vector<Reader> readers;
    uint64_t seq = 0;  // order of creation (the trace lists the newest first)
  };
  // The entries of one lock entry name, by member ("" the whole database).
  using Group = std::unordered_map<std::string, Entry>;
  class Held;

  int32_t grant(Entry& e, int32_t mode, Owner who);
  int32_t add(Group& g, const std::string& entry, const std::string& member, int32_t mode,
              bool close_db, Owner who);
  int32_t register_lock(const std::string& entry, const std::string& member, int32_t mode,
                        bool close_db, Owner who);
  // Before the exclusive lock of what the installation runs: 0 for a
  // client with write authority, whose lock then overrides those of the
  // clients without it (their locks of the entry, of the whole entry name
  // or, for a file reached under several names, of the file under any of
  // them go); VAD_RC_NEED_EXCLUSIVE for one without.
  int32_t claim_runs(const std::string& key, const std::string& member, bool file, Owner who,
                     const Trace& tr);
  // Whether another entry name than `key` holds `member` in a way that
  // refuses a lock of `mode`.
  bool held_elsewhere(const std::string& key, const std::string& member, int32_t mode) const;
  int32_t get_locked(const std::string& entry, const std::string& member, int32_t mode,
                     bool close_db, bool file, Owner who, const Trace& tr);
  // Removes an entry; closes its database when it was the name's last.
  void remove(const std::string& key, const std::string& member, const Trace& tr);
  void release_entry(const std::string& key, Entry& e, Owner who, const Trace& tr, Dropped& d);
  void dump(const Trace& tr);
  // Counts a new registration of `who`: false past the bound.
  bool count(Owner who);
  void uncount(Owner who);

  CS_HANDLE mutex_ = nullptr;
  std::unordered_map<std::string, Group> groups_;  // by upper-case lock entry name
  uint64_t seq_ = 0;
  LockHooks hooks_;
  std::atomic<uint32_t> bound_{UINT32_MAX};
  std::unordered_map<const void*, uint32_t> held_;  // registrations by client path
};

}  // namespace appstor
