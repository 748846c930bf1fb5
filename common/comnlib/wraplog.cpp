// Wrap-around logs: fixed-size files written round and round, one table of
// open logs for all processes in the shared memory "WRAPLOG.TAB".
//
// Locks: "VS_OPENSEM" guards the table (opens and closes); "VS_FILESEM"
// instance h-1 guards the file and the write offset of log h. Close takes
// the log's file lock inside the open lock, writers never take the open
// lock, so the order is always open lock first.
//
// An append is one write of the message and the marker; the write offset
// goes to the trailer through a guarded mapping of its page, and the bytes
// past the marker are read ahead a window at a time.

#include "wraplog.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "sysk.h"
#include "vsbase/fd.h"
#include "vsbase/mapguard.h"
#include "vsbase/oscall.h"
#include "vsbase/process.h"
#include "vsbase/stream.h"
#include "wraplog_file.h"

namespace {

using wraplog::TypeInfo;

constexpr uint32_t kTabSize = sizeof(WRAPLOG_TAB);

// ---- Named objects -------------------------------------------------------

// Creates the named mutex free, or opens it when another process has it.
CS_HANDLE make_mutex(const char* name, uint32_t instance) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    CS_HANDLE h = nullptr;
    CS_RC rc = cs_mutexsem_create(&h, name, instance, CS_MUTEX_FREE);
    if (rc == CS_RC_OK) return h;
    if (rc != CS_RC_ALREADY_EXISTS) return nullptr;
    rc = cs_mutexsem_open(&h, name, instance);
    if (rc == CS_RC_OK) return h;
    if (rc != CS_RC_NOT_FOUND) return nullptr;  // gone in between: create again
  }
  return nullptr;
}

// Holds a named mutex for a scope. A mutex whose owner ended is ours.
class SemLock {
 public:
  explicit SemLock(CS_HANDLE h) : h_(h) {
    if (h_ == nullptr) return;
    const CS_RC rc = cs_mutexsem_request(h_, CS_WAIT_FOREVER);
    held_ = rc == CS_RC_OK || rc == CS_RC_OWNER_DIED;
  }
  ~SemLock() {
    if (held_) cs_mutexsem_release(h_);
  }
  SemLock(const SemLock&) = delete;
  SemLock& operator=(const SemLock&) = delete;
  bool held() const { return held_; }

 private:
  CS_HANDLE h_;
  bool held_ = false;
};

using vsbase::UniqueFd;

// The bytes of a log file just past its write offset, as this process
// last read or wrote them: only the owner writes the data area, so an
// append looks past its marker without a read of its own. A file cut short
// by another process reads as zeros where it ends.
class Ahead {
 public:
  // `n` bytes of the file of `fd` from `from` (below `limit`), read ahead
  // in one piece when they are not at hand (then *read is set).
  const char* at(int fd, int64_t from, size_t n, int64_t limit, bool* read) {
    const auto size = static_cast<int64_t>(buf_.size());
    *read = fd != fd_ || from < from_ || from + static_cast<int64_t>(n) > from_ + size;
    if (*read) {
      const int64_t want =
          std::max<int64_t>(std::min<int64_t>(kWindow, limit - from), static_cast<int64_t>(n));
      buf_.assign(static_cast<size_t>(want), '\0');
      const ssize_t got = vsbase::pread_full(fd, buf_.data(), buf_.size(), from);
      if (got < 0) std::fill(buf_.begin(), buf_.end(), '\0');
      fd_ = fd;
      from_ = from;
    }
    return buf_.data() + (from - from_);
  }

  // Keeps the bytes at hand in step with a write of `n` bytes at `to`.
  void wrote(int64_t to, const char* p, size_t n) {
    const int64_t lo = std::max(to, from_);
    const int64_t hi =
        std::min(to + static_cast<int64_t>(n), from_ + static_cast<int64_t>(buf_.size()));
    if (lo < hi)
      std::memcpy(buf_.data() + (lo - from_), p + (lo - to), static_cast<size_t>(hi - lo));
  }

  void reset() {
    fd_ = -1;
    from_ = 0;
    buf_.clear();
  }

 private:
  static constexpr int64_t kWindow = 16 * 1024;
  int fd_ = -1;
  int64_t from_ = 0;
  std::vector<char> buf_;
};

// A shared mapping of the pages of a log file that hold its trailer, made
// from the owner's descriptor. Stores go through vsbase::mapped_access: a
// file cut short by another process ends the store, not the process.
class TrailerMap {
 public:
  TrailerMap() = default;
  TrailerMap(const TrailerMap&) = delete;
  TrailerMap& operator=(const TrailerMap&) = delete;
  ~TrailerMap() { unmap(); }

  // The trailer of the file of `fd`, `length` bytes long; null when it
  // cannot be mapped.
  char* of(int fd, int64_t length) {
    if (addr_ != nullptr && fd_ == fd && len_ == length) return addr_ + (length - kTrailer - from_);
    unmap();
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    const int64_t from = (length - kTrailer) / page * page;
    void* a = ::mmap(nullptr, static_cast<size_t>(length - from), PROT_READ | PROT_WRITE,
                     MAP_SHARED, fd, from);
    if (a == MAP_FAILED) return nullptr;
    addr_ = static_cast<char*>(a);
    fd_ = fd;
    len_ = length;
    from_ = from;
    return addr_ + (length - kTrailer - from_);
  }
  void unmap() {
    if (addr_ != nullptr) ::munmap(addr_, static_cast<size_t>(len_ - from_));
    addr_ = nullptr;
    fd_ = -1;
    len_ = from_ = 0;
  }

 private:
  static constexpr int64_t kTrailer = WRAP_TRAILER_SIZE;
  char* addr_ = nullptr;
  int fd_ = -1;
  int64_t len_ = 0;
  int64_t from_ = 0;
};

// ---- Process state ---------------------------------------------------------

class Process {
 public:
  // The one-time set-up; other threads wait for it. Retried after a failure.
  bool ready() {
    if (tab_.load(std::memory_order_acquire) != nullptr) return true;
    std::lock_guard lock(mu_);
    if (tab_ != nullptr) return true;
    setup_trace();
    const CS_RC rc = attach_table();
    if (rc != CS_RC_OK) {
      std::printf("Error Getting Wrap Log Shared Storage RC=%d\n", rc);
      std::fflush(stdout);
      return false;
    }
    return true;
  }

  WRAPLOG_TAB& tab() { return *tab_.load(std::memory_order_relaxed); }
  CS_HANDLE open_sem() { return open_sem_; }
  // What this process has at hand of log `index`; used under its file lock.
  Ahead& ahead(int index) { return ahead_[static_cast<size_t>(index)]; }
  TrailerMap& trailer(int index) { return trailers_[static_cast<size_t>(index)]; }

  CS_HANDLE file_sem(int index) {
    std::atomic<CS_HANDLE>& h = file_sem_[static_cast<size_t>(index)];
    if (CS_HANDLE made = h.load(std::memory_order_acquire)) return made;
    // Its own lock: callers hold the open lock here, and the set-up takes
    // the open lock while holding mu_.
    std::lock_guard lock(file_mu_);
    if (h.load(std::memory_order_relaxed) == nullptr)
      h.store(make_mutex(WRAPLOG_FILE_SEM, static_cast<uint32_t>(index)),
              std::memory_order_release);
    return h.load(std::memory_order_relaxed);
  }

  int trace_mode() const { return trace_mode_.load(std::memory_order_acquire); }

  void trace(const char* fmt, va_list ap) {
    SemLock lock(trace_sem_);
    std::vfprintf(trace_file_, fmt, ap);
    std::fflush(trace_file_);
  }

 private:
  void setup_trace() {
    if (trace_mode_.load(std::memory_order_relaxed) != 0 || trace_file_ != nullptr) return;
    const char* env = std::getenv("WRAP_TRACE");
    if (env == nullptr) return;
    int mode = 0;
    if (*env == 'Y' || *env == 'y') mode = 1;
    if (*env == 'M' || *env == 'm') mode = 2;
    if (mode == 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "WRAP%04d.OUT", static_cast<int>(getpid()));
    trace_file_ = vsbase::open_stream(name, "w");
    if (trace_file_ == nullptr) return;
    trace_sem_ = make_mutex(WRAPLOG_TRACE_SEM, 0);
    trace_mode_.store(mode, std::memory_order_release);
  }

  // Creates the table, or attaches it when it exists. The creator prepares
  // it under the open lock, which every change of the table takes.
  CS_RC attach_table() {
    if (open_sem_ == nullptr) open_sem_ = make_mutex(WRAPLOG_OPEN_SEM, 0);
    if (open_sem_ == nullptr) return CS_RC_SYSTEM;
    SemLock lock(open_sem_);
    if (!lock.held()) return CS_RC_SYSTEM;
    CS_RC rc = CS_RC_SYSTEM;
    for (int attempt = 0; attempt < 5; ++attempt) {
      void* addr = nullptr;
      rc = cs_shmem_create(&addr, WRAPLOG_TAB_NAME, 0, kTabSize);
      if (rc == CS_RC_OK) {
        auto* t = static_cast<WRAPLOG_TAB*>(addr);
        t->count = 0;
        for (int i = 0; i < WRAPLOG_ENTRIES; ++i) {
          t->entry_offset[i] =
              static_cast<int32_t>(offsetof(WRAPLOG_TAB, entry) + sizeof(WRAPLOG_ENTRY) * i);
          wraplog::clear_entry(t->entry[i]);
        }
        tab_.store(t, std::memory_order_release);
        return CS_RC_OK;
      }
      if (rc != CS_RC_ALREADY_EXISTS) return rc;
      rc = cs_shmem_attach(&addr, WRAPLOG_TAB_NAME, 0);
      if (rc == CS_RC_OK) {
        tab_.store(static_cast<WRAPLOG_TAB*>(addr), std::memory_order_release);
        return CS_RC_OK;
      }
      if (rc != CS_RC_NOT_FOUND) return rc;
    }
    return rc;
  }

  std::mutex mu_;
  std::mutex file_mu_;
  std::atomic<WRAPLOG_TAB*> tab_{nullptr};
  CS_HANDLE open_sem_ = nullptr;
  std::array<std::atomic<CS_HANDLE>, WRAPLOG_ENTRIES> file_sem_{};
  std::array<Ahead, WRAPLOG_ENTRIES> ahead_;
  std::array<TrailerMap, WRAPLOG_ENTRIES> trailers_;
  std::atomic<int> trace_mode_{0};
  FILE* trace_file_ = nullptr;
  CS_HANDLE trace_sem_ = nullptr;
};

Process& process() {
  static Process p;
  return p;
}

__attribute__((format(printf, 1, 2))) void trace(const char* fmt, ...) {
  Process& p = process();
  if (p.trace_mode() == 0) return;
  va_list ap;
  va_start(ap, fmt);
  p.trace(fmt, ap);
  va_end(ap);
}

// This process's id, asked of the system once per process (a fork child
// asks again): a put checks it every time.
std::atomic<int> g_pid{0};

int me() {
  static const bool forks_reset = [] {
    return pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); }) == 0;
  }();
  int pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0 || !forks_reset) {
    pid = static_cast<int>(getpid());
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

bool same_name(const char* entry_name, const char* name) {
  return strncasecmp(entry_name, name, sizeof(WRAPLOG_ENTRY::name)) == 0;
}

// Writes the trailer of the log: its write offset and its length. The
// write mends a file that another process cut short.
bool write_trailer(const WRAPLOG_ENTRY& e, int64_t offset) {
  uint8_t trailer[WRAP_TRAILER_SIZE];
  wraplog::put_le32(trailer, static_cast<uint32_t>(offset));
  wraplog::put_le32(trailer + 4, static_cast<uint32_t>(e.file_length));
  return vsbase::pwrite_full(e.file_handle, trailer, sizeof trailer,
                             int64_t{e.file_length} - WRAP_TRAILER_SIZE);
}

// Frees entry i of the table (caller holds the open lock). The owner's
// last close writes the trailer once more: a store to its mapping past the
// end of a file cut inside the trailer's page is lost.
void free_entry(Process& p, int i, bool close_file, bool last_close = false) {
  WRAPLOG_ENTRY& e = p.tab().entry[i];
  SemLock file_lock(p.file_sem(i));
  p.ahead(i).reset();
  p.trailer(i).unmap();
  if (close_file && e.file_handle >= 0) {
    if (last_close) write_trailer(e, e.write_offset);
    vsbase::os::close(e.file_handle);
  }
  wraplog::clear_entry(e);
  if (p.tab().count > 0) --p.tab().count;
}

// ---- Open ------------------------------------------------------------------

int32_t create_file(const std::string& path, const TypeInfo& ti, int64_t data, int* out_fd) {
  if (data < ti.min_size) return WRAP_RC_BAD_SIZE;
  trace("  File does not exist, create it\n");
  UniqueFd fd(vsbase::os::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return WRAP_RC_OPEN_FAILED;
  const int64_t length = data + WRAP_TRAILER_SIZE;
  const std::string marker = wraplog::marker(ti);
  uint8_t trailer[WRAP_TRAILER_SIZE];
  wraplog::put_le32(trailer, 0);
  wraplog::put_le32(trailer + 4, static_cast<uint32_t>(length));
  const bool ok = ::posix_fallocate(fd.get(), 0, length) == 0 &&
                  vsbase::pwrite_full(fd.get(), marker.data(), marker.size(), 0) &&
                  vsbase::pwrite_full(fd.get(), trailer, sizeof trailer, data);
  if (!ok) {
    vsbase::os::unlink(path.c_str());
    return WRAP_RC_OPEN_FAILED;
  }
  *out_fd = fd.release();
  return WRAP_RC_OK;
}

int32_t open_existing(const std::string& path, int64_t data, int* out_fd, int32_t* out_offset) {
  UniqueFd fd(vsbase::os::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return WRAP_RC_OPEN_FAILED;
  const int64_t length = data + WRAP_TRAILER_SIZE;
  struct stat st {};
  if (vsbase::os::fstat(fd.get(), &st) != 0 || st.st_size != length) return WRAP_RC_DAMAGED;
  uint8_t trailer[WRAP_TRAILER_SIZE];
  if (vsbase::pread_full(fd.get(), trailer, sizeof trailer, data) !=
      static_cast<ssize_t>(sizeof trailer))
    return WRAP_RC_DAMAGED;
  const int64_t offset = static_cast<int32_t>(wraplog::get_le32(trailer));
  if (wraplog::get_le32(trailer + 4) != static_cast<uint32_t>(length) || offset < 0 ||
      offset >= data)
    return WRAP_RC_DAMAGED;
  *out_offset = static_cast<int32_t>(offset);
  *out_fd = fd.release();
  return WRAP_RC_OK;
}

int32_t open_locked(Process& p, int32_t type, uint32_t size, const char* name, int32_t* handle) {
  WRAPLOG_TAB& t = p.tab();
  if (t.count >= WRAPLOG_ENTRIES) return WRAP_RC_TABLE_FULL;
  const TypeInfo ti = wraplog::type_info(type);
  const int64_t data = wraplog::round_up(size, ti.block);
  const int64_t length = data + WRAP_TRAILER_SIZE;
  if (length > INT32_MAX) return WRAP_RC_BAD_SIZE;

  for (int i = 0; i < WRAPLOG_ENTRIES; ++i) {
    WRAPLOG_ENTRY& e = t.entry[i];
    if (e.file_handle == -1 || !same_name(e.name, name)) continue;
    trace("  Found name already in table\n");
    if (e.pid == me()) {
      struct stat st {};
      if (vsbase::os::fstat(e.file_handle, &st) == 0 && st.st_size == length) {
        ++e.use_count;
        *handle = i + 1;
        return WRAP_RC_OK;
      }
      free_entry(p, i, true);  // the file changed under it
    } else if (vsbase::process_ended(e.pid)) {
      free_entry(p, i, false);  // its owner ended without closing it
    } else {
      *handle = i + 1;  // another process owns it: the caller may read
      return WRAP_RC_OK;
    }
    break;
  }

  int index = -1;
  for (int i = 0; i < WRAPLOG_ENTRIES && index < 0; ++i)
    if (t.entry[i].file_handle == -1) index = i;
  if (index < 0) return WRAP_RC_TABLE_FULL;

  const std::string path = wraplog::file_path(name);
  int fd = -1;
  int32_t offset = 0;
  struct stat st {};
  const int32_t rc = (vsbase::os::stat(path.c_str(), &st) != 0 && errno == ENOENT)
                         ? create_file(path, ti, data, &fd)
                         : open_existing(path, data, &fd, &offset);
  if (rc != WRAP_RC_OK) return rc;

  WRAPLOG_ENTRY& e = t.entry[index];
  SemLock file_lock(p.file_sem(index));
  p.ahead(index).reset();
  p.trailer(index).unmap();
  ++t.count;
  std::memset(e.name, 0, sizeof e.name);
  std::memcpy(e.name, name, std::strlen(name));
  e.file_handle = fd;
  e.type = type;
  e.pid = me();
  e.write_offset = offset;
  e.file_length = static_cast<int32_t>(length);
  e.use_count = 1;
  *handle = index + 1;
  return WRAP_RC_OK;
}

// ---- Put -------------------------------------------------------------------

// Writes `out` at `at` of the log file and keeps the bytes at hand in step.
bool write_at(Ahead& ahead, int fd, const std::string& out, int64_t at) {
  if (!vsbase::pwrite_full(fd, out.data(), out.size(), at)) {
    ahead.reset();  // the file may hold part of it
    return false;
  }
  ahead.wrote(at, out.data(), out.size());
  return true;
}

// Stores the write offset in the trailer through the mapping; after a
// fresh read ahead (a file cut inside the trailer's page keeps no store
// past its end), without a mapping or past the end of the file, with a
// write that mends the file.
bool store_offset(Process& p, int index, const WRAPLOG_ENTRY& e, int64_t offset, bool read) {
  char* t = read ? nullptr : p.trailer(index).of(e.file_handle, e.file_length);
  if (t != nullptr) {
    struct Store {
      char* to;
      uint32_t offset;
    } store{t, static_cast<uint32_t>(offset)};
    const auto put = [](void* a) {
      auto* s = static_cast<Store*>(a);
      wraplog::put_le32(reinterpret_cast<uint8_t*>(s->to), s->offset);
    };
    if (vsbase::mapped_access(put, &store)) return true;
    trace("  Log file cut short, write it whole\n");
  }
  return write_trailer(e, offset);
}

// Caller holds the log's file lock and owns the log. The message and the
// marker block go out in one write; the write offset goes to the trailer
// through a mapping.
int32_t put_locked(Process& p, int index, WRAPLOG_ENTRY& e, const char* text, size_t len) {
  const TypeInfo ti = wraplog::type_info(e.type);
  const int64_t data = int64_t{e.file_length} - WRAP_TRAILER_SIZE;
  const int64_t mark = ti.block;
  const int fd = e.file_handle;
  Ahead& ahead = p.ahead(index);
  int64_t at = e.write_offset;
  if (at < 0 || at >= data) at = 0;
  if (at + static_cast<int64_t>(len) + 2 >= data) {
    trace("  No room for msg, start back at file begin\n");
    at = 0;
  }
  std::string out;
  out.reserve(len + 2 + static_cast<size_t>(mark) + 16);
  out.append(text, len).append("\r\n");
  int64_t end = at + static_cast<int64_t>(out.size());
  if (end + mark >= data) {
    trace("  Clean end - overlay %d bytes with blanks\n", static_cast<int>(data - end));
    out.append(static_cast<size_t>(data - end), ' ');
    if (!write_at(ahead, fd, out, at)) return WRAP_RC_OPEN_FAILED;
    out.clear();
    at = end = 0;
  }
  // Blank the start of an old message that the marker overwrote in part.
  const size_t room = static_cast<size_t>(std::min<int64_t>(12, data - end - mark));
  bool read = false;
  const char* after = ahead.at(fd, end + mark, room, data, &read);
  size_t blanks = 0;
  while (blanks < room && after[blanks] != '\r' && after[blanks] != '\0' &&
         static_cast<unsigned char>(after[blanks]) < 0x80)
    ++blanks;
  out.append(static_cast<size_t>(mark - 2), '*').append("\r\n").append(blanks, ' ');
  if (!write_at(ahead, fd, out, at)) return WRAP_RC_OPEN_FAILED;
  if (!store_offset(p, index, e, end, read)) return WRAP_RC_OPEN_FAILED;
  e.write_offset = static_cast<int32_t>(end);
  return WRAP_RC_OK;
}

// ---- Read ------------------------------------------------------------------

bool read_at(int fd, std::vector<char>& buf, int64_t from, int64_t to) {
  buf.resize(static_cast<size_t>(to - from));
  return vsbase::pread_full(fd, buf.data(), buf.size(), from) == static_cast<ssize_t>(buf.size());
}

int32_t top_locked(const WRAPLOG_ENTRY& e, int fd, int count, char* buffer, int32_t* length,
                   int32_t* number) {
  const TypeInfo ti = wraplog::type_info(e.type);
  const int64_t data = int64_t{e.file_length} - WRAP_TRAILER_SIZE;
  const int64_t mark = ti.block;
  const int64_t at = std::clamp<int64_t>(e.write_offset, 0, data);
  // Short records are gathered in the caller's buffer, which holds
  // count * 244 bytes; long ones in a work area of count whole messages
  // with their line ends (at most 64000 bytes).
  const int64_t window = ti.type == WRAP_TYPE_SHORT
                             ? int64_t{count} * WRAP_SHORT_MSG_MAX
                             : std::min<int64_t>(int64_t{count} * (WRAP_LONG_MSG_MAX + 2), 64000);
  const int64_t cap = std::min<int64_t>(window, WRAP_TOP_MAX_BYTES);

  std::vector<char> before, after;
  std::vector<std::string_view> found;
  try {
    before.reserve(static_cast<size_t>(window + 1));
    after.reserve(static_cast<size_t>(window + 1 + mark));
    found.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return WRAP_RC_NO_MEMORY;
  }

  // Newest messages: those written before the marker.
  const int64_t lo = std::max<int64_t>(0, at - window - 1);
  if (!read_at(fd, before, lo, at)) return WRAP_RC_READ_FAILED;
  wraplog::Scan scan{count, cap};
  scan.collect(before.data(), lo, at, lo == 0, found);

  // Older messages behind the marker, up to the end of the data area.
  const int64_t older = at + mark;
  if (!scan.done(found) && older + 4 <= data) {
    char probe[4];
    if (vsbase::pread_full(fd, probe, sizeof probe, older) != static_cast<ssize_t>(sizeof probe))
      return WRAP_RC_READ_FAILED;
    if (std::any_of(probe, probe + 4, [](char c) { return c != 0; })) {
      const int64_t from = std::max<int64_t>(older, data - window - 1 - mark);
      if (!read_at(fd, after, from, data)) return WRAP_RC_READ_FAILED;
      int64_t end = data;
      while (end > from && after[static_cast<size_t>(end - 1 - from)] == ' ') --end;
      // The text right after the marker is what is left of a message that
      // the marker overwrote: never a message start.
      scan.collect(after.data(), from, end, false, found);
    }
  }

  size_t used = 0;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    std::memcpy(buffer + used, it->data(), it->size());
    used += it->size();
  }
  *length = static_cast<int32_t>(used);
  *number = static_cast<int32_t>(found.size());
  return WRAP_RC_OK;
}

}  // namespace

// ---- Exports -----------------------------------------------------------------

extern "C" int32_t OpnWrapSess(int32_t* handle, int32_t type, uint32_t size, const char* name) {
  if (handle == nullptr) return WRAP_RC_NULL_PARM;
  *handle = -1;
  Process& p = process();
  if (!p.ready()) return WRAP_RC_OPEN_FAILED;
  trace("ENTER OpnWrapSess( ,%lu,%s) PID=%d\n", static_cast<unsigned long>(size),
        name ? name : "(null)", me());
  int32_t rc = WRAP_RC_OK;
  if (type != WRAP_TYPE_SHORT && type != WRAP_TYPE_LONG) {
    rc = WRAP_RC_BAD_SIZE;
  } else if (name == nullptr || *name == '\0' || std::strlen(name) > WRAP_NAME_MAX) {
    rc = WRAP_RC_OPEN_FAILED;
  } else {
    SemLock lock(p.open_sem());
    if (!lock.held()) {
      rc = WRAP_RC_OPEN_FAILED;
    } else {
      trace("  Got open_sem\n");
      try {
        rc = open_locked(p, type, size, name, handle);
      } catch (const std::bad_alloc&) {
        rc = WRAP_RC_NO_MEMORY;
      }
    }
  }
  if (rc != WRAP_RC_OK) {
    *handle = -1;
    trace("EXIT RC=%d\n", rc);
  } else {
    trace("EXIT wrap_hndl=%d file_hndl=%d\n", *handle, p.tab().entry[*handle - 1].file_handle);
  }
  return rc;
}

extern "C" int32_t ClsWrapSess(int32_t handle) {
  Process& p = process();
  if (!p.ready()) return WRAP_RC_BAD_HANDLE;
  trace("ENTER ClsWrapSess(%d) PID=%d\n", handle, me());
  int32_t rc = WRAP_RC_OK;
  if (handle < 1 || handle > WRAPLOG_ENTRIES) {
    rc = WRAP_RC_BAD_HANDLE;
  } else {
    SemLock lock(p.open_sem());
    WRAPLOG_ENTRY& e = p.tab().entry[handle - 1];
    if (!lock.held() || e.file_handle == -1) {
      rc = WRAP_RC_BAD_HANDLE;
    } else if (e.pid == me() && e.use_count > 0 && --e.use_count == 0) {
      free_entry(p, handle - 1, true, true);
    }
  }
  trace("EXIT RC=%d\n", rc);
  return rc;
}

extern "C" int32_t PutWrapSess(int32_t handle, const char* text) {
  Process& p = process();
  if (!p.ready()) return WRAP_RC_BAD_HANDLE;
  trace("ENTER PutWrapSess(%d) PID=%d\n", handle, me());
  if (handle < 1 || handle > WRAPLOG_ENTRIES) {
    trace("EXIT RC=%d\n", WRAP_RC_BAD_HANDLE);
    return WRAP_RC_BAD_HANDLE;
  }
  const char* msg = text != nullptr ? text : WRAP_NULL_TEXT;
  if (p.trace_mode() == 2) trace("  Message text follows\n  <%.119s>\n", msg);
  int32_t rc = WRAP_RC_OK;
  {
    SemLock lock(p.file_sem(handle - 1));
    WRAPLOG_ENTRY& e = p.tab().entry[handle - 1];
    const size_t len = std::strlen(msg);
    const TypeInfo ti = wraplog::type_info(e.type);
    if (!lock.held() || e.file_handle == -1) {
      rc = WRAP_RC_BAD_HANDLE;
    } else if (e.pid != me()) {
      rc = WRAP_RC_NOT_OWNER;
    } else if (len < ti.min_len || len > ti.max_len) {
      rc = WRAP_RC_BAD_LENGTH;
    } else {
      try {
        rc = put_locked(p, handle - 1, e, msg, len);
      } catch (const std::bad_alloc&) {
        rc = WRAP_RC_NO_MEMORY;
      }
    }
  }
  trace("EXIT RC=%d\n", rc);
  return rc;
}

extern "C" int32_t GetWrapSessTop(int32_t handle, int32_t count, char* buffer, int32_t* length,
                                  int32_t* number) {
  Process& p = process();
  if (!p.ready()) return WRAP_RC_BAD_HANDLE;
  trace("ENTER GetWrapSessTop() wrap hndl=%ld msg_quan=%d PID=%d\n", static_cast<long>(handle),
        count, me());
  int32_t rc = WRAP_RC_OK;
  if (buffer == nullptr || length == nullptr || number == nullptr) {
    rc = WRAP_RC_NULL_PARM;
  } else if (count < 1 || count > WRAP_TOP_MAX_COUNT) {
    rc = WRAP_RC_BAD_COUNT;
  } else if (handle < 1 || handle > WRAPLOG_ENTRIES) {
    rc = WRAP_RC_BAD_HANDLE;
  } else {
    SemLock lock(p.file_sem(handle - 1));
    const WRAPLOG_ENTRY& e = p.tab().entry[handle - 1];
    if (!lock.held() || e.file_handle == -1) {
      rc = WRAP_RC_BAD_HANDLE;
    } else if (e.pid == me()) {
      rc = top_locked(e, e.file_handle, count, buffer, length, number);
    } else {
      try {
        UniqueFd fd(vsbase::os::open(wraplog::file_path(e.name).c_str(), O_RDONLY | O_CLOEXEC));
        rc = !fd ? WRAP_RC_READ_FAILED : top_locked(e, fd.get(), count, buffer, length, number);
      } catch (const std::bad_alloc&) {
        rc = WRAP_RC_NO_MEMORY;
      }
    }
  }
  if (rc == WRAP_RC_OK)
    trace("EXIT OK msgs_got=%d\n", *number);
  else
    trace("EXIT RC=%d\n", rc);
  return rc;
}
