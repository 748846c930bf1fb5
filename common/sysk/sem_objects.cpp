// The store of named kernel objects and the handle slot_table (sem_objects.h).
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
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "libc_mutex.h"
#include "vsbase/deadnames.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"

namespace sysk::obj {
namespace {

using vsbase::UniqueFd;
namespace os = vsbase::os;

// ---- the objects this process holds, by file identity -------------------

struct Store {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Node>> nodes;
};

Store& store() {
  static vsbase::Forever<Store> s;
  return *s;
}

std::string full_path(const std::string& os) { return std::string(shm_dir()) + "/" + os; }

using vsbase::reclaim_if_dead;
using vsbase::unlink_if_same;

// Gives up this process's hold of fd: when nobody else holds the file,
// its name goes. Closes fd.
void drop_hold(UniqueFd fd, const std::string& path) {
  flock(fd.get(), LOCK_UN);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) unlink_if_same(fd.get(), path);
}

std::once_flag g_swept;

std::string sweep_stamp() {
  return std::string(shm_dir()) + "/vs-swept." + std::to_string(geteuid());
}

// The header page of the object file fd, mapped; unmapped when it goes
// unless released.
class HeaderMap {
 public:
  HeaderMap(int fd, int prot) noexcept {
    void* p = map_file(fd, kHeaderSize, 0, prot);
    if (p != MAP_FAILED) h_ = static_cast<Header*>(p);
  }
  HeaderMap(const HeaderMap&) = delete;
  HeaderMap& operator=(const HeaderMap&) = delete;
  ~HeaderMap() {
    if (h_ != nullptr) munmap(h_, kHeaderSize);
  }
  Header* get() const noexcept { return h_; }
  Header* release() noexcept { return std::exchange(h_, nullptr); }

 private:
  Header* h_ = nullptr;
};

// A regular file of ours that is large enough to be an object.
CS_RC check_file(int fd, struct stat& st) {
  if (os::fstat(fd, &st) != 0) return map_errno(errno);
  if (!S_ISREG(st.st_mode)) return CS_RC_INVALID_PARAMETER;
  if (st.st_uid != geteuid()) return CS_RC_ACCESS_DENIED;
  return CS_RC_OK;
}

Node* insert(UniqueFd fd, const struct stat& st, Kind kind, HeaderMap& h, std::string path) {
  auto n = std::make_unique<Node>();
  n->fd = std::move(fd);
  n->dev = st.st_dev;
  n->ino = st.st_ino;
  n->kind = kind;
  n->hdr = h.release();
  n->path = std::move(path);
  n->refs = 1;
  Node* raw = n.get();
  store().nodes[{st.st_dev, st.st_ino}] = std::move(n);
  return raw;
}

// The mutex of h is owned by a live thread of this process: its robust
// list points into the mapping, which must then stay.
bool owned_here(Header* h) {
  int word = __atomic_load_n(libc::mutex_lock_word(&h->mtx), __ATOMIC_ACQUIRE);
  pid_t tid = word & FUTEX_TID_MASK;
  if (tid == 0) return false;
  return syscall(SYS_tgkill, getpid(), tid, 0) == 0;
}

// The kind of the live object at path, which another create got first:
// CS_RC_ALREADY_EXISTS for one of this kind, CS_RC_INVALID_PARAMETER for
// another kind; 0 when the name was dead (now removed) or is gone.
CS_RC existing(const std::string& path, Kind kind) {
  UniqueFd ofd(os::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!ofd) return CS_RC_OK;  // gone meanwhile
  if (reclaim_if_dead(ofd.get(), path)) return CS_RC_OK;
  // Held, by live holders or for a moment by a process that is removing
  // the name (a sweep, a last close or an ending process holds it
  // exclusively): that is waited out, then the name is looked at again.
  flock(ofd.get(), LOCK_SH);
  struct stat now {};
  if (os::fstat(ofd.get(), &now) != 0 || now.st_nlink == 0) return CS_RC_OK;  // removed
  if (reclaim_if_dead(ofd.get(), path)) return CS_RC_OK;
  Kind other = kind;
  struct stat st {};
  if (os::fstat(ofd.get(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= kHeaderSize) {
    HeaderMap oh(ofd.get(), PROT_READ);
    if (oh.get() != nullptr && oh.get()->magic == kMagic) other = oh.get()->kind;
  }
  // Another kind of object of that name: the name is not usable as one of
  // this kind.
  return other == kind ? CS_RC_ALREADY_EXISTS : CS_RC_INVALID_PARAMETER;
}

}  // namespace

void* map_file(int fd, std::size_t size, off_t offset, int prot) noexcept {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const int access = (prot & PROT_WRITE) != 0 ? O_RDWR : O_RDONLY;
  const UniqueFd second(os::open(self, access | O_CLOEXEC | O_NONBLOCK));
  if (!second) return MAP_FAILED;
  return mmap(nullptr, size, prot, MAP_SHARED, second.get(), offset);
}

int sweep() {
  // Only files that are objects of this library.
  return vsbase::sweep_dead_names(
      shm_dir(), [](const char* name) { return std::strncmp(name, "vs.", 3) == 0; },
      [](int fd, const struct stat& st) {
        std::uint32_t magic = 0;
        return S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) >= kHeaderSize &&
               vsbase::pread_full(fd, &magic, sizeof magic, 0) ==
                   static_cast<ssize_t>(sizeof magic) &&
               magic == kMagic;
      });
}

// Plain system calls: the stamp is only a hint, and a failure a test
// injects into the objects' calls is not spent on it.
bool sweep_due(const std::string& stamp, time_t now) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  UniqueFd fd(::open(stamp.c_str(), kFlags));
  if (!fd && errno == ENOENT) {
    // The first stamp: its maker sweeps, one that lost the race to make it
    // leaves the sweep to the winner.
    fd.reset(::open(stamp.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
    return fd || errno != EEXIST;
  }
  struct stat st {};
  // A stamp that is not this user's own file says nothing: sweep.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return true;
  // Whoever holds the lock is deciding or has just decided to sweep.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  ::fstat(fd.get(), &st);
  if (st.st_mtime <= now && now - st.st_mtime < kSweepEvery) return false;
  const timespec times[2] = {{now, 0}, {now, 0}};
  ::futimens(fd.get(), times);
  return true;
}

CS_RC create(const char* kernel_name, Kind kind, std::uint64_t size, InitFn init, InitFn undo,
             void* ctx, Node** out) {
  withdraw_at_exit();
  std::call_once(g_swept, [] {
    if (sweep_due(sweep_stamp(), std::time(nullptr))) {
      sweep();
      sweep_events();
    }
  });
  const std::string path = full_path(os_name(kernel_name));
  const std::uint64_t data = kind == Kind::shmem ? size : 0;

  // Built unnamed: until the link below, a failure leaves nothing behind.
  UniqueFd fd(os::open(shm_dir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) return map_errno(errno);
  if (os::ftruncate(fd.get(), static_cast<off_t>(kHeaderSize + data)) != 0) {
    const int e = errno;
    return e == EFBIG || e == EINVAL ? CS_RC_NO_MEMORY : map_errno(e);
  }
  HeaderMap h(fd.get(), PROT_READ | PROT_WRITE);
  if (h.get() == nullptr) return map_errno(errno);
  h.get()->magic = kMagic;
  h.get()->kind = kind;
  h.get()->size = size;
  std::strncpy(h.get()->name, kernel_name, sizeof h.get()->name - 1);
  CS_RC rc = init != nullptr ? init(h.get(), ctx) : CS_RC_OK;
  if (rc != CS_RC_OK) return rc;
  flock(fd.get(), LOCK_SH);

  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
  std::lock_guard<std::mutex> g(store().lock);
  for (int attempt = 0;; ++attempt) {
    if (os::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    const int e = errno;
    rc = e == EEXIST && attempt < 8 ? existing(path, kind) : map_errno(e);
    if (rc == CS_RC_OK) continue;  // a dead name was removed: link again
    if (undo != nullptr) undo(h.get(), ctx);
    return rc;
  }
  struct stat st {};
  os::fstat(fd.get(), &st);
  *out = insert(std::move(fd), st, kind, h, path);
  return CS_RC_OK;
}

CS_RC open(const char* kernel_name, Kind kind, Node** out) {
  withdraw_at_exit();
  const std::string path = full_path(os_name(kernel_name));
  std::lock_guard<std::mutex> g(store().lock);
  for (int attempt = 0; attempt < 16; ++attempt) {
    UniqueFd fd(os::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
      const int e = errno;
      return e == ENOENT ? CS_RC_NOT_FOUND : map_errno(e);
    }
    struct stat st {};
    CS_RC rc = check_file(fd.get(), st);
    if (rc != CS_RC_OK) return rc;
    auto it = store().nodes.find({st.st_dev, st.st_ino});
    if (it != store().nodes.end()) {
      // Held by this process already, so alive.
      Node* n = it->second.get();
      if (n->kind != kind) return CS_RC_INVALID_PARAMETER;
      ++n->refs;
      *out = n;
      return CS_RC_OK;
    }
    if (reclaim_if_dead(fd.get(), path)) continue;  // look again: it may be created anew
    flock(fd.get(), LOCK_SH);
    if (os::fstat(fd.get(), &st) != 0 || st.st_nlink == 0 ||
        static_cast<std::size_t>(st.st_size) < kHeaderSize)
      continue;  // died between our look and our lock
    HeaderMap h(fd.get(), PROT_READ | PROT_WRITE);
    if (h.get() == nullptr) {
      const int e = errno;
      drop_hold(std::move(fd), path);
      return map_errno(e);
    }
    const Header* hp = h.get();
    if (hp->magic != kMagic || hp->kind != kind ||
        strncmp(hp->name, kernel_name, sizeof hp->name) != 0 ||
        (kind == Kind::shmem && static_cast<std::uint64_t>(st.st_size) < kHeaderSize + hp->size)) {
      drop_hold(std::move(fd), path);
      return CS_RC_INVALID_PARAMETER;
    }
    *out = insert(std::move(fd), st, kind, h, path);
    return CS_RC_OK;
  }
  return CS_RC_NOT_FOUND;
}

int withdraw() {
  std::lock_guard<std::mutex> g(store().lock);
  int removed = 0;
  for (const auto& [id, n] : store().nodes) {
    const int fd = n->fd.get();
    flock(fd, LOCK_UN);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink_if_same(fd, n->path);
      ++removed;
    } else {
      flock(fd, LOCK_SH);  // another process holds it: it stays named for them
    }
  }
  return removed;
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
  drop_hold(std::move(owned->fd), owned->path);
}

// ---- handle slot_table ------------------------------------------------------

namespace detail {

std::atomic<Slot*> g_chunks[kChunks] = {};
constinit thread_local User* t_user = nullptr;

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
struct SlotTable {
  std::mutex lock;
  std::vector<std::unique_ptr<Slot[]>> owned;
  std::vector<std::uint32_t> free;
  std::uint32_t next = 0;
};

SlotTable& slot_table() {
  static vsbase::Forever<SlotTable> t;
  return *t;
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
  s->hdr = nullptr;
  std::uint64_t ctl = s->ctl.load(std::memory_order_relaxed);
  std::uint32_t gen = (gen_of(ctl) + 1) & 0xFFFFFF;
  if (gen == 0) gen = 1;
  s->ctl.store(static_cast<std::uint64_t>(gen) << kGenShift, std::memory_order_release);
  release(n);
  std::lock_guard<std::mutex> g(slot_table().lock);
  slot_table().free.push_back(idx);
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
  SlotTable& t = slot_table();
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
  s->hdr = n->hdr;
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

}  // namespace sysk::obj
