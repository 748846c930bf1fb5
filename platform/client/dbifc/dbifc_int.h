// DBIFC inside: name rules, the node table and one database file.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbifc {

// Milliseconds on the monotonic clock.
inline int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- Names -----------------------------------------------------------------

// A directory given in configuration as an absolute Linux path without a
// trailing "/" ("/" stays): drive prefix dropped, "\" as "/", relative to
// the current directory; empty means the current directory.
std::string absolute_dir(std::string_view configured);

// The plain file name that `name` gives inside data directory `dir`
// (absolute, from absolute_dir), or nothing when the name is refused:
// trailing blanks dropped; an optional leading data directory (any form
// that names `dir`); then a name without separators, ":", control
// characters, "." or "..", at most 255 bytes. Reads `name` up to its NUL
// (at most 4096 bytes).
std::optional<std::string> plain_name(const std::string& dir, const char* name);

// The name under which `plain` exists in `dir`: itself, else the first
// name in sorted order equal to it ignoring ASCII case; nothing when none.
std::optional<std::string> find_file(const std::string& dir, const std::string& plain);

// ASCII upper case.
std::string upper(std::string_view s);

// A node name as given (at most 16 characters, cut at NUL, trailing
// blanks dropped), or nothing when empty.
std::optional<std::string> node_name(const char* node);

// The data directory of `node` in the node table file (current
// directory), matched ignoring case; nothing when not listed.
std::optional<std::string> node_table_dir(const std::string& node);

// True when `node` is listed without a data directory: its databases are
// reached over the node network, through its database server.
bool node_table_network(const std::string& node);

// ---- Codes -----------------------------------------------------------------

// The DBIFC code for a SQLite result (never SQLITE_OK).
int16_t code_of(int sqlite_rc) noexcept;

// ---- A database file --------------------------------------------------------

// Prepared statement owned by the file; reset on every use.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s); }
};

// Relations of reads and walks.
enum class Rel { eq, gt, ge, lt, le };
std::optional<Rel> relation(const char* op);

struct Header {
  std::string common;  // DBIFC_COMMON_HDR_SIZE bytes
  std::string type;    // the type header
  int32_t change = 0;
};

struct TurnQueue;

// A writer's turn at a database file, in the order writers of every
// process came (turns.cpp).
class Turn {
 public:
  // Waits at most wait_ms for the turn at the file: false when it did not
  // come.
  bool take(dev_t dev, ino_t ino, int wait_ms);
  // Ends the turn taken, if any.
  void give();
  // While the turn is served and its writer waits for the file: the
  // writer is still there, and the writers after it wait on.
  void beat();
  bool held() const { return q_ != nullptr; }

 private:
  TurnQueue* q_ = nullptr;
  uint32_t turn_ = 0;
};

// Sleeps at most `us` microseconds, until the writer served at the file
// ends its turn (a reader kept out by writers comes in between two).
void await_next_turn(dev_t dev, ino_t ino, int us);

// One connection of a session to a database file: one SQLite connection,
// used by one thread at a time (mu); `users` counts the threads that have
// it in hand. Its writes take turns with the other writers of the file.
// `waiting` is set while its thread waits for the file: for a writer's
// turn, or in a statement kept out by another connection's lock.
class DbFile {
 public:
  // Opens the existing file at `path`: 0, or a DBIFC code (207 missing,
  // 240 not a database of this kind or busy).
  static int16_t open(const std::string& path, std::unique_ptr<DbFile>& out);
  // Creates `dir`/`name` with these sizes: 0, 210 when it exists, 257, or
  // another DBIFC code. Nothing is left behind on failure.
  static int16_t create(const std::string& dir, const std::string& name, int key_len,
                        int record_size, int create_value);
  ~DbFile();

  std::mutex mu;
  std::atomic<int> users{0};
  std::atomic<bool> waiting{false};
  // Held by one thread's batch (set and cleared under the session's lock,
  // only while no other thread has the connection in hand): its writes
  // join one transaction, each a savepoint in it, until end_batch.
  std::atomic<bool> pinned{false};

  // True while the name still leads to the file that was opened.
  bool still_there() const;
  const std::string& path() const { return path_; }
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  int key_len() const { return key_len_; }
  int record_size() const { return record_size_; }

  // Record key: the key given cut at NUL and padded to the key length; a
  // longer key is refused unless the rest is blanks. false: refused.
  bool record_key(const char* key, int key_len, std::string& out) const;
  // Header key in the key space: 0x05, type, key cut at NUL and trailing
  // blanks, padded to key length - 2. false: refused.
  bool header_key(const char* key, int type, std::string& out) const;

  // Each returns a DBIFC code. Keys are in the file's form.
  // The key in relation `rel` to `key`; with `out`, its data copied into
  // out->buf (at most out->size bytes).
  struct Out {
    void* buf = nullptr;
    std::size_t size = 0;
    std::size_t copied = 0;
    std::size_t full = 0;  // the record's length
  };
  int16_t find(Rel rel, const std::string& key, std::string& found_key, Out* out);
  int16_t put(const std::string& key, int mode, const void* data, int length);
  int16_t get_header(const std::string& key, Header& h);
  int16_t write_header(const std::string& key, int32_t flags, const void* common,
                       const void* type_hdr, int type_len);
  int16_t delete_header(const std::string& key);
  int16_t stats(unsigned char* out);
  // Commits the batch's transaction (the one flush of its writes) and
  // lets the connection go: 0, or the code of the failure that lost them.
  int16_t end_batch();

 private:
  DbFile() = default;
  int16_t prepare_all();
  int16_t exec(Stmt& st);     // runs a statement without rows
  int step(sqlite3_stmt* s);  // sqlite3_step, ending a wait for the file
  int16_t begin();
  int16_t commit();
  // Undoes the write begun; `why` is its failure (kept when it cost a
  // batch its transaction).
  void rollback(int16_t why);
  static int busy(void* self, int count);

  sqlite3* db_ = nullptr;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int key_len_ = 0;
  int record_size_ = 0;
  int create_value_ = 0;
  int64_t busy_start_ms_ = 0;
  Turn turn_;               // held from begin to commit or rollback (to end_batch in a batch)
  int16_t batch_lost_ = 0;  // why the batch's transaction was rolled back

  std::array<Stmt, 5> find_data_;  // by Rel
  std::array<Stmt, 5> find_key_;
  Stmt add_, replace_, delete_, header_get_, header_put_, change_get_, change_put_;
  Stmt count_records_, count_headers_, page_count_, page_size_;
  Stmt begin_, commit_, rollback_, savepoint_, release_, rollback_to_;
};

// SQLite's writes go through the base library's system-call table (a test
// can make them fail as a full disk does). Called before the first open.
void route_sqlite_writes();

// Counts a lock or a busy file found held by another (the test hook's
// conflicts).
void count_conflict() noexcept;

// Milliseconds that a busy file or a held lock is waited for.
int lock_wait_ms() noexcept;
// Sets it; the previous value.
int set_lock_wait_ms(int ms) noexcept;

}  // namespace dbifc
