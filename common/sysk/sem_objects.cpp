// The store of named kernel objects and the handle table (sem_objects.h).
#include "sem_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace sysk::obj {
namespace {

// ---- the objects this process holds, by file identity -------------------

struct Store {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Node>> nodes;
};

// Process-wide state that is never destroyed: threads may still use it
// while the process exits.
template <typename T>
class Forever {
 public:
  Forever() { ::new (static_cast<void*>(&u_.value)) T(); }
  T& get() { return u_.value; }

 private:
  union U {
    U() {}
    ~U() {}
    T value;
  } u_;
};

Store& store() {
  static Forever<Store> s;
  return s.get();
}

std::string full_path(const std::string& os) { return std::string(shm_dir()) + "/" + os; }

// Holding the exclusive lock on fd (so nobody else can remove or replace
// the name), removes path when it still names the file of fd.
void unlink_if_same(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return;
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) unlink(path.c_str());
}

// Gives up this process's hold of fd: when nobody else holds the file,
// its name goes. Closes fd.
void drop_hold(int fd, const std::string& path) {
  flock(fd, LOCK_UN);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink_if_same(fd, path);
  close(fd);
}

// The file at path is dead when nobody holds it; then its name is removed.
// Returns true when it was dead.
bool reclaim_if_dead(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  unlink_if_same(fd, path);
  flock(fd, LOCK_UN);
  return true;
}

std::once_flag g_swept;

Header* map_header(int fd) {
  void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<Header*>(p);
}

// A regular file of ours that is large enough to be an object.
CS_RC check_file(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0) return map_errno(errno);
  if (!S_ISREG(st.st_mode)) return CS_RC_INVALID_PARAMETER;
  if (st.st_uid != geteuid()) return CS_RC_ACCESS_DENIED;
  return CS_RC_OK;
}

Node* insert(int fd, const struct stat& st, Kind kind, Header* h, std::string path) {
  auto n = std::make_unique<Node>();
  n->fd = fd;
  n->dev = st.st_dev;
  n->ino = st.st_ino;
  n->kind = kind;
  n->hdr = h;
  n->path = std::move(path);
  n->refs = 1;
  Node* raw = n.get();
  store().nodes[{st.st_dev, st.st_ino}] = std::move(n);
  return raw;
}

// The mutex of h is owned by a live thread of this process: its robust
// list points into the mapping, which must then stay.
bool owned_here(Header* h) {
  int word = __atomic_load_n(&h->mtx.__data.__lock, __ATOMIC_ACQUIRE);
  pid_t tid = word & FUTEX_TID_MASK;
  if (tid == 0) return false;
  return syscall(SYS_tgkill, getpid(), tid, 0) == 0;
}

}  // namespace

int sweep() {
  int removed = 0;
  DIR* d = opendir(shm_dir());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "vs.", 3) != 0) continue;
    std::string path = full_path(e->d_name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    std::uint32_t magic = 0;
    // Only files that are objects of this library, and only dead ones.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        static_cast<std::size_t>(st.st_size) >= kHeaderSize &&
        pread(fd, &magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
        magic == kMagic && reclaim_if_dead(fd, path))
      ++removed;
    close(fd);
  }
  closedir(d);
  return removed;
}

CS_RC create(const char* kernel_name, Kind kind, std::uint64_t size, InitFn init, InitFn undo,
             void* ctx, Node** out) {
  std::call_once(g_swept, [] { sweep(); });
  const std::string path = full_path(os_name(kernel_name));
  const std::uint64_t data = kind == Kind::shmem ? size : 0;

  int fd = ::open(shm_dir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return map_errno(errno);
  if (ftruncate(fd, static_cast<off_t>(kHeaderSize + data)) != 0) {
    int e = errno;
    close(fd);
    return e == EFBIG || e == EINVAL ? CS_RC_NO_MEMORY : map_errno(e);
  }
  Header* h = map_header(fd);
  if (h == nullptr) {
    int e = errno;
    close(fd);
    return map_errno(e);
  }
  h->magic = kMagic;
  h->kind = kind;
  h->size = size;
  std::strncpy(h->name, kernel_name, sizeof h->name - 1);
  CS_RC rc = init != nullptr ? init(h, ctx) : CS_RC_OK;
  if (rc != CS_RC_OK) {
    munmap(h, kHeaderSize);
    close(fd);
    return rc;
  }
  flock(fd, LOCK_SH);

  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  std::lock_guard<std::mutex> g(store().lock);
  for (int attempt = 0;; ++attempt) {
    if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    int e = errno;
    if (e == EEXIST && attempt < 8) {
      // A dead object under the name is reclaimed; a live one exists.
      int ofd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (ofd < 0) continue;  // gone meanwhile
      bool dead = reclaim_if_dead(ofd, path);
      Kind other = kind;
      if (!dead) {
        struct stat st {};
        if (fstat(ofd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= kHeaderSize) {
          void* p = mmap(nullptr, kHeaderSize, PROT_READ, MAP_SHARED, ofd, 0);
          if (p != MAP_FAILED) {
            const Header* oh = static_cast<const Header*>(p);
            if (oh->magic == kMagic) other = oh->kind;
            munmap(p, kHeaderSize);
          }
        }
      }
      close(ofd);
      if (dead) continue;
      // Another kind of object of that name: the name is not usable as one
      // of this kind.
      rc = other == kind ? CS_RC_ALREADY_EXISTS : CS_RC_INVALID_PARAMETER;
    } else {
      rc = map_errno(e);
    }
    if (undo != nullptr) undo(h, ctx);
    munmap(h, kHeaderSize);
    close(fd);
    return rc;
  }
  struct stat st {};
  fstat(fd, &st);
  *out = insert(fd, st, kind, h, path);
  return CS_RC_OK;
}

CS_RC open(const char* kernel_name, Kind kind, Node** out) {
  const std::string path = full_path(os_name(kernel_name));
  std::lock_guard<std::mutex> g(store().lock);
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      int e = errno;
      return e == ENOENT ? CS_RC_NOT_FOUND : map_errno(e);
    }
    struct stat st {};
    CS_RC rc = check_file(fd, st);
    if (rc != CS_RC_OK) {
      close(fd);
      return rc;
    }
    auto it = store().nodes.find({st.st_dev, st.st_ino});
    if (it != store().nodes.end()) {
      // Held by this process already, so alive.
      close(fd);
      Node* n = it->second.get();
      if (n->kind != kind) return CS_RC_INVALID_PARAMETER;
      ++n->refs;
      *out = n;
      return CS_RC_OK;
    }
    if (reclaim_if_dead(fd, path)) {
      close(fd);
      continue;  // look again: it may have been created anew
    }
    flock(fd, LOCK_SH);
    if (fstat(fd, &st) != 0 || st.st_nlink == 0 ||
        static_cast<std::size_t>(st.st_size) < kHeaderSize) {
      close(fd);  // died between our look and our lock
      continue;
    }
    Header* h = map_header(fd);
    if (h == nullptr) {
      int e = errno;
      drop_hold(fd, path);
      return map_errno(e);
    }
    if (h->magic != kMagic || h->kind != kind ||
        strncmp(h->name, kernel_name, sizeof h->name) != 0 ||
        (kind == Kind::shmem && static_cast<std::uint64_t>(st.st_size) < kHeaderSize + h->size)) {
      munmap(h, kHeaderSize);
      drop_hold(fd, path);
      return CS_RC_INVALID_PARAMETER;
    }
    *out = insert(fd, st, kind, h, path);
    return CS_RC_OK;
  }
  return CS_RC_NOT_FOUND;
}

void release(Node* n) {
  std::lock_guard<std::mutex> g(store().lock);
  if (n->refs > 0) --n->refs;
  if (n->refs > 0) return;
  // A mutex still held by one of our threads keeps its mapping (and the
  // object) until the process ends.
  if (n->kind == Kind::mutex && owned_here(n->hdr)) return;
  auto it = store().nodes.find({n->dev, n->ino});
  std::unique_ptr<Node> owned = std::move(it->second);
  store().nodes.erase(it);
  munmap(owned->hdr, kHeaderSize);
  drop_hold(owned->fd, owned->path);
}

// ---- handle table ------------------------------------------------------

namespace detail {

std::atomic<Slot*> g_chunks[kChunks] = {};
thread_local User* t_user = nullptr;

namespace {

// Registers this process for expedited membarrier, which closes then use
// in place of a barrier in every use. A forked child inherits it.
bool register_membarrier() {
  const long cmds = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (cmds < 0 || (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Every record ever made; records are reused, never freed.
std::atomic<User*> g_users{nullptr};

// Gives the record back when its thread ends.
struct UserRelease {
  User* user = nullptr;
  ~UserRelease() {
    if (user == nullptr) return;
    t_user = nullptr;
    user->slot.store(nullptr, std::memory_order_relaxed);
    user->taken.store(false, std::memory_order_release);
  }
};
thread_local UserRelease t_user_release;

// In a forked child only the forking thread lives on: the records of the
// others are free again.
void users_after_fork() {
  for (User* u = g_users.load(std::memory_order_acquire); u != nullptr; u = u->next) {
    if (u == t_user) continue;
    u->slot.store(nullptr, std::memory_order_relaxed);
    u->taken.store(false, std::memory_order_relaxed);
  }
}

}  // namespace

bool g_closer_fences = [] {
  pthread_atfork(nullptr, nullptr, users_after_fork);
  return register_membarrier();
}();

User* attach_user() noexcept {
  User* u = nullptr;
  for (User* r = g_users.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    bool expected = false;
    if (!r->taken.load(std::memory_order_relaxed) &&
        r->taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      u = r;
      break;
    }
  }
  if (u == nullptr) {
    u = new (std::nothrow) User;
    if (u == nullptr) return nullptr;
    u->taken.store(true, std::memory_order_relaxed);
    User* head = g_users.load(std::memory_order_relaxed);
    do {
      u->next = head;
    } while (!g_users.compare_exchange_weak(head, u, std::memory_order_release,
                                            std::memory_order_relaxed));
  }
  t_user_release.user = u;
  t_user = u;
  return u;
}

namespace {

// After the live bit of s is cleared: waits until no other thread uses s
// without a counted reference. Uses that start from now on see it closed.
void wait_for_uses(const Slot* s) {
  if (closer_fences()) {
    while (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) sched_yield();
  }
  const User* self = t_user;
  for (const User* u = g_users.load(std::memory_order_acquire); u != nullptr; u = u->next) {
    if (u == self) continue;
    while (u->slot.load(std::memory_order_seq_cst) == s) sched_yield();
  }
}

}  // namespace
}  // namespace detail

namespace {

using detail::kChunkBits;
using detail::kChunks;
using detail::kChunkSize;
using detail::kGenShift;
using detail::kHandleMark;
using detail::kLive;
using detail::kRefMask;
using detail::Slot;

// Allocation of slots: the free list and the owners of the chunks.
struct Table {
  std::mutex lock;
  std::vector<std::unique_ptr<Slot[]>> owned;
  std::vector<std::uint32_t> free;
  std::uint32_t next = 0;
};

Table& table() {
  static Forever<Table> t;
  return t.get();
}

Slot* slot_at(std::uint32_t idx) {
  Slot* c = detail::g_chunks[idx >> kChunkBits].load(std::memory_order_acquire);
  return &c[idx & (kChunkSize - 1)];
}

std::uint32_t gen_of(std::uint64_t ctl) { return static_cast<std::uint32_t>(ctl >> kGenShift); }

// The last reference of a closed slot is gone: the object reference goes
// and the slot is reused with the next generation.
void finish(Slot* s, std::uint32_t idx) {
  Node* n = s->node;
  s->node = nullptr;
  std::uint64_t ctl = s->ctl.load(std::memory_order_relaxed);
  std::uint32_t gen = (gen_of(ctl) + 1) & 0xFFFFFF;
  if (gen == 0) gen = 1;
  s->ctl.store(static_cast<std::uint64_t>(gen) << kGenShift, std::memory_order_release);
  release(n);
  std::lock_guard<std::mutex> g(table().lock);
  table().free.push_back(idx);
}

void unref(Slot* s) {
  std::uint64_t prev = s->ctl.fetch_sub(1, std::memory_order_acq_rel);
  if ((prev & kRefMask) == 1 && (prev & kLive) == 0) finish(s, s->idx);
}

// Takes a counted reference of a live slot of handle h; nullptr when h is
// no live handle.
Slot* ref_slot(CS_HANDLE h) {
  std::uint32_t gen;
  Slot* s = detail::slot_of(h, &gen);
  if (s == nullptr) return nullptr;
  std::uint64_t ctl = s->ctl.load(std::memory_order_acquire);
  for (;;) {
    if ((ctl & kLive) == 0 || gen_of(ctl) != gen || (ctl & kRefMask) == kRefMask) return nullptr;
    if (s->ctl.compare_exchange_weak(ctl, ctl + 1, std::memory_order_acq_rel)) break;
  }
  return s;
}

}  // namespace

Ref& Ref::operator=(Ref&& o) noexcept {
  if (this != &o) {
    reset();
    slot_ = o.slot_;
    node_ = o.node_;
    o.slot_ = nullptr;
    o.node_ = nullptr;
  }
  return *this;
}

void Ref::drop() noexcept {
  unref(slot_);
  slot_ = nullptr;
  node_ = nullptr;
}

Ref Use::hold() noexcept {
  if (user_ == nullptr) return std::move(counted_);
  // The slot cannot be finished while this use lasts, so the count may
  // rise even when a close has just cleared the live bit: that close then
  // leaves the finish to this reference.
  Ref r;
  slot_->ctl.fetch_add(1, std::memory_order_acq_rel);
  r.slot_ = slot_;
  r.node_ = slot_->node;
  return r;
}

CS_RC new_handle(Node* n, CS_HANDLE* out) {
  Table& t = table();
  std::uint32_t idx;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.free.empty()) {
      idx = t.free.back();
      t.free.pop_back();
    } else {
      if (t.next >= kChunks * kChunkSize) return CS_RC_NO_MEMORY;
      idx = t.next;
      std::uint32_t c = idx >> kChunkBits;
      if (detail::g_chunks[c].load(std::memory_order_relaxed) == nullptr) {
        std::unique_ptr<Slot[]> chunk;
        try {
          chunk = std::make_unique<Slot[]>(kChunkSize);
          t.owned.reserve(kChunks);
        } catch (const std::bad_alloc&) {
          return CS_RC_NO_MEMORY;
        }
        for (std::uint32_t i = 0; i < kChunkSize; ++i) {
          chunk[i].ctl.store(1ull << kGenShift, std::memory_order_relaxed);
          chunk[i].idx = c * kChunkSize + i;
        }
        detail::g_chunks[c].store(chunk.get(), std::memory_order_release);
        t.owned.push_back(std::move(chunk));
      }
      ++t.next;
    }
  }
  Slot* s = slot_at(idx);
  s->node = n;
  s->kind = n->kind;
  std::uint64_t gen = gen_of(s->ctl.load(std::memory_order_relaxed));
  s->ctl.store((gen << kGenShift) | kLive, std::memory_order_release);
  *out = reinterpret_cast<CS_HANDLE>(
      static_cast<std::uintptr_t>(kHandleMark | (gen << 24) | (idx + 1)));
  return CS_RC_OK;
}

Ref acquire(CS_HANDLE h, Kind kind) noexcept {
  Ref r;
  Slot* s = ref_slot(h);
  if (s == nullptr) return r;
  if (s->kind != kind || s->node == nullptr) {
    unref(s);
    return r;
  }
  r.slot_ = s;
  r.node_ = s->node;
  return r;
}

CS_RC close_handle(CS_HANDLE h, Kind kind) noexcept {
  Slot* s = ref_slot(h);
  if (s == nullptr) return CS_RC_INVALID_PARAMETER;
  if (s->kind != kind) {
    unref(s);
    return CS_RC_INVALID_PARAMETER;
  }
  std::uint64_t ctl = s->ctl.load(std::memory_order_acquire);
  for (;;) {
    if ((ctl & kLive) == 0) {  // closed by another thread meanwhile
      unref(s);
      return CS_RC_INVALID_PARAMETER;
    }
    if (s->ctl.compare_exchange_weak(ctl, ctl & ~kLive, std::memory_order_seq_cst)) break;
  }
  detail::wait_for_uses(s);
  unref(s);
  return CS_RC_OK;
}

// ---- futex ---------------------------------------------------------------

int futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected,
               const struct timespec* deadline) noexcept {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time.
  long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_BITSET, expected,
                   deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  return r == 0 ? 0 : errno;
}

void futex_wake(void* word, int count, bool shared) noexcept {
  syscall(SYS_futex, static_cast<std::uint32_t*>(word),
          shared ? FUTEX_WAKE : (FUTEX_WAKE | FUTEX_PRIVATE_FLAG), count, nullptr, nullptr, 0);
}

struct timespec deadline_after(std::uint32_t ms) noexcept {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace sysk::obj
