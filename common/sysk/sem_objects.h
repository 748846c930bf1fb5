// Named kernel objects shared between processes: events, mutexes and
// shared memory, each one file in /dev/shm ("vs.<namespace>.<name>").
//
// Lifetime: every process that holds an object keeps one descriptor of its
// file open with a shared flock. Closing the last handle or view of a
// process drops its lock; whoever then gets the exclusive lock is the last
// holder anywhere and removes the name. A crashed process loses its locks
// with its descriptors, so a name that nobody locks is dead: it is removed
// by the next open or create of that name and by a sweep of every dead
// name, which a process makes before its first create unless another made
// one a moment ago. A new object is built in an
// unnamed file, locked, and only then linked under its name, so no process
// ever sees a half-built object.
//
// Handles: an event or mutex handle is an opaque value that indexes this
// process's handle table and carries a generation, so a stale, foreign or
// made-up value is refused without being dereferenced.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "internal.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/futex.h"
#include "vsbase/sanitizer.h"

namespace sysk::obj {

enum class Kind : std::uint32_t { event = 1, mutex = 2, shmem = 3 };

constexpr std::uint32_t kMagic = 0x424F5356;  // "VSOB"
constexpr std::size_t kHeaderSize = 4096;     // the data of a block follow

// A wait of kForever milliseconds has no end.
constexpr std::uint32_t kForever = 0xFFFFFFFFu;

// The end of a wait of ms milliseconds from now.
inline vsbase::Deadline wait_deadline(std::uint32_t ms) {
  return ms == kForever ? vsbase::Deadline::never() : vsbase::Deadline::after_ms(ms);
}

// First page of every object file.
struct Header {
  std::uint32_t magic;
  Kind kind;
  std::uint64_t size;         // shared memory: bytes of the block
  char name[CS_OBJNAME_BUF];  // the kernel object name
  // Event: manual-reset, shared between processes.
  alignas(64) vsbase::SharedFutexEvent ev;
  // Mutex: robust, process-shared, recursive.
  alignas(64) pthread_mutex_t mtx;
};
static_assert(sizeof(Header) <= kHeaderSize);

// One object as this process holds it.
struct Node {
  vsbase::UniqueFd fd;  // holds the shared flock
  dev_t dev = 0;
  ino_t ino = 0;
  Kind kind = Kind::event;
  Header* hdr = nullptr;
  std::string path;
  std::size_t refs = 0;  // handles and views of this process
};

// Creates the object of kernel_name. init fills the kind-specific part of
// the fresh header (called before the object gets its name; for a mutex
// created owned it takes the lock). undo reverts init when the name turns
// out to exist. Results: 0 and *out; CS_RC_ALREADY_EXISTS; another code.
using InitFn = CS_RC (*)(Header* h, void* ctx);
CS_RC create(const char* kernel_name, Kind kind, std::uint64_t size, InitFn init, InitFn undo,
             void* ctx, Node** out);

// Opens the existing object of kernel_name: 0 and *out; CS_RC_NOT_FOUND;
// CS_RC_INVALID_PARAMETER when the name belongs to another kind of object.
CS_RC open(const char* kernel_name, Kind kind, Node** out);

// Maps `size` bytes at `offset` of the file of fd, the held open file of
// an object, shared (mmap's results). The mapping is made from a second
// open file of the same file, which holds no lock: a mapping keeps its open
// file until the mapping goes, which at a process's end can come a moment
// after the process has been reaped (Linux tears down the memory of a
// killed process of several threads late), while the hold, the flock on
// fd, goes with the process's descriptors. A name is thus free once all
// its holders have been reaped.
void* map_file(int fd, std::size_t size, off_t offset, int prot) noexcept;

// Drops one reference of this process; the last one unmaps, unlocks and,
// when no other process holds the object, removes its name.
void release(Node* n);

// Removes the names of dead objects (nobody holds them) of this user.
// Returns how many it removed.
int sweep();

// A sweep looks at every object of the user on the machine, which beside
// many processes costs more than the rest of a first create; one in
// kSweepEvery seconds reclaims as much.
constexpr time_t kSweepEvery = 10;

// Whether a sweep is due at `now`, by the time of the last one that the
// file `stamp` keeps; when it is, the stamp takes `now` (this caller is to
// sweep). A missing stamp is made (its maker sweeps); while another
// caller holds the stamp, that one decides; a stamp that is not this
// user's own file means a sweep.
bool sweep_due(const std::string& stamp, time_t now);

// Removes the names of the objects that only this process holds, keeping
// them mapped and locked until the process ends. Returns how many.
int withdraw();

// ---- handle table ------------------------------------------------------

namespace detail {

// A handle: 0x5359 ('SY') in the top 16 bits, then a 24-bit generation and
// the 24-bit slot index + 1.
constexpr std::uint64_t kHandleMark = 0x5359ull << 48;
constexpr std::uint64_t kMarkMask = 0xFFFFull << 48;
constexpr std::uint32_t kChunkBits = 10;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kChunks = 1024;  // at most 1M handles

// Control word of a slot: counted references in bits 0-31, live in bit 32,
// generation in bits 40-63.
constexpr std::uint64_t kLive = 1ull << 32;
constexpr std::uint64_t kRefMask = 0xFFFFFFFFull;
constexpr int kGenShift = 40;

struct Slot {
  std::atomic<std::uint64_t> ctl{0};
  Node* node = nullptr;
  Header* hdr = nullptr;  // node->hdr, one load nearer for a short use
  Kind kind = Kind::event;
  std::uint32_t idx = 0;
};

// What one thread is using right now without a counted reference: a close
// of that slot waits until the use ends.
struct alignas(64) User {
  std::atomic<const Slot*> slot{nullptr};
  std::atomic<bool> taken{false};
  User* next = nullptr;
};

// The chunks of slots (never freed once made).
extern std::atomic<Slot*> g_chunks[kChunks] __attribute__((visibility("hidden")));

// True when a close makes every thread of the process pass a full memory
// barrier (membarrier), so a use only keeps the compiler from reordering.
// Fixed when the library loads. The thread sanitizer does not know that
// barrier: there uses and closes order themselves.
extern bool g_closer_fences __attribute__((visibility("hidden")));
inline bool closer_fences() noexcept {
#if defined(VS_THREAD_SANITIZER)
  return false;
#else
  return g_closer_fences;
#endif
}

// This thread's record (nullptr before its first use).
extern constinit thread_local User* t_user
    __attribute__((tls_model("initial-exec"), visibility("hidden")));

// Gives this thread a record; nullptr when none can be made.
__attribute__((visibility("hidden"))) User* attach_user() noexcept;

// The slot of handle h whatever its state, or nullptr for a value that is
// no handle of this table.
inline Slot* slot_of(CS_HANDLE h, std::uint32_t* gen) noexcept {
  const std::uint64_t v = reinterpret_cast<std::uintptr_t>(h);
  if ((v & kMarkMask) != kHandleMark) return nullptr;
  const std::uint32_t low = static_cast<std::uint32_t>(v & 0xFFFFFF);
  *gen = static_cast<std::uint32_t>((v >> 24) & 0xFFFFFF);
  if (low == 0 || *gen == 0 || low > kChunks * kChunkSize) return nullptr;
  const std::uint32_t idx = low - 1;
  Slot* c = g_chunks[idx >> kChunkBits].load(std::memory_order_acquire);
  return c == nullptr ? nullptr : &c[idx & (kChunkSize - 1)];
}

inline bool live_as(const Slot* s, std::uint64_t ctl, std::uint32_t gen, Kind kind) noexcept {
  return (ctl & kLive) != 0 && static_cast<std::uint32_t>(ctl >> kGenShift) == gen &&
         s->kind == kind;
}

// How an announcement of a short use went.
enum class Announced { ok, invalid, busy };

// Announces the calling thread's short use of handle h, then checks h (a
// close clears the live bit and then looks at the announcements). ok: the
// use is announced in *u for slot *s; invalid: h is not a live handle of
// that kind; busy: nothing announced, as the thread has no record or
// announces another use already.
[[gnu::always_inline]] inline Announced announce(CS_HANDLE h, Kind kind, User** u,
                                                 Slot** s) noexcept {
  std::uint32_t gen;
  *s = slot_of(h, &gen);
  if (*s == nullptr) return Announced::invalid;
  *u = t_user;
  if (*u == nullptr) *u = attach_user();
  if (*u == nullptr || (*u)->slot.load(std::memory_order_relaxed) != nullptr)
    return Announced::busy;
  if (closer_fences()) {
    (*u)->slot.store(*s, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    (*u)->slot.store(*s, std::memory_order_seq_cst);
  }
  if (live_as(*s, (*s)->ctl.load(std::memory_order_seq_cst), gen, kind)) return Announced::ok;
  (*u)->slot.store(nullptr, std::memory_order_release);
  return Announced::invalid;
}

}  // namespace detail

// A counted use of a handle; empty when the handle is not valid. It may
// last across a wait.
class __attribute__((visibility("hidden"))) Ref {
 public:
  Ref() = default;
  Ref(Ref&& o) noexcept : slot_(o.slot_), node_(o.node_) {
    o.slot_ = nullptr;
    o.node_ = nullptr;
  }
  Ref& operator=(Ref&& o) noexcept;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  explicit operator bool() const noexcept { return node_ != nullptr; }
  Node* node() const noexcept { return node_; }
  Header* hdr() const noexcept { return node_->hdr; }
  void reset() noexcept {
    if (slot_ != nullptr) drop();
  }

 private:
  void drop() noexcept;
  friend class Use;
  friend Ref acquire(CS_HANDLE h, Kind kind) noexcept;
  detail::Slot* slot_ = nullptr;
  Node* node_ = nullptr;
};

// A counted use of handle h, which must be a live handle of that kind.
Ref acquire(CS_HANDLE h, Kind kind) noexcept;

// A use of handle h for a short step that never sleeps (post, reset, an
// uncontended lock or unlock). The thread announces the slot it uses and
// checks the handle after that, without any read-modify-write; a close on
// another thread waits until the use ends. A use inside another use of the
// same thread (a signal handler) takes a counted reference instead. Empty
// when h is not a live handle of that kind. A step that may sleep takes a
// counted reference with hold() and ends the use first.
class __attribute__((visibility("hidden"))) Use {
 public:
  [[gnu::always_inline]] Use(CS_HANDLE h, Kind kind) noexcept {
    detail::User* u = nullptr;
    detail::Slot* s = nullptr;
    switch (detail::announce(h, kind, &u, &s)) {
      case detail::Announced::ok:
        user_ = u;
        slot_ = s;
        hdr_ = s->hdr;
        break;
      case detail::Announced::busy:
        counted_ = acquire(h, kind);
        if (counted_) hdr_ = counted_.hdr();
        break;
      case detail::Announced::invalid:
        break;
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() { end(); }

  explicit operator bool() const noexcept { return hdr_ != nullptr; }
  Header* hdr() const noexcept { return hdr_; }

  // A counted reference of the object in use (the use stays).
  Ref hold() noexcept;

  // Ends the use early; hdr() is then no longer usable.
  void end() noexcept {
    if (user_ != nullptr) user_->slot.store(nullptr, std::memory_order_release);
    user_ = nullptr;
    counted_.reset();
  }

 private:
  detail::User* user_ = nullptr;
  detail::Slot* slot_ = nullptr;
  Header* hdr_ = nullptr;
  Ref counted_;
};

// The short use of an operation's quick path: as Use, but also empty when
// the thread announces another use already (the operation then takes its
// full path with a Use).
class __attribute__((visibility("hidden"))) QuickUse {
 public:
  [[gnu::always_inline]] QuickUse(CS_HANDLE h, Kind kind) noexcept {
    detail::Slot* s = nullptr;
    if (detail::announce(h, kind, &user_, &s) == detail::Announced::ok)
      hdr_ = s->hdr;
    else
      user_ = nullptr;
  }
  QuickUse(const QuickUse&) = delete;
  QuickUse& operator=(const QuickUse&) = delete;
  ~QuickUse() {
    if (user_ != nullptr) user_->slot.store(nullptr, std::memory_order_release);
  }
  Header* hdr() const noexcept { return hdr_; }

 private:
  detail::User* user_ = nullptr;
  Header* hdr_ = nullptr;
};

// A new handle for one reference of n (taken over by the handle).
// Returns 0 and *out, or CS_RC_NO_MEMORY when the table is full.
CS_RC new_handle(Node* n, CS_HANDLE* out);

// True when h has the form of a handle of this table (it may be stale).
inline bool is_table_handle(CS_HANDLE h) noexcept {
  return (reinterpret_cast<std::uintptr_t>(h) & detail::kMarkMask) == detail::kHandleMark;
}

// Closes h: 0, or CS_RC_INVALID_PARAMETER for a handle that is not a live
// handle of that kind. Uses of h in progress keep the object until they
// end: counted ones until they drop their reference, short ones because
// the close waits for them.
CS_RC close_handle(CS_HANDLE h, Kind kind) noexcept;

}  // namespace sysk::obj
