// The futex lock and the manual-reset futex event.
//
// Lock word: 0 free, 1 held, 2 held and a thread may sleep on it. Taking a
// free lock and giving up an uncontended one is one atomic operation each;
// a contended lock spins briefly before it sleeps.
//
// Event word: bit 0 posted, bit 1 a thread may sleep on it, bits 2 to 31
// the number of the current wait (see begin_wait).
#pragma once

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "vsbase/deadline.h"

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif
#ifndef PR_FUTEX_HASH
#define PR_FUTEX_HASH 78
#define PR_FUTEX_HASH_SET_SLOTS 1
#define PR_FUTEX_HASH_GET_SLOTS 2
#endif

namespace vsbase {

// Who shares a futex word: the threads of one process, or processes that
// map the same memory.
enum class FutexScope { local, shared };

namespace futex {

constexpr int op(int base, FutexScope s) noexcept {
  return s == FutexScope::local ? (base | FUTEX_PRIVATE_FLAG) : base;
}

// Sleeps while *word == expected, until woken or the deadline (an
// absolute CLOCK_MONOTONIC time, nullptr for none). 0 when woken, else
// errno (EAGAIN: the word differed, ETIMEDOUT, EINTR).
inline int wait(void* word, std::uint32_t expected, const timespec* deadline,
                FutexScope s) noexcept {
  const long r = ::syscall(SYS_futex, static_cast<std::uint32_t*>(word), op(FUTEX_WAIT_BITSET, s),
                           expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  return r == 0 ? 0 : errno;
}

// One word of a wait on several: sleep while *word == expected.
inline futex_waitv waitv_of(const void* word, std::uint32_t expected, FutexScope s) noexcept {
  futex_waitv w{};
  w.val = expected;
  w.uaddr = reinterpret_cast<std::uintptr_t>(word);
  w.flags = static_cast<std::uint32_t>(op(FUTEX_32, s));
  return w;
}

// Sleeps while every word of w holds its value, until one is woken or the
// deadline (an absolute CLOCK_MONOTONIC time, nullptr for none). 0 when
// woken, else errno (EAGAIN: a word differed, ETIMEDOUT, EINTR).
inline int wait_any(const futex_waitv* w, unsigned count, const timespec* deadline) noexcept {
  const long r = ::syscall(SYS_futex_waitv, w, count, 0, deadline, CLOCK_MONOTONIC);
  return r >= 0 ? 0 : errno;
}

// Wakes up to count sleepers of word.
inline void wake(void* word, int count, FutexScope s) noexcept {
  ::syscall(SYS_futex, static_cast<std::uint32_t*>(word), op(FUTEX_WAKE, s), count, nullptr,
            nullptr, 0);
}

// The process's futex words go into the system's hash table, as on every
// Linux before 6.16. From 6.16 a process has a table of its own, sized for
// the processors (16 chains on 8) however many threads wait: a node's
// thousands of waiting threads then share a few chains that every wait and
// wake walks (a quarter of a node's processor time under load). Called
// once at the start of a process with many threads; false where the
// kernel has no such table (nothing to do) or refuses.
inline bool use_system_hash() noexcept {
  return ::prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_SET_SLOTS, 0UL, 0UL, 0UL) == 0;
}

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

constexpr int kLockSpin = 100;

// The lock protocol on a 32-bit word owned elsewhere (a field of a C
// record, say). Word is std::uint32_t or std::int32_t.
template <typename Word>
inline bool try_lock(Word& word) noexcept {
  static_assert(sizeof(Word) == 4 && std::is_integral_v<Word>);
  Word c = 0;
  return std::atomic_ref<Word>(word).compare_exchange_strong(c, 1, std::memory_order_acquire,
                                                             std::memory_order_relaxed);
}

template <typename Word>
inline void lock(Word& word, FutexScope s = FutexScope::local) noexcept {
  std::atomic_ref<Word> w(word);
  Word c = 0;
  if (w.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
  for (int i = 0; i < kLockSpin; ++i) {
    cpu_relax();
    c = 0;
    if (w.load(std::memory_order_relaxed) == 0 &&
        w.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
  }
  c = w.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    futex::wait(&word, 2, nullptr, s);
    c = w.exchange(2, std::memory_order_acquire);
  }
}

template <typename Word>
inline void unlock(Word& word, FutexScope s = FutexScope::local) noexcept {
  if (std::atomic_ref<Word>(word).exchange(0, std::memory_order_release) == 2)
    futex::wake(&word, 1, s);
}

}  // namespace futex

// A lock of one word (a BasicLockable for std::lock_guard).
template <FutexScope S>
class BasicFutexLock {
 public:
  void lock() noexcept { futex::lock(w_, S); }
  bool try_lock() noexcept { return futex::try_lock(w_); }
  void unlock() noexcept { futex::unlock(w_, S); }

 private:
  alignas(std::atomic_ref<std::uint32_t>::required_alignment) std::uint32_t w_ = 0;
};
using FutexLock = BasicFutexLock<FutexScope::local>;
using SharedFutexLock = BasicFutexLock<FutexScope::shared>;

// A manual-reset event: posted stays posted until reset, and a post wakes
// every waiter.
//
// Besides post and reset, an event with one waiter can number its waits:
// the waiter starts each wait with begin_wait (under whatever lock the
// posters also take), a poster notes current() under that lock and posts
// that wait later with post(wait); a late post for a wait that has ended
// since changes nothing.
template <FutexScope S>
class BasicFutexEvent {
 public:
  explicit BasicFutexEvent(bool posted = false) noexcept : s_(posted ? 1u : 0u) {}

  bool posted() const noexcept { return (s_.load(std::memory_order_acquire) & 1u) != 0; }

  void post() noexcept {
    if ((s_.fetch_or(1u, std::memory_order_release) & 2u) != 0) futex::wake(&s_, INT_MAX, S);
  }

  // Clears the posted state. The sleeper mark goes with it: the post woke
  // everyone, and whoever still waits marks the word again.
  void reset() noexcept {
    std::uint32_t v = s_.load(std::memory_order_relaxed);
    while ((v & 1u) != 0 && !s_.compare_exchange_weak(v, v & ~3u, std::memory_order_relaxed,
                                                      std::memory_order_relaxed)) {
    }
  }

  // Starts a new wait of the only waiter: not posted, next number.
  void begin_wait() noexcept {
    s_.store((s_.load(std::memory_order_relaxed) | 3u) + 1u, std::memory_order_relaxed);
  }
  // The number of the current wait.
  std::uint32_t current() const noexcept { return s_.load(std::memory_order_relaxed) >> 2; }
  // Posts the wait numbered `wait` if it is still the current one.
  void post(std::uint32_t wait) noexcept {
    std::uint32_t v = s_.load(std::memory_order_relaxed);
    while ((v >> 2) == (wait & 0x3FFFFFFFu) && (v & 1u) == 0) {
      if (s_.compare_exchange_weak(v, v | 1u, std::memory_order_release,
                                   std::memory_order_relaxed)) {
        if ((v & 2u) != 0) futex::wake(&s_, INT_MAX, S);
        return;
      }
    }
  }

  // Waits until posted: 0, ETIMEDOUT when the deadline passed first, or
  // the errno of a failed futex call.
  int wait(const Deadline& d) noexcept {
    for (;;) {
      std::optional<std::uint32_t> v = arm();
      if (!v) return 0;
      const int e = futex::wait(&s_, *v, d.abs(), S);
      if (e == ETIMEDOUT) return posted() ? 0 : ETIMEDOUT;
      if (e != 0 && e != EAGAIN && e != EINTR) return e;
    }
  }

  // For a wait on several words at once (futex_waitv): marks a sleeper and
  // gives the value to sleep on, or nothing when the event is posted.
  std::optional<std::uint32_t> arm() noexcept {
    std::uint32_t v = s_.load(std::memory_order_acquire);
    for (;;) {
      if ((v & 1u) != 0) return std::nullopt;
      if ((v & 2u) != 0) return v;
      if (s_.compare_exchange_weak(v, v | 2u, std::memory_order_acquire, std::memory_order_acquire))
        return v | 2u;
    }
  }
  // The futex word itself.
  std::atomic<std::uint32_t>& word() noexcept { return s_; }

 private:
  std::atomic<std::uint32_t> s_;
};
using FutexEvent = BasicFutexEvent<FutexScope::local>;
using SharedFutexEvent = BasicFutexEvent<FutexScope::shared>;

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(FutexEvent) == 4 && sizeof(FutexLock) == 4);

}  // namespace vsbase
