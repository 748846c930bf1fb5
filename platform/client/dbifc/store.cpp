// One database file: a SQLite file with one table of the key space and one
// row of the file's sizes. Every statement is fixed text with bound
// parameters.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "dbifc.h"
#include "dbifc_int.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace dbifc {

namespace {

// "DBIF" as the file's application id.
constexpr int kAppId = 0x44424946;

constexpr const char* kSchema =
    "PRAGMA application_id=1145194822;"
    "PRAGMA user_version=1;"
    "CREATE TABLE dbifc_file(id INTEGER PRIMARY KEY CHECK(id=1), key_len INTEGER NOT NULL,"
    " record_size INTEGER NOT NULL, create_value INTEGER NOT NULL,"
    " change_value INTEGER NOT NULL);"
    "CREATE TABLE keyspace(k BLOB NOT NULL UNIQUE, data BLOB NOT NULL, part2 BLOB,"
    " change INTEGER);";
static_assert(kAppId == 1145194822);

constexpr std::array<const char*, 5> kFindData = {
    "SELECT k, data FROM keyspace WHERE k = ?1",
    "SELECT k, data FROM keyspace WHERE k > ?1 ORDER BY k LIMIT 1",
    "SELECT k, data FROM keyspace WHERE k >= ?1 ORDER BY k LIMIT 1",
    "SELECT k, data FROM keyspace WHERE k < ?1 ORDER BY k DESC LIMIT 1",
    "SELECT k, data FROM keyspace WHERE k <= ?1 ORDER BY k DESC LIMIT 1",
};
constexpr std::array<const char*, 5> kFindKey = {
    "SELECT k FROM keyspace WHERE k = ?1",
    "SELECT k FROM keyspace WHERE k > ?1 ORDER BY k LIMIT 1",
    "SELECT k FROM keyspace WHERE k >= ?1 ORDER BY k LIMIT 1",
    "SELECT k FROM keyspace WHERE k < ?1 ORDER BY k DESC LIMIT 1",
    "SELECT k FROM keyspace WHERE k <= ?1 ORDER BY k DESC LIMIT 1",
};

// Resets a statement when the scope ends.
struct Use {
  sqlite3_stmt* s;
  explicit Use(Stmt& st) : s(st.s) {}
  ~Use() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

void bind_blob(sqlite3_stmt* s, int i, const void* p, std::size_t n) {
  // A zero-length blob, not NULL, for an empty value.
  static const char kEmpty = 0;
  sqlite3_bind_blob(s, i, n == 0 ? &kEmpty : p, static_cast<int>(n), SQLITE_TRANSIENT);
}

std::string column(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  const int n = sqlite3_column_bytes(s, i);
  return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), n);
}

// Local time as hour, minute, second, day, month, year (little-endian int16).
void stamp(unsigned char* at) {
  const time_t t = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  const int16_t v[6] = {
      static_cast<int16_t>(tm.tm_hour),    static_cast<int16_t>(tm.tm_min),
      static_cast<int16_t>(tm.tm_sec),     static_cast<int16_t>(tm.tm_mday),
      static_cast<int16_t>(tm.tm_mon + 1), static_cast<int16_t>(tm.tm_year + 1900)};
  std::memcpy(at, v, sizeof v);
}

void put16(unsigned char* at, int v) {
  const auto u = static_cast<uint16_t>(v);
  at[0] = static_cast<unsigned char>(u);
  at[1] = static_cast<unsigned char>(u >> 8);
}
void put32(unsigned char* at, int64_t v) {
  const auto u = static_cast<uint32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(u >> (8 * i));
}

// SQLite's unix layer calls these instead of the C library's. A file's
// last name resolves beneath its directory: a link planted in the data
// directory that leads out of it is refused.
int os_open(const char* path, int flags, int mode) {
  return vsbase::open_in_dir(path, flags, static_cast<mode_t>(mode));
}
ssize_t os_write(int fd, const void* b, size_t n) { return vsbase::os::write(fd, b, n); }
ssize_t os_pwrite(int fd, const void* b, size_t n, off_t at) {
  return vsbase::os::pwrite(fd, b, n, at);
}

std::atomic<int> g_lock_wait_ms{30000};

}  // namespace

int lock_wait_ms() noexcept { return g_lock_wait_ms.load(std::memory_order_relaxed); }

int set_lock_wait_ms(int ms) noexcept {
  return g_lock_wait_ms.exchange(std::max(ms, 0), std::memory_order_relaxed);
}

void route_sqlite_writes() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) return;
    vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&os_open));
    vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(&os_write));
    vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&os_pwrite));
    vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&os_pwrite));
  });
}

int16_t code_of(int rc) noexcept {
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return DBIFC_RC_DISK_FULL;
    case SQLITE_CANTOPEN:
      return DBIFC_RC_NO_FILE;
    case SQLITE_NOMEM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    default:
      return DBIFC_RC_NOT_AVAILABLE;
  }
}

std::optional<Rel> relation(const char* op) {
  if (op == nullptr) return std::nullopt;
  const std::string_view s(op, ::strnlen(op, 3));
  if (s == "==" || s == "=") return Rel::eq;
  if (s == ">") return Rel::gt;
  if (s == ">=") return Rel::ge;
  if (s == "<") return Rel::lt;
  if (s == "<=") return Rel::le;
  return std::nullopt;
}

int DbFile::busy(void* self, int count) {
  auto* f = static_cast<DbFile*>(self);
  const int64_t now = now_ms();
  if (count == 0) {
    f->busy_start_ms_ = now;
    f->waiting = true;
    count_conflict();
  }
  if (now - f->busy_start_ms_ >= lock_wait_ms()) return 0;
  // 0.1 ms, doubling to 5 ms: a writer's transaction is short. A read
  // looks again as soon as the writer's turn ends.
  const int us = std::min(100 << std::min(count, 6), 5000);
  if (f->turn_.held()) {
    f->turn_.beat();
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  } else
    await_next_turn(f->dev_, f->ino_, us);
  return 1;
}

DbFile::~DbFile() {
  for (auto* a : {&find_data_, &find_key_})
    for (Stmt& s : *a) {
      sqlite3_finalize(s.s);
      s.s = nullptr;
    }
  for (Stmt* s : {&add_, &replace_, &delete_, &header_get_, &header_put_, &change_get_,
                  &change_put_, &count_records_, &count_headers_, &page_count_, &page_size_,
                  &begin_, &commit_, &rollback_, &savepoint_, &release_, &rollback_to_}) {
    sqlite3_finalize(s->s);
    s->s = nullptr;
  }
  sqlite3_close_v2(db_);
}

int16_t DbFile::prepare_all() {
  auto prep = [this](Stmt& st, const char* sql) {
    return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st.s, nullptr);
  };
  int rc = SQLITE_OK;
  for (std::size_t i = 0; i < kFindData.size() && rc == SQLITE_OK; ++i) {
    rc = prep(find_data_[i], kFindData[i]);
    if (rc == SQLITE_OK) rc = prep(find_key_[i], kFindKey[i]);
  }
  const std::pair<Stmt*, const char*> rest[] = {
      {&add_, "INSERT INTO keyspace(k, data) VALUES(?1, ?2) ON CONFLICT(k) DO NOTHING"},
      {&replace_,
       "INSERT INTO keyspace(k, data) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET "
       "data = excluded.data, part2 = NULL, change = NULL"},
      {&delete_, "DELETE FROM keyspace WHERE k = ?1"},
      {&header_get_, "SELECT data, part2, change FROM keyspace WHERE k = ?1"},
      {&header_put_,
       "INSERT INTO keyspace(k, data, part2, change) VALUES(?1, ?2, ?3, ?4) ON CONFLICT(k) DO "
       "UPDATE SET data = excluded.data, part2 = excluded.part2, change = excluded.change"},
      {&change_get_, "SELECT change_value FROM dbifc_file WHERE id = 1"},
      {&change_put_, "UPDATE dbifc_file SET change_value = ?1 WHERE id = 1"},
      {&count_records_, "SELECT count(*) FROM keyspace WHERE k < x'05' OR k >= x'06'"},
      {&count_headers_, "SELECT count(*) FROM keyspace WHERE k >= x'05' AND k < x'06'"},
      {&page_count_, "PRAGMA page_count"},
      {&page_size_, "PRAGMA page_size"},
      {&begin_, "BEGIN IMMEDIATE"},
      {&commit_, "COMMIT"},
      {&rollback_, "ROLLBACK"},
      {&savepoint_, "SAVEPOINT w"},
      {&release_, "RELEASE w"},
      {&rollback_to_, "ROLLBACK TO w"},
  };
  for (const auto& [st, sql] : rest)
    if (rc == SQLITE_OK) rc = prep(*st, sql);
  return rc == SQLITE_OK ? 0 : code_of(rc);
}

int16_t DbFile::open(const std::string& path, std::unique_ptr<DbFile>& out) {
  route_sqlite_writes();
  struct stat st {};
  if (vsbase::os::stat(path.c_str(), &st) != 0) return DBIFC_RC_NO_FILE;
  if (!S_ISREG(st.st_mode)) return DBIFC_RC_NOT_AVAILABLE;
  std::unique_ptr<DbFile> f(new DbFile());
  f->path_ = path;
  f->dev_ = st.st_dev;
  f->ino_ = st.st_ino;
  int rc =
      sqlite3_open_v2(path.c_str(), &f->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return code_of(rc);
  sqlite3_extended_result_codes(f->db_, 1);
  sqlite3_busy_handler(f->db_, &DbFile::busy, f.get());
  // The file's kind and sizes.
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v2(f->db_,
                          "SELECT key_len, record_size, create_value, "
                          "(SELECT application_id FROM pragma_application_id) "
                          "FROM dbifc_file WHERE id = 1",
                          -1, &s, nullptr);
  if (rc != SQLITE_OK) {
    // No such table: some other file.
    sqlite3_finalize(s);
    return (rc & 0xFF) == SQLITE_ERROR ? DBIFC_RC_NOT_AVAILABLE : code_of(rc);
  }
  rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    f->key_len_ = sqlite3_column_int(s, 0);
    f->record_size_ = sqlite3_column_int(s, 1);
    f->create_value_ = sqlite3_column_int(s, 2);
    const int app = sqlite3_column_int(s, 3);
    rc = (app == kAppId && f->key_len_ >= 1 && f->key_len_ <= DBIFC_MAX_KEY &&
          f->record_size_ >= 1 && f->record_size_ <= DBIFC_MAX_RECORD)
             ? SQLITE_OK
             : SQLITE_NOTADB;
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_NOTADB;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return code_of(rc);
  // The rollback journal exists only while a write commits, so a read
  // finds no journal to look into. A commit is on disk when it returns:
  // the journal's removal that commits it is flushed to the directory too.
  rc = sqlite3_exec(f->db_, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return code_of(rc);
  if (int16_t c = f->prepare_all(); c != 0) return c;
  f->waiting = false;  // a wait while opening is over
  out = std::move(f);
  return 0;
}

int16_t DbFile::create(const std::string& dir, const std::string& name, int key_len,
                       int record_size, int create_value) {
  route_sqlite_writes();
  // Built under a name of its own and linked into place complete, so
  // nobody sees a half-made file and of two creators one gets 210.
  std::random_device rd;
  const uint64_t r = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  char tmp_name[40];
  std::snprintf(tmp_name, sizeof tmp_name, ".dbifc-new-%016llx",
                static_cast<unsigned long long>(r));
  const std::string tmp = dir + "/" + tmp_name;
  const std::string target = dir + "/" + name;

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      tmp.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXCLUSIVE,
      nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db, "PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    // Change values start somewhere new in every file, so a value seen in
    // a removed file of the same name is not met again at once.
    sqlite3_stmt* s = nullptr;
    rc =
        sqlite3_prepare_v2(db, "INSERT INTO dbifc_file VALUES(1, ?1, ?2, ?3, ?4)", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int(s, 1, key_len);
      sqlite3_bind_int(s, 2, record_size);
      sqlite3_bind_int(s, 3, create_value);
      sqlite3_bind_int(s, 4, static_cast<int>((r >> 33) | 1));
      rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(s);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const int close_rc = sqlite3_close_v2(db);
  if (rc == SQLITE_OK) rc = close_rc;
  int16_t code = rc == SQLITE_OK ? 0 : code_of(rc);
  if (code == DBIFC_RC_NO_FILE) code = DBIFC_RC_NOT_AVAILABLE;  // the directory refused it
  if (code == 0 && vsbase::os::link(tmp.c_str(), target.c_str()) != 0) {
    code = errno == EEXIST                      ? DBIFC_RC_FILE_EXISTS
           : errno == ENOSPC || errno == EDQUOT ? DBIFC_RC_DISK_FULL
                                                : DBIFC_RC_NOT_AVAILABLE;
  }
  vsbase::os::unlink(tmp.c_str());
  return code;
}

bool DbFile::still_there() const {
  struct stat st {};
  return vsbase::os::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool DbFile::record_key(const char* key, int key_len, std::string& out) const {
  if (key_len < 0 || key_len > 4096 || (key == nullptr && key_len > 0)) return false;
  const std::size_t n = key_len == 0 ? 0 : ::strnlen(key, static_cast<std::size_t>(key_len));
  std::string_view k(key == nullptr ? "" : key, n);
  const auto kl = static_cast<std::size_t>(key_len_);
  if (k.size() > kl) {
    if (k.find_first_not_of(' ', kl) != std::string_view::npos) return false;
    k = k.substr(0, kl);
  }
  out.assign(k);
  out.resize(kl, ' ');
  return true;
}

bool DbFile::header_key(const char* key, int type, std::string& out) const {
  if (key == nullptr || type < 0 || type > 255 || key_len_ < 3) return false;
  const std::size_t n = ::strnlen(key, 256);
  if (n == 256) return false;
  std::string_view k(key, n);
  while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
  if (k.empty() || k.size() > static_cast<std::size_t>(key_len_ - 2)) return false;
  out.assign(1, static_cast<char>(DBIFC_HDR_MARK));
  out.push_back(static_cast<char>(type));
  out.append(k);
  out.resize(static_cast<std::size_t>(key_len_), ' ');
  return true;
}

int DbFile::step(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  if (waiting.load(std::memory_order_relaxed)) waiting = false;
  return rc;
}

int16_t DbFile::exec(Stmt& st) {
  Use u(st);
  const int rc = step(u.s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : code_of(rc);
}

int16_t DbFile::begin() {
  if (pinned.load(std::memory_order_relaxed)) {
    // A write of a batch whose transaction was lost fails as it did.
    if (batch_lost_ != 0) return batch_lost_;
    if (sqlite3_get_autocommit(db_) == 0) return exec(savepoint_);
  }
  waiting = true;
  const bool turn = turn_.take(dev_, ino_, lock_wait_ms());
  waiting = false;
  if (!turn) return DBIFC_RC_NOT_AVAILABLE;
  int16_t c = exec(begin_);
  if (c == 0 && pinned.load(std::memory_order_relaxed)) {
    c = exec(savepoint_);
    if (c != 0) exec(rollback_);
  }
  if (c != 0) turn_.give();
  return c;
}

int16_t DbFile::commit() {
  if (pinned.load(std::memory_order_relaxed)) {
    // Part of the batch's transaction; on disk at its end.
    const int16_t c = exec(release_);
    if (c != 0) rollback(c);
    return c;
  }
  const int16_t c = exec(commit_);
  if (c != 0) rollback(c);
  turn_.give();
  return c;
}

void DbFile::rollback(int16_t why) {
  if (pinned.load(std::memory_order_relaxed)) {
    if (sqlite3_get_autocommit(db_) == 0) {
      exec(rollback_to_);
      exec(release_);
      return;
    }
    // SQLite rolled the whole transaction back (an I/O error, a full
    // disk): the batch's earlier writes are gone with it.
    if (batch_lost_ == 0) batch_lost_ = why != 0 ? why : DBIFC_RC_NOT_AVAILABLE;
    turn_.give();
    return;
  }
  if (sqlite3_get_autocommit(db_) == 0) exec(rollback_);
  turn_.give();
}

int16_t DbFile::end_batch() {
  int16_t c = batch_lost_;
  if (sqlite3_get_autocommit(db_) == 0) {
    const int16_t k = exec(commit_);
    if (k != 0) {
      if (sqlite3_get_autocommit(db_) == 0) exec(rollback_);
      if (c == 0) c = k;
    }
  }
  turn_.give();
  batch_lost_ = 0;
  pinned = false;
  return c;
}

int16_t DbFile::find(Rel rel, const std::string& key, std::string& found_key, Out* out) {
  Stmt& st = (out != nullptr ? find_data_ : find_key_)[static_cast<std::size_t>(rel)];
  Use u(st);
  bind_blob(u.s, 1, key.data(), key.size());
  const int rc = step(u.s);
  if (rc == SQLITE_DONE) return DBIFC_RC_NOT_FOUND;
  if (rc != SQLITE_ROW) return code_of(rc);
  found_key = column(u.s, 0);
  if (out != nullptr) {
    const void* p = sqlite3_column_blob(u.s, 1);
    out->full = static_cast<std::size_t>(sqlite3_column_bytes(u.s, 1));
    out->copied = std::min(out->full, out->size);
    if (out->copied > 0) std::memcpy(out->buf, p, out->copied);
  }
  return 0;
}

int16_t DbFile::put(const std::string& key, int mode, const void* data, int length) {
  if (int16_t c = begin(); c != 0) return c;
  Stmt& st = mode == DBIFC_PUT_DELETE ? delete_ : mode == DBIFC_PUT_ADD ? add_ : replace_;
  int16_t code = 0;
  {
    Use u(st);
    bind_blob(u.s, 1, key.data(), key.size());
    if (mode != DBIFC_PUT_DELETE) bind_blob(u.s, 2, data, static_cast<std::size_t>(length));
    const int rc = step(u.s);
    if (rc != SQLITE_DONE)
      code = code_of(rc);
    else if (sqlite3_changes(db_) == 0)
      code = mode == DBIFC_PUT_DELETE ? DBIFC_RC_NOT_FOUND : DBIFC_RC_EXISTS;
  }
  if (code != 0) {
    rollback(code);
    return code;
  }
  return commit();
}

int16_t DbFile::get_header(const std::string& key, Header& h) {
  Use u(header_get_);
  bind_blob(u.s, 1, key.data(), key.size());
  const int rc = step(u.s);
  if (rc == SQLITE_DONE) return DBIFC_RC_NOT_FOUND;
  if (rc != SQLITE_ROW) return code_of(rc);
  h.common = column(u.s, 0);
  h.type = column(u.s, 1);
  h.change = sqlite3_column_int(u.s, 2);
  return 0;
}

int16_t DbFile::write_header(const std::string& key, int32_t flags, const void* common,
                             const void* type_hdr, int type_len) {
  if (int16_t c = begin(); c != 0) return c;
  Header old;
  int16_t code = get_header(key, old);
  if (code != 0 && code != DBIFC_RC_NOT_FOUND) {
    rollback(code);
    return code;
  }
  const bool exists = code == 0;
  code = 0;
  const auto* given = static_cast<const unsigned char*>(common);
  std::string type_new = type_hdr == nullptr ? std::string()
                                             : std::string(static_cast<const char*>(type_hdr),
                                                           static_cast<std::size_t>(type_len));
  unsigned char ch[DBIFC_COMMON_HDR_SIZE];
  if (!exists) {
    std::memcpy(ch, given, sizeof ch);
    if ((flags & DBIFC_HDR_CREATED) == 0) stamp(ch + DBIFC_CH_CREATED);
  } else {
    old.common.resize(DBIFC_COMMON_HDR_SIZE, '\0');
    std::memcpy(ch, old.common.data(), sizeof ch);
    auto take = [&](int from, int to) { std::memcpy(ch + from, given + from, to - from); };
    if ((flags & DBIFC_HDR_FULL) != 0) {
      take(0, DBIFC_CH_CREATED);
    } else {
      type_new = old.type;
      if ((flags & DBIFC_HDR_SUBTYPE) != 0) take(DBIFC_CH_SUBTYPE, DBIFC_CH_SUBTYPE + 4);
    }
    if ((flags & DBIFC_HDR_CREATED) != 0) take(DBIFC_CH_CREATED, DBIFC_CH_MODIFIED);
    if ((flags & DBIFC_HDR_MODIFIED) != 0) take(DBIFC_CH_MODIFIED, DBIFC_CH_VERSION);
    if ((flags & DBIFC_HDR_VERSION) != 0) take(DBIFC_CH_VERSION, DBIFC_CH_DESCRIPTION);
    if ((flags & DBIFC_HDR_DESCRIPTION) != 0) take(DBIFC_CH_DESCRIPTION, DBIFC_COMMON_HDR_SIZE);
  }
  if ((flags & DBIFC_HDR_MODIFIED) == 0) stamp(ch + DBIFC_CH_MODIFIED);

  // The file's next change value (never 0).
  int32_t change = 0;
  {
    Use u(change_get_);
    const int rc = step(u.s);
    if (rc != SQLITE_ROW) {
      code = code_of(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    } else {
      change = static_cast<int32_t>(static_cast<uint32_t>(sqlite3_column_int(u.s, 0)) + 1u);
      if (change == 0) change = 1;
    }
  }
  if (code == 0) {
    Use u(change_put_);
    sqlite3_bind_int(u.s, 1, change);
    const int rc = step(u.s);
    code = rc == SQLITE_DONE ? 0 : code_of(rc);
  }
  if (code == 0) {
    Use u(header_put_);
    bind_blob(u.s, 1, key.data(), key.size());
    bind_blob(u.s, 2, ch, sizeof ch);
    bind_blob(u.s, 3, type_new.data(), type_new.size());
    sqlite3_bind_int(u.s, 4, change);
    const int rc = step(u.s);
    code = rc == SQLITE_DONE ? 0 : code_of(rc);
  }
  if (code != 0) {
    rollback(code);
    return code;
  }
  return commit();
}

int16_t DbFile::delete_header(const std::string& key) {
  return put(key, DBIFC_PUT_DELETE, nullptr, 0);
}

int16_t DbFile::stats(unsigned char* out) {
  auto one = [this](Stmt& st, int64_t& v) -> int16_t {
    Use u(st);
    const int rc = step(u.s);
    if (rc != SQLITE_ROW) return code_of(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    v = sqlite3_column_int64(u.s, 0);
    return 0;
  };
  int64_t records = 0, headers = 0, pages = 0, page_size = 0;
  for (auto [st, v] : {std::pair{&count_records_, &records}, std::pair{&count_headers_, &headers},
                       std::pair{&page_count_, &pages}, std::pair{&page_size_, &page_size}})
    if (int16_t c = one(*st, *v); c != 0) return c;
  unsigned char b[DBIFC_STATS_SIZE] = {};
  put16(b + DBIFC_ST_CREATE_VALUE, create_value_);
  put16(b + DBIFC_ST_RECORD_LEN, record_size_);
  put16(b + DBIFC_ST_KEY_LEN, key_len_);
  put32(b + DBIFC_ST_HEADERS, headers);
  put32(b + DBIFC_ST_DB_SIZE, pages * page_size);
  put32(b + DBIFC_ST_RECORDS, records);
  std::memcpy(out, b, sizeof b);
  return 0;
}

}  // namespace dbifc
