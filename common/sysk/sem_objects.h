// Named kernel objects shared between processes: events, mutexes and
// shared memory, each one file in /dev/shm ("vs.<namespace>.<name>").
//
// Lifetime: every process that holds an object keeps one descriptor of its
// file open with a shared flock. Closing the last handle or view of a
// process drops its lock; whoever then gets the exclusive lock is the last
// holder anywhere and removes the name. A crashed process loses its locks
// with its descriptors, so a name that nobody locks is dead: it is removed
// by the next open or create of that name and by the sweep that each
// process makes before its first create. A new object is built in an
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

#include "internal.h"

namespace sysk::obj {

enum class Kind : std::uint32_t { event = 1, mutex = 2, shmem = 3 };

constexpr std::uint32_t kMagic = 0x424F5356;  // "VSOB"
constexpr std::size_t kHeaderSize = 4096;     // the data of a block follow

// First page of every object file.
struct Header {
  std::uint32_t magic;
  Kind kind;
  std::uint64_t size;         // shared memory: bytes of the block
  char name[CS_OBJNAME_BUF];  // the kernel object name
  // Event: 0 reset, 1 posted (futex word); waiters in a wait.
  alignas(64) std::atomic<std::uint32_t> ev_state;
  std::atomic<std::uint32_t> ev_waiters;
  // Mutex: robust, process-shared, recursive.
  alignas(64) pthread_mutex_t mtx;
};
static_assert(sizeof(Header) <= kHeaderSize);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// One object as this process holds it.
struct Node {
  int fd = -1;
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

// Drops one reference of this process; the last one unmaps, unlocks and,
// when no other process holds the object, removes its name.
void release(Node* n);

// Removes the names of dead objects (nobody holds them) of this user.
// Returns how many it removed.
int sweep();

// ---- handle table ------------------------------------------------------

// A counted use of a handle; empty when the handle is not valid.
class Ref {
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
  void reset() noexcept;

 private:
  friend Ref acquire(CS_HANDLE h, Kind kind) noexcept;
  friend CS_RC close_handle(CS_HANDLE h, Kind kind) noexcept;
  void* slot_ = nullptr;
  Node* node_ = nullptr;
};

// A new handle for one reference of n (taken over by the handle).
// Returns 0 and *out, or CS_RC_NO_MEMORY when the table is full.
CS_RC new_handle(Node* n, CS_HANDLE* out);

// Uses handle h, which must be a live handle of that kind.
Ref acquire(CS_HANDLE h, Kind kind) noexcept;

// True when h has the form of a handle of this table (it may be stale).
bool is_table_handle(CS_HANDLE h) noexcept;

// Closes h: 0, or CS_RC_INVALID_PARAMETER for a handle that is not a live
// handle of that kind. Uses of h in progress keep the object until they end.
CS_RC close_handle(CS_HANDLE h, Kind kind) noexcept;

// ---- futex ---------------------------------------------------------------

// Waits while *word == expected (shared futex), until the absolute
// CLOCK_MONOTONIC deadline (nullptr: no deadline). Returns 0, or errno.
int futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected,
               const struct timespec* deadline) noexcept;
void futex_wake(void* word, int count, bool shared = true) noexcept;

// Absolute CLOCK_MONOTONIC deadline timeout milliseconds from now.
struct timespec deadline_after(std::uint32_t ms) noexcept;

}  // namespace sysk::obj
