// DBIFC: sessions, their files and locks, and the exported calls.
#include "dbifc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "bounds.h"
#include "dbifc_int.h"
#include "gparm.h"
#include "remote.h"
#include "strutil.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/names.h"
#include "vsbase/oscall.h"

namespace dbifc {

namespace {
std::atomic<long> g_conflicts{0};
}  // namespace

void count_conflict() noexcept { g_conflicts.fetch_add(1, std::memory_order_relaxed); }

namespace {

// Named locks and record locks are byte-range locks of open file
// descriptions (F_OFD_SETLK) on one lock file per data directory, one byte
// each, at an offset from a hash of the name: named locks in the first
// 2^61 bytes, record locks in the next. In the 2^61 bytes after them, a
// file's marker byte is read-locked by every session that holds a record
// lock in the file.
constexpr const char* kLockFile = ".dbifc.lock";
constexpr uint64_t kHashMask = (uint64_t{1} << 61) - 1;

uint64_t name_lock_offset(const std::string& upper_name) {
  return 1 + (vsbase::fnv1a64(upper_name, vsbase::fnv1a64("L")) & kHashMask);
}

uint64_t record_lock_offset(const std::string& upper_file, const std::string& key) {
  std::string s = upper_file;
  s.push_back('\0');
  s += key;
  return (kHashMask + 2) + (vsbase::fnv1a64(s, vsbase::fnv1a64("R")) & kHashMask);
}

uint64_t marker_offset(const std::string& upper_file) {
  return 2 * (kHashMask + 1) + 1 + (vsbase::fnv1a64(upper_file, vsbase::fnv1a64("M")) & kHashMask);
}

std::atomic<double> g_free_space{-1.0};

// What a new database file takes at least (its schema pages).
constexpr uint64_t kNewFileBytes = 16384;

// Connections a session keeps of one file at most: threads of the session
// use the file at once, each on a connection of its own while there are
// enough (SQLite locks the file between them, writers wait as for another
// process's).
constexpr std::size_t kFileConnections = 4;

// Uses that found every connection of the file in hand, since the pool last
// grew, before it grows again. Each connection costs an open, the schema,
// the statements and a page cache of its own: a burst of first uses on
// many sessions (some hundred such uses a file) stays on one, a load that
// goes on (thousands a second) has four within some tens of milliseconds.
constexpr int kGrowAfter = 256;

struct OpenFile {
  std::vector<std::shared_ptr<DbFile>> pool;  // never empty
  bool exact = true;                          // found under the name as given
  int contended = 0;                          // uses that found no idle connection
};

struct Session {
  int16_t handle = 0;
  bool remote = false;
  std::shared_ptr<RemoteLink> link;  // a session on another node over the network
  std::string dir;
  std::atomic<bool> lost{false};

  std::mutex mu;                          // guards what follows
  std::map<std::string, OpenFile> files;  // by plain name as given
  std::shared_ptr<vsbase::UniqueFd> lock_fd;
  std::set<uint64_t> named;                                              // named locks held
  std::map<std::string, std::pair<std::string, uint64_t>> record_locks;  // file: key, offset
  std::optional<DBIFC_LIMITS> limits;  // bounds of the session's writes

  // Lets go of every file and lock.
  void drop() {
    std::lock_guard g(mu);
    files.clear();
    lock_fd.reset();
    named.clear();
    record_locks.clear();
  }
};

struct Registry {
  std::mutex mu;
  std::unordered_map<int16_t, std::shared_ptr<Session>> sessions;
  int16_t last = 0;
  std::vector<std::string> local_names;  // this node's names, upper case
  std::string local_dir;                 // this node's data directory
};

Registry& reg() {
  static vsbase::Forever<Registry> r;
  return *r;
}

std::shared_ptr<Session> find_session(int16_t h) {
  Registry& r = reg();
  std::lock_guard g(r.mu);
  auto it = r.sessions.find(h);
  return it == r.sessions.end() ? nullptr : it->second;
}

int16_t add_session(std::shared_ptr<Session> s, int16_t* handle) {
  Registry& r = reg();
  std::lock_guard g(r.mu);
  if (r.sessions.size() >= DBIFC_MAX_SESSIONS) return DBIFC_RC_SESSIONS_FULL;
  int16_t h = r.last;
  do h = h >= INT16_MAX ? 1 : static_cast<int16_t>(h + 1);
  while (r.sessions.count(h) != 0);
  r.last = h;
  s->handle = h;
  r.sessions.emplace(h, std::move(s));
  *handle = h;
  return 0;
}

// The session's link when it reaches another node over the network.
std::shared_ptr<RemoteLink> link_of(int16_t h) {
  std::shared_ptr<Session> s = find_session(h);
  return s ? s->link : nullptr;
}

// Runs f(session) on a live session.
template <typename F>
int16_t with_session(int16_t h, F&& f) {
  try {
    std::shared_ptr<Session> s = find_session(h);
    if (!s) return DBIFC_RC_NO_SESSION;
    if (s->lost.load()) return DBIFC_RC_SESSION_LOST;
    return f(*s);
  } catch (...) {
    return DBIFC_RC_NOT_AVAILABLE;
  }
}

// The least used connection of an open file that no batch holds (of those,
// one whose thread does not wait for the file). While all are in use and
// the pool has room, another one is opened after kGrowAfter such uses, or
// at once when the thread of the one found waits for the file (a write
// elsewhere holds it). Null when every connection is held by a batch and
// no other opens.
std::shared_ptr<DbFile> idle_connection(OpenFile& o) {
  const std::shared_ptr<DbFile>* idle = nullptr;
  std::size_t free = 0;
  for (const auto& c : o.pool) {
    if (c->pinned.load()) continue;
    ++free;
    if (idle == nullptr) {
      idle = &c;
      continue;
    }
    const int uc = c->users.load(), ui = (*idle)->users.load();
    if (uc < ui || (uc == ui && !c->waiting.load() && (*idle)->waiting.load())) idle = &c;
  }
  if (idle != nullptr && ((*idle)->users.load() == 0 || free >= kFileConnections)) return *idle;
  if (idle != nullptr && ++o.contended < kGrowAfter && !(*idle)->waiting.load()) return *idle;
  std::unique_ptr<DbFile> f;
  if (DbFile::open(o.pool.front()->path(), f) != 0) return idle != nullptr ? *idle : nullptr;
  o.contended = 0;
  o.pool.push_back(std::shared_ptr<DbFile>(std::move(f)));
  return o.pool.back();
}

// The session's file of that name, opened on first use, counted in use
// by the caller. A file found under another case is given up when a file
// of the exact name appears.
int16_t open_file(Session& s, const std::string& plain, std::shared_ptr<DbFile>& out) {
  std::lock_guard g(s.mu);
  if (auto it = s.files.find(plain); it != s.files.end()) {
    OpenFile& o = it->second;
    if (o.pool.front()->still_there() &&
        (o.exact || vsbase::os::access((s.dir + "/" + plain).c_str(), F_OK) != 0)) {
      out = idle_connection(o);
      if (!out) return DBIFC_RC_NOT_AVAILABLE;
      out->users.fetch_add(1);
      return 0;
    }
    s.files.erase(it);
  }
  const std::optional<std::string> actual = find_file(s.dir, plain);
  if (!actual) return DBIFC_RC_NO_FILE;
  std::unique_ptr<DbFile> f;
  if (int16_t c = DbFile::open(s.dir + "/" + *actual, f); c != 0) return c;
  out = std::shared_ptr<DbFile>(std::move(f));
  s.files[plain] = {{out}, *actual == plain};
  out->users.fetch_add(1);
  return 0;
}

// A connection of the open file `plain` for this thread's batch alone: one
// nobody has in hand, else a new one. Counted in use until the batch ends.
int16_t pin_file(Session& s, const std::string& plain, std::shared_ptr<DbFile>& out) {
  std::lock_guard g(s.mu);
  auto it = s.files.find(plain);
  if (it == s.files.end()) return DBIFC_RC_NOT_AVAILABLE;  // closed meanwhile
  OpenFile& o = it->second;
  for (const auto& c : o.pool)
    if (!c->pinned.load() && c->users.load() == 0) {
      out = c;
      break;
    }
  if (!out) {
    std::unique_ptr<DbFile> f;
    if (int16_t c = DbFile::open(o.pool.front()->path(), f); c != 0) return c;
    out = std::shared_ptr<DbFile>(std::move(f));
    o.pool.push_back(out);
  }
  out->pinned = true;
  out->users.fetch_add(1);
  return 0;
}

// A thread's batch: the connections its writes went through, each in its
// transaction until the batch ends, and the record locks those writes let
// go of (given up once the writes are seen by others).
struct Batch {
  struct Drop {
    int16_t handle;
    std::string file, key;
  };
  // A directory's bounds as the batch's first write to it measured them,
  // and what the batch's writes have added there since.
  struct DirBounds {
    std::string dir;
    DBIFC_LIMITS lim;
    SpaceSeen seen;
    uint64_t added = 0;
  };
  // A file's size at the batch's first write to it, and what was added since.
  struct FileSize {
    std::string path;
    uint64_t size = 0, added = 0;
  };
  bool open = false;
  std::vector<std::shared_ptr<DbFile>> files;
  std::vector<Drop> drops;
  std::vector<DirBounds> dirs;
  std::vector<FileSize> sizes;

  // The batch's connection of the file `f` is a connection of, if any.
  std::shared_ptr<DbFile> find(const DbFile& f) const {
    for (const auto& p : files)
      if (p->dev() == f.dev() && p->ino() == f.ino()) return p;
    return nullptr;
  }
  // Commits one connection's writes: 0 or the code that lost them.
  static int16_t finish(DbFile& f) {
    int16_t c;
    {
      std::lock_guard g(f.mu);
      c = f.end_batch();
    }
    f.users.fetch_sub(1);
    return c;
  }
  int16_t end();
  ~Batch() { end(); }
};

thread_local Batch t_batch;

// Runs f(session, file, upper-case name) with the file held by this thread;
// in a batch, on the batch's connection of the file (a write takes one).
template <bool Write = false, typename F>
int16_t with_file(int16_t h, const char* name, F&& f) {
  return with_session(h, [&](Session& s) -> int16_t {
    const std::optional<std::string> plain = plain_name(s.dir, name);
    if (!plain) return DBIFC_RC_NO_FILE;
    std::shared_ptr<DbFile> file;
    if (int16_t c = open_file(s, *plain, file); c != 0) return c;
    if (t_batch.open) {
      std::shared_ptr<DbFile> held = t_batch.find(*file);
      if (held || Write) {
        file->users.fetch_sub(1);
        file = std::move(held);
        if (!file) {
          if (int16_t c = pin_file(s, *plain, file); c != 0) return c;
          t_batch.files.push_back(file);
        }
        file->users.fetch_add(1);
      }
    }
    struct Done {
      DbFile& f;
      ~Done() { f.users.fetch_sub(1); }
    } done{*file};
    return f(s, *file, upper(*plain));
  });
}

bool same_limits(const DBIFC_LIMITS& a, const DBIFC_LIMITS& b) {
  return a.file_max == b.file_max && a.dir_quota == b.dir_quota &&
         a.free_reserve == b.free_reserve && std::strcmp(a.server, b.server) == 0 &&
         std::strcmp(a.kinds, b.kinds) == 0;
}

uint64_t file_size(const std::string& path) {
  struct stat st {};
  return vsbase::os::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// 0 when `add` more bytes may go into `path` under the session's bounds,
// else DBIFC_RC_DISK_FULL. In a batch the file and its directory are
// measured at the batch's first write there, and its writes count against
// the bounds as they come: they reach the file only when the batch ends.
int16_t within_bounds(Session& s, const std::string& path, uint64_t add) {
  std::optional<DBIFC_LIMITS> lim;
  {
    std::lock_guard g(s.mu);
    lim = s.limits;
  }
  if (!lim) return 0;
  if (!t_batch.open) {
    SpaceSeen seen;
    return check_bounds(*lim, s.dir, path, file_size(path) + add, add, seen) != 0
               ? DBIFC_RC_DISK_FULL
               : 0;
  }
  auto d = std::find_if(t_batch.dirs.begin(), t_batch.dirs.end(),
                        [&](const auto& b) { return b.dir == s.dir && same_limits(b.lim, *lim); });
  if (d == t_batch.dirs.end()) d = t_batch.dirs.insert(d, Batch::DirBounds{s.dir, *lim, {}, 0});
  auto f = std::find_if(t_batch.sizes.begin(), t_batch.sizes.end(),
                        [&](const auto& e) { return e.path == path; });
  if (f == t_batch.sizes.end())
    f = t_batch.sizes.insert(f, Batch::FileSize{path, file_size(path), 0});
  if (check_bounds(*lim, s.dir, path, f->size + f->added + add, d->added + add, d->seen) != 0)
    return DBIFC_RC_DISK_FULL;
  d->added += add;
  f->added += add;
  return 0;
}

// ---- Locks -----------------------------------------------------------------

int16_t lock_fd_of(Session& s, std::shared_ptr<vsbase::UniqueFd>& out) {
  std::lock_guard g(s.mu);
  if (!s.lock_fd) {
    const std::string path = s.dir + "/" + kLockFile;
    vsbase::UniqueFd fd(
        vsbase::os::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return errno == ENOENT ? DBIFC_RC_NO_FILE : DBIFC_RC_NOT_AVAILABLE;
    s.lock_fd = std::make_shared<vsbase::UniqueFd>(std::move(fd));
  }
  out = s.lock_fd;
  return 0;
}

struct flock one_byte(uint64_t at, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(at);
  fl.l_len = 1;
  return fl;
}

bool set_range(int fd, uint64_t at, short type) {
  struct flock fl = one_byte(at, type);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Takes one byte of the session's lock file, waiting boundedly when asked.
int16_t take_range(Session& s, uint64_t at, bool wait) {
  std::shared_ptr<vsbase::UniqueFd> fd;
  if (int16_t c = lock_fd_of(s, fd); c != 0) return c;
  const vsbase::Deadline end = vsbase::Deadline::after_ms(lock_wait_ms());
  for (int n = 0;; ++n) {
    if (set_range(fd->get(), at, F_WRLCK)) return 0;
    if (errno != EAGAIN && errno != EACCES) return DBIFC_RC_NOT_AVAILABLE;
    count_conflict();
    if (!wait || end.expired()) return DBIFC_RC_LOCKED;
    if (s.lost.load()) return DBIFC_RC_SESSION_LOST;
    // 0.2 ms, doubling to 20 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(200 << std::min(n, 7), 20000)));
  }
}

void release_range(Session& s, uint64_t at) {
  if (s.lock_fd) set_range(s.lock_fd->get(), at, F_UNLCK);
}

// The session's record lock on `file` becomes `key` (at offset `at`); the
// file's marker is held with the first.
void note_record_lock(Session& s, const std::string& file, const std::string& key, uint64_t at) {
  std::lock_guard g(s.mu);
  auto it = s.record_locks.find(file);
  if (it != s.record_locks.end() && it->second.second != at) release_range(s, it->second.second);
  if (it == s.record_locks.end() && s.lock_fd)
    set_range(s.lock_fd->get(), marker_offset(file), F_RDLCK);
  s.record_locks[file] = {key, at};
}

void drop_record_lock(Session& s, const std::string& file, const std::string* key) {
  std::lock_guard g(s.mu);
  auto it = s.record_locks.find(file);
  if (it == s.record_locks.end() || (key != nullptr && it->second.first != *key)) return;
  release_range(s, it->second.second);
  release_range(s, marker_offset(file));
  s.record_locks.erase(it);
}

// Whether a session other than `s` (which holds none in it) holds a record
// lock in `file`. No lock file: nobody has locked anything.
bool others_lock_records(Session& s, const std::string& file) {
  const std::string path = s.dir + "/" + kLockFile;
  vsbase::UniqueFd fd(vsbase::os::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!fd) return false;
  struct flock fl = one_byte(marker_offset(file), F_WRLCK);
  return ::fcntl(fd.get(), F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

int16_t Batch::end() {
  if (!open) return 0;
  open = false;
  int16_t code = 0;
  for (const auto& f : files)
    if (const int16_t c = finish(*f); c != 0 && code == 0) code = c;
  files.clear();
  dirs.clear();
  sizes.clear();
  for (const Drop& d : drops)
    if (std::shared_ptr<Session> s = find_session(d.handle)) drop_record_lock(*s, d.file, &d.key);
  drops.clear();
  return code;
}

// Commits this thread's batch writes to the file `f` is a connection of.
int16_t end_batch_of(const DbFile& f) {
  auto it = std::find_if(t_batch.files.begin(), t_batch.files.end(),
                         [&](const auto& p) { return p->dev() == f.dev() && p->ino() == f.ino(); });
  if (it == t_batch.files.end()) return 0;
  const std::shared_ptr<DbFile> held = *it;
  t_batch.files.erase(it);
  return Batch::finish(*held);
}

// ---- Records -----------------------------------------------------------------

void write_key(char* key, int key_len, const std::string& found) {
  if (key == nullptr || key_len <= 0) return;
  const std::size_t n = std::min(found.size(), static_cast<std::size_t>(key_len));
  std::memcpy(key, found.data(), n);
  std::memset(key + n, ' ', static_cast<std::size_t>(key_len) - n);
}

int16_t read_record(int16_t h, const char* file, const char* op, const char* key, int key_len,
                    int lock_mode, int buffer_size, int16_t* length, void* buffer, char* key_out) {
  const std::optional<Rel> rel = relation(op);
  if (!rel || lock_mode < DBIFC_LOCK_NONE || lock_mode > DBIFC_LOCK_NOWAIT || buffer_size < 0 ||
      (buffer == nullptr && buffer_size > 0) || length == nullptr)
    return DBIFC_RC_INVALID;
  if (auto l = link_of(h))
    return remote::GetRec(*l, file, op, key, key_len, lock_mode, buffer_size, length, buffer,
                          key_out);
  return with_file(h, file, [&](Session& s, DbFile& f, const std::string& id) -> int16_t {
    std::string k, found;
    if (!f.record_key(key, key_len, k)) return DBIFC_RC_INVALID;
    DbFile::Out out{buffer, static_cast<std::size_t>(buffer_size)};
    if (lock_mode == DBIFC_LOCK_NONE) {
      std::lock_guard g(f.mu);
      if (int16_t c = f.find(*rel, k, found, &out); c != 0) return c;
    } else {
      // The key is locked first, then read.
      if (*rel != Rel::eq) {
        std::lock_guard g(f.mu);
        if (int16_t c = f.find(*rel, k, found, nullptr); c != 0) return c;
        k = found;
      }
      const uint64_t at = record_lock_offset(id, k);
      if (int16_t c = take_range(s, at, lock_mode == DBIFC_LOCK_WAIT); c != 0) return c;
      note_record_lock(s, id, k, at);
      std::lock_guard g(f.mu);
      if (int16_t c = f.find(Rel::eq, k, found, &out); c != 0) return c;
    }
    *length = static_cast<int16_t>(out.copied);
    if (key_out != nullptr) write_key(key_out, key_len, found);
    return out.full > out.copied ? DBIFC_RC_SHORT_BUFFER : 0;
  });
}

int16_t open_session(int16_t* handle, std::string dir, bool remote,
                     std::shared_ptr<RemoteLink> link = nullptr) {
  auto s = std::make_shared<Session>();
  s->dir = std::move(dir);
  s->remote = remote;
  s->link = std::move(link);
  return add_session(std::move(s), handle);
}

}  // namespace
}  // namespace dbifc

using namespace dbifc;

extern "C" {

int16_t OpnFPSDA(int16_t* handle, const char* /*session_name*/, int /*mode*/, void* /*work*/,
                 const struct PATH_ENTRY* path_entry) {
  if (handle == nullptr) return DBIFC_RC_INVALID;
  try {
    char value[260] = {};
    getgparm(GPARM_GLOBAL_FILE, "db_path", value, static_cast<int>(sizeof value) - 1);
    std::string dir = absolute_dir(value);
    {
      Registry& r = reg();
      std::lock_guard g(r.mu);
      r.local_dir = dir;
      if (path_entry != nullptr) {
        char name[32] = {};
        for (auto get : {&getndnGS, &getntnGS}) {
          name[0] = 0;
          get(path_entry, name);
          const std::optional<std::string> n = node_name(name);
          if (n && std::find(r.local_names.begin(), r.local_names.end(), upper(*n)) ==
                       r.local_names.end())
            r.local_names.push_back(upper(*n));
        }
      }
    }
    return open_session(handle, std::move(dir), false);
  } catch (...) {
    return DBIFC_RC_NOT_AVAILABLE;
  }
}

int16_t OpnSesDAE(int16_t* handle, const char* /*session_name*/, const char* node, int, int adapter,
                  int, int, int, void* session_data, int data_len) {
  if (handle == nullptr || data_len < 0) return DBIFC_RC_INVALID;
  try {
    const std::optional<std::string> name = node_name(node);
    if (!name) return DBIFC_RC_UNKNOWN_NODE;
    std::optional<std::string> dir = node_table_dir(*name);
    if (!dir) {
      Registry& r = reg();
      std::lock_guard g(r.mu);
      if (std::find(r.local_names.begin(), r.local_names.end(), upper(*name)) !=
          r.local_names.end())
        dir = r.local_dir;
    }
    std::shared_ptr<RemoteLink> link;
    if (!dir && node_table_network(*name)) {
      if (int16_t c = RemoteLink::open(*name, adapter, link); c != 0) return c;
      dir = std::string();
    }
    if (!dir) return DBIFC_RC_UNKNOWN_NODE;
    if (int16_t c = open_session(handle, std::move(*dir), true, std::move(link)); c != 0) return c;
    if (session_data != nullptr) {
      unsigned char d[DBIFC_SESSION_DATA_SIZE] = {};
      std::memcpy(d, handle, sizeof *handle);
      const int n =
          data_len == 0 ? DBIFC_SESSION_DATA_SIZE : std::min(data_len, DBIFC_SESSION_DATA_SIZE);
      std::memcpy(session_data, d, static_cast<std::size_t>(n));
    }
    return 0;
  } catch (...) {
    return DBIFC_RC_NOT_AVAILABLE;
  }
}

int16_t SetLimDA(int16_t handle, const DBIFC_LIMITS* lim) {
  if (link_of(handle)) return DBIFC_RC_INVALID;
  return with_session(handle, [&](Session& s) -> int16_t {
    std::lock_guard g(s.mu);
    if (lim != nullptr)
      s.limits = *lim;
    else
      s.limits.reset();
    return 0;
  });
}

int16_t ShowWritePwDA(int16_t handle, const char* password) {
  if (password == nullptr || password[0] == '\0' || std::strlen(password) > 8)
    return DBIFC_RC_INVALID;
  const std::shared_ptr<RemoteLink> l = link_of(handle);
  if (!l) return find_session(handle) ? DBIFC_RC_INVALID : DBIFC_RC_NO_SESSION;
  char padded[8];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, password, std::strlen(password));
  return l->show_password(padded);
}

int16_t CloSesDA(int16_t handle) {
  std::shared_ptr<Session> s;
  {
    Registry& r = reg();
    std::lock_guard g(r.mu);
    auto it = r.sessions.find(handle);
    if (it == r.sessions.end()) return DBIFC_RC_NO_SESSION;
    s = std::move(it->second);
    r.sessions.erase(it);
  }
  s->drop();
  return 0;
}

int16_t GetSpace(int16_t handle, double* free_bytes) {
  if (free_bytes == nullptr) return DBIFC_RC_INVALID;
  if (auto l = link_of(handle)) return remote::GetSpace(*l, free_bytes);
  return with_session(handle, [&](Session& s) -> int16_t {
    struct statvfs v {};
    if (vsbase::os::statvfs(s.dir.c_str(), &v) != 0)
      return errno == ENOENT || errno == ENOTDIR ? DBIFC_RC_NO_FILE : DBIFC_RC_NOT_AVAILABLE;
    const double given = g_free_space.load(std::memory_order_relaxed);
    *free_bytes =
        given >= 0 ? given : static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
    return 0;
  });
}

int16_t DbFuncDA(int16_t handle, int function, char* reply, int reply_size) {
  if (reply == nullptr || reply_size < 1) return DBIFC_RC_INVALID;
  if (link_of(handle) != nullptr) return DBIFC_RC_INVALID;
  return with_session(handle, [&](Session& s) -> int16_t {
    if (function != DBIFC_FN_DATA_PATH) return DBIFC_RC_INVALID;
    struct stat st {};
    if (vsbase::os::stat(s.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DBIFC_RC_NO_FILE;
    if (s.dir.size() >= static_cast<std::size_t>(reply_size)) return DBIFC_RC_SHORT_BUFFER;
    std::memcpy(reply, s.dir.c_str(), s.dir.size() + 1);
    return 0;
  });
}

int16_t CreateDA(int16_t handle, const char* file, int key_len, int record_size, int create_value) {
  if (key_len < 1 || key_len > DBIFC_MAX_KEY || record_size < 1 || record_size > DBIFC_MAX_RECORD)
    return DBIFC_RC_INVALID;
  if (auto l = link_of(handle))
    return remote::CreateDA(*l, file, key_len, record_size, create_value);
  return with_session(handle, [&](Session& s) -> int16_t {
    const std::optional<std::string> plain = plain_name(s.dir, file);
    if (!plain) return DBIFC_RC_NO_FILE;
    if (vsbase::os::access(s.dir.c_str(), F_OK) != 0) return DBIFC_RC_NO_FILE;
    if (find_file(s.dir, *plain)) return DBIFC_RC_FILE_EXISTS;
    if (const int16_t c = within_bounds(s, s.dir + "/" + *plain, kNewFileBytes); c != 0) return c;
    return DbFile::create(s.dir, *plain, key_len, record_size, create_value);
  });
}

int16_t ClsFilDA(int16_t handle, const char* file) {
  if (auto l = link_of(handle)) return remote::ClsFilDA(*l, file);
  return with_session(handle, [&](Session& s) -> int16_t {
    const std::optional<std::string> plain = plain_name(s.dir, file);
    if (!plain) return DBIFC_RC_NO_FILE;
    const std::string id = upper(*plain);
    // This thread's batch writes to the file are committed first.
    std::vector<std::shared_ptr<DbFile>> conns;
    {
      std::lock_guard g(s.mu);
      for (const auto& [name, o] : s.files)
        if (upper(name) == id) conns.push_back(o.pool.front());
    }
    int16_t committed = 0;
    for (const auto& f : conns)
      if (const int16_t c = end_batch_of(*f); c != 0 && committed == 0) committed = c;
    drop_record_lock(s, id, nullptr);
    {
      std::lock_guard g(s.mu);
      std::erase_if(s.files, [&](const auto& e) { return upper(e.first) == id; });
    }
    if (committed != 0) return committed;
    return others_lock_records(s, id) ? DBIFC_RC_LOCKED : 0;
  });
}

int16_t GetStats(int16_t handle, const char* file, void* stats) {
  if (stats == nullptr) return DBIFC_RC_INVALID;
  if (auto l = link_of(handle)) return remote::GetStats(*l, file, stats);
  return with_file(handle, file, [&](Session&, DbFile& f, const std::string&) -> int16_t {
    std::lock_guard g(f.mu);
    return f.stats(static_cast<unsigned char*>(stats));
  });
}

int16_t GetRecDA(int16_t handle, const char* file, const char* op, const char* key, int key_len,
                 int lock_mode, int buffer_size, int16_t* length, void* buffer) {
  return read_record(handle, file, op, key, key_len, lock_mode, buffer_size, length, buffer,
                     nullptr);
}

int16_t GetKeyDA(int16_t handle, const char* file, const char* op, char* key, int key_len,
                 int lock_mode, int buffer_size, int16_t* length, void* buffer) {
  if (key == nullptr && key_len > 0) return DBIFC_RC_INVALID;
  return read_record(handle, file, op, key, key_len, lock_mode, buffer_size, length, buffer, key);
}

int16_t GetKeyND(int16_t handle, const char* file, const char* op, char* key, int key_len) {
  const std::optional<Rel> rel = relation(op);
  if (!rel) return DBIFC_RC_INVALID;
  if (auto l = link_of(handle)) return remote::GetKeyND(*l, file, op, key, key_len);
  return with_file(handle, file, [&](Session&, DbFile& f, const std::string&) -> int16_t {
    std::string k, found;
    if (!f.record_key(key, key_len, k)) return DBIFC_RC_INVALID;
    {
      std::lock_guard g(f.mu);
      if (int16_t c = f.find(*rel, k, found, nullptr); c != 0) return c;
    }
    write_key(key, key_len, found);
    return 0;
  });
}

int16_t PutRecDA(int16_t handle, const char* file, const char* key, int key_len, int mode,
                 int length, const void* data) {
  if (mode < DBIFC_PUT_DELETE || mode > DBIFC_PUT_REPLACE) return DBIFC_RC_INVALID;
  if (mode != DBIFC_PUT_DELETE && (length < 0 || (data == nullptr && length > 0)))
    return DBIFC_RC_INVALID;
  if (auto l = link_of(handle)) return remote::PutRecDA(*l, file, key, key_len, mode, length, data);
  return with_file<true>(
      handle, file, [&](Session& s, DbFile& f, const std::string& id) -> int16_t {
        std::string k;
        if (!f.record_key(key, key_len, k) || k[0] == static_cast<char>(DBIFC_HDR_MARK))
          return DBIFC_RC_INVALID;
        if (mode != DBIFC_PUT_DELETE && length > f.record_size()) return DBIFC_RC_INVALID;
        if (mode != DBIFC_PUT_DELETE)
          if (const int16_t c =
                  within_bounds(s, f.path(), k.size() + static_cast<uint64_t>(length));
              c != 0)
            return c;
        int16_t c;
        {
          std::lock_guard g(f.mu);
          c = f.put(k, mode, data, mode == DBIFC_PUT_DELETE ? 0 : length);
        }
        if (t_batch.open)
          t_batch.drops.push_back({handle, id, k});
        else
          drop_record_lock(s, id, &k);
        return c;
      });
}

int16_t GetDBHdrDA(int16_t handle, const char* file, const char* key, int type, int /*lock_mode*/,
                   void* common, int common_size, void* type_hdr, int type_size) {
  if (common_size < 0 || type_size < 0) return DBIFC_RC_INVALID;
  if (auto l = link_of(handle))
    return remote::GetDBHdrDA(*l, file, key, type, common, common_size, type_hdr, type_size);
  return with_file(handle, file, [&](Session&, DbFile& f, const std::string&) -> int16_t {
    std::string k;
    if (!f.header_key(key, type, k)) return DBIFC_RC_INVALID;
    Header h;
    {
      std::lock_guard g(f.mu);
      if (int16_t c = f.get_header(k, h); c != 0) return c;
    }
    auto out = [](void* buf, int size, const std::string& v) {
      if (buf == nullptr || size == 0) return;
      const std::size_t n = std::min(v.size(), static_cast<std::size_t>(size));
      std::memcpy(buf, v.data(), n);
      std::memset(static_cast<char*>(buf) + n, 0, static_cast<std::size_t>(size) - n);
    };
    out(common, common_size, h.common);
    out(type_hdr, type_size, h.type);
    return 0;
  });
}

int16_t AddUpdDBHdrDA(int16_t handle, const char* file, const char* key, int type, int32_t flags,
                      const void* common, const void* type_hdr, int type_len) {
  if (common == nullptr) return DBIFC_RC_INVALID;
  if (type_hdr != nullptr && (type_len < 0 || type_len > DBIFC_MAX_TYPE_HDR))
    return DBIFC_RC_INVALID;
  if (auto l = link_of(handle))
    return remote::AddUpdDBHdrDA(*l, file, key, type, flags, common, type_hdr, type_len);
  return with_file<true>(handle, file, [&](Session& s, DbFile& f, const std::string&) -> int16_t {
    std::string k;
    if (!f.header_key(key, type, k)) return DBIFC_RC_INVALID;
    const uint64_t size = k.size() + DBIFC_COMMON_HDR_SIZE +
                          static_cast<uint64_t>(type_hdr == nullptr ? 0 : type_len);
    if (const int16_t c = within_bounds(s, f.path(), size); c != 0) return c;
    std::lock_guard g(f.mu);
    return f.write_header(k, flags, common, type_hdr, type_hdr == nullptr ? 0 : type_len);
  });
}

int16_t DelDBHdrDA(int16_t handle, const char* file, const char* key, int type) {
  if (auto l = link_of(handle)) return remote::DelDBHdrDA(*l, file, key, type);
  return with_file<true>(handle, file, [&](Session&, DbFile& f, const std::string&) -> int16_t {
    std::string k;
    if (!f.header_key(key, type, k)) return DBIFC_RC_INVALID;
    std::lock_guard g(f.mu);
    return f.delete_header(k);
  });
}

int16_t DogDBHdrDA(int16_t handle, const char* file, const char* key, int type, int32_t change,
                   int32_t* unchanged, int32_t* new_change) {
  if (unchanged == nullptr) return DBIFC_RC_INVALID;
  if (auto l = link_of(handle))
    return remote::DogDBHdrDA(*l, file, key, type, change, unchanged, new_change);
  return with_file(handle, file, [&](Session&, DbFile& f, const std::string&) -> int16_t {
    std::string k;
    if (!f.header_key(key, type, k)) return DBIFC_RC_INVALID;
    Header h;
    {
      std::lock_guard g(f.mu);
      if (int16_t c = f.get_header(k, h); c != 0) return c;
    }
    *unchanged = h.change == change ? 1 : 0;
    if (new_change != nullptr) *new_change = h.change;
    return 0;
  });
}

int16_t GetLokDA(int16_t handle, const char* name, const char* /*owner*/, int /*owner_len*/,
                 int option) {
  if (auto l = link_of(handle)) return remote::GetLokDA(*l, name, option);
  return with_session(handle, [&](Session& s) -> int16_t {
    const std::optional<std::string> plain = plain_name(s.dir, name);
    if (!plain) return DBIFC_RC_NO_FILE;
    const uint64_t at = name_lock_offset(upper(*plain));
    if (int16_t c = take_range(s, at, option == 0); c != 0) return c;
    std::lock_guard g(s.mu);
    s.named.insert(at);
    return 0;
  });
}

int16_t RelLokDA(int16_t handle, const char* name) {
  if (auto l = link_of(handle)) return remote::RelLokDA(*l, name);
  return with_session(handle, [&](Session& s) -> int16_t {
    const std::optional<std::string> plain = plain_name(s.dir, name);
    if (!plain) return DBIFC_RC_NO_FILE;
    const uint64_t at = name_lock_offset(upper(*plain));
    std::lock_guard g(s.mu);
    if (s.named.erase(at) != 0) release_range(s, at);
    return 0;
  });
}

int16_t dbifc_batch_begin(void) {
  if (t_batch.open) return DBIFC_RC_INVALID;
  t_batch.open = true;
  return 0;
}

int16_t dbifc_batch_end(void) {
  if (!t_batch.open) return DBIFC_RC_INVALID;
  return t_batch.end();
}

int dbifc_test_lose_session(int16_t handle) {
  std::shared_ptr<Session> s = find_session(handle);
  if (!s || !s->remote) return -1;
  if (s->link) s->link->lose();
  s->lost.store(true);
  s->drop();
  return 0;
}

int dbifc_test_set_lock_wait(int ms) { return set_lock_wait_ms(ms); }

long dbifc_test_lock_conflicts(void) { return g_conflicts.load(std::memory_order_relaxed); }

int dbifc_test_connections(int16_t handle, const char* file, int* in_hand) {
  std::shared_ptr<Session> s = find_session(handle);
  if (!s || file == nullptr) return -1;
  const std::optional<std::string> plain = plain_name(s->dir, file);
  if (!plain) return -1;
  std::lock_guard g(s->mu);
  auto it = s->files.find(*plain);
  if (in_hand != nullptr) *in_hand = 0;
  if (it == s->files.end()) return 0;
  for (const auto& f : it->second.pool)
    if (in_hand != nullptr) *in_hand += f->users.load();
  return static_cast<int>(it->second.pool.size());
}

double dbifc_test_set_free_space(double bytes) { return g_free_space.exchange(bytes); }

}  // extern "C"
