// cs_sem_multiwait: any one of up to four events, mutexes or process
// handles.
//
// Events and mutexes are futex words in shared memory; one futex_waitv
// sleeps on all of them. A mutex is waited for on the lock word of its
// robust mutex, following the C library's protocol: the waiter sets the
// waiters bit first, so the owner's release (or the kernel, when the owner
// dies) wakes it. A process handle is a pidfd; when the wait mixes pidfds
// with futexes, the process's watcher thread polls the pidfds and wakes the
// futex wait through a private futex word.
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/kcmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "libc_mutex.h"
#include "sem_objects.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"
#include "vsbase/oscall.h"

#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

using sysk::obj::Header;
using sysk::obj::Kind;
using sysk::obj::Ref;
using sysk::trace::Call;

namespace {

constexpr std::uint32_t kMaxObjects = 64;  // what the system call can take

// A pidfd of a process (ended or not).
bool is_process_handle(CS_HANDLE h) {
  std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
  if (v > static_cast<std::uintptr_t>(INT_MAX)) return false;
  long r = syscall(SYS_pidfd_send_signal, static_cast<int>(v), 0, nullptr, 0);
  return r == 0 || errno == ESRCH || errno == EPERM;
}

bool process_ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  return vsbase::os::poll(&p, 1, 0) > 0 &&
         (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int* lock_word(Header* h) { return sysk::libc::mutex_lock_word(&h->mtx); }

// This process's id, asked of the system once (a fork child asks again):
// every wait on a process checks it.
std::atomic<pid_t> g_self{0};

pid_t self() {
  static const bool forks_reset = [] {
    return pthread_atfork(nullptr, nullptr, [] { g_self.store(0, std::memory_order_relaxed); }) ==
           0;
  }();
  pid_t pid = g_self.load(std::memory_order_relaxed);
  if (pid == 0 || !forks_reset) {
    pid = getpid();
    g_self.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// The pidfds that waits mix with futex words, polled by one thread of the
// process (a child of a fork starts its own). Each open pidfd watched has
// an entry with an event that the watcher posts once the process has
// ended; a wait holds the entries of its processes and sleeps on their
// events too, so it takes the watcher's lock only to find them. The
// watcher polls a duplicate of each pidfd; an entry whose number names
// another open file now is replaced. A wait that sleeps starts no thread
// and mostly wakes none.
class ProcessWatcher {
 public:
  struct Entry {
    vsbase::UniqueFd own;      // the watcher's duplicate of the pidfd
    vsbase::FutexEvent ended;  // posted once the process has ended
  };
  using EntryRef = std::shared_ptr<Entry>;

  static ProcessWatcher& get() {
    static vsbase::Forever<ProcessWatcher> w;
    return *w;
  }

  // The entry of pidfd when it is watched already (then it is a process
  // handle), else null.
  EntryRef known(int pidfd) {
    EntryRef e = lookup(pidfd);
    return e != nullptr && same_file(pidfd, e->own.get()) ? e : nullptr;
  }

  // The entry of pidfd: null when it cannot be watched.
  EntryRef watch(int pidfd) {
    if (EntryRef e = known(pidfd)) return e;
    std::lock_guard<std::mutex> g(lock_);
    if (pid_ != self() && !start()) return nullptr;
    EntryRef& slot = by_fd_[pidfd];
    if (slot != nullptr && same_file(pidfd, slot->own.get())) return slot;
    auto fresh = std::make_shared<Entry>();
    fresh->own.reset(fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
    if (!fresh->own) {
      if (slot == nullptr) by_fd_.erase(pidfd);
      return nullptr;
    }
    slot = fresh;  // waits that hold a replaced entry keep it
    eventfd_write(wake_.get(), 1);
    return fresh;
  }

 private:
  ProcessWatcher() = default;
  friend class vsbase::Forever<ProcessWatcher>;

  static bool same_file(int a, int b) {
    const pid_t me = self();
    return syscall(SYS_kcmp, me, me, KCMP_FILE, a, b) == 0;
  }

  EntryRef lookup(int pidfd) {
    std::lock_guard<std::mutex> g(lock_);
    if (pid_ != self()) return nullptr;
    const auto it = by_fd_.find(pidfd);
    return it != by_fd_.end() ? it->second : nullptr;
  }

  // Lock held.
  bool start() {
    by_fd_.clear();  // a fork's parent's
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      return false;
    }
    pid_ = self();
    return true;
  }

  // Lock held: the entries still wanted, and what to poll (the watcher
  // holds those it polls).
  void prune(std::vector<pollfd>& fds, std::vector<EntryRef>& polled) {
    polled.assign(1, nullptr);
    std::erase_if(by_fd_, [](const auto& kv) {
      return kv.second->ended.posted() && kv.second.use_count() == 1;
    });
    fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
    for (const auto& [fd, e] : by_fd_)
      if (!e->ended.posted()) {
        fds.push_back(pollfd{e->own.get(), POLLIN, 0});
        polled.push_back(e);
      }
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<EntryRef> polled;
    std::unique_lock<std::mutex> g(lock_);
    const pid_t mine = pid_;
    for (;;) {
      prune(fds, polled);
      g.unlock();
      const int r = vsbase::os::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1);
      g.lock();
      if (pid_ != mine) return;
      if (r <= 0) continue;
      eventfd_t drained = 0;
      if (fds[0].revents != 0) eventfd_read(wake_.get(), &drained);
      for (std::size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents != 0) polled[i]->ended.post();
    }
  }

  std::mutex lock_;
  pid_t pid_ = 0;
  vsbase::UniqueFd wake_;
  std::unordered_map<int, EntryRef> by_fd_;
};

struct Item {
  enum class Type { event, mutex, process } type = Type::event;
  Ref ref;                           // event or mutex
  int pidfd = -1;                    // process
  ProcessWatcher::EntryRef watched;  // process: its watch, when known at the start
  bool marked = false;               // set the waiters bit of the mutex
};

// A wait's hold on the watcher's entries of its processes.
class ProcessWatch {
 public:
  bool start(std::array<Item, kMaxObjects>& items, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (items[i].type != Item::Type::process) continue;
      if (items[i].watched == nullptr)
        items[i].watched = ProcessWatcher::get().watch(items[i].pidfd);
      ProcessWatcher::EntryRef e = items[i].watched;
      if (e == nullptr) return false;
      if (std::find(entries_.begin(), entries_.end(), e) == entries_.end())
        entries_.push_back(std::move(e));
    }
    return true;
  }

  // Adds a futex wait on each entry's event to `w` (at `k`): false when
  // one is posted.
  bool arm(futex_waitv* w, std::uint32_t& k) {
    for (const auto& e : entries_) {
      const std::optional<std::uint32_t> v = e->ended.arm();
      if (!v) return false;
      w[k++] = vsbase::futex::waitv_of(&e->ended.word(), *v, vsbase::FutexScope::local);
    }
    return true;
  }

 private:
  std::vector<ProcessWatcher::EntryRef> entries_;
};

struct Outcome {
  bool done = false;
  CS_RC rc = CS_RC_OK;
  int32_t index = -1;
};

// One pass over the objects in order; the first one signalled wins (a
// mutex is then owned by the caller). Once the wait watches its processes,
// a process is known ended by its watch, without asking the system.
Outcome check(const Call& ct, std::array<Item, kMaxObjects>& items, std::uint32_t n,
              bool watching) {
  for (std::uint32_t i = 0; i < n; ++i) {
    Item& it = items[i];
    switch (it.type) {
      case Item::Type::event:
        if (it.ref.hdr()->ev.posted()) return {true, CS_RC_OK, static_cast<int32_t>(i)};
        break;
      case Item::Type::process:
        if (watching ? it.watched->ended.posted() : process_ended(it.pidfd))
          return {true, CS_RC_OK, static_cast<int32_t>(i)};
        break;
      case Item::Type::mutex: {
        pthread_mutex_t* m = &it.ref.hdr()->mtx;
        int e = pthread_mutex_trylock(m);
        if (e == 0 || e == EOWNERDEAD) {
          // After a sleep on the word the waiters bit stays set, so that
          // our release wakes the others who wait.
          if (it.marked)
            __atomic_fetch_or(lock_word(it.ref.hdr()), FUTEX_WAITERS, __ATOMIC_SEQ_CST);
          it.marked = false;
          if (e == 0) return {true, CS_RC_OK, static_cast<int32_t>(i)};
          pthread_mutex_consistent(m);
          ct.detail("WaitForMultipleObjects returned WAIT_ABANDONED");
          return {true, CS_RC_OWNER_DIED, -1};
        }
        if (e != EBUSY) {
          ct.os_error("pthread_mutex_trylock RC", e);
          return {true, static_cast<CS_RC>(CS_RC_SYSTEM + e), -1};
        }
        break;
      }
    }
  }
  return {};
}

CS_RC wait_any(const Call& ct, std::array<Item, kMaxObjects>& items, std::uint32_t n,
               std::uint32_t ms, int32_t* index) {
  const vsbase::Deadline dl = sysk::obj::wait_deadline(ms);
  bool any_process = false, any_futex = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (items[i].type == Item::Type::process)
      any_process = true;
    else
      any_futex = true;
  }
  ProcessWatch watch;
  bool watching = false;
  bool timed_out = false;

  for (;;) {
    Outcome o = check(ct, items, n, watching);
    if (o.done) {
      *index = o.index;
      return o.rc;
    }
    if (ms == 0 || timed_out) return CS_RC_TIMEOUT;

    if (!any_futex) {
      // Processes only: poll their pidfds.
      std::array<pollfd, kMaxObjects> fds{};
      for (std::uint32_t i = 0; i < n; ++i) fds[i] = pollfd{items[i].pidfd, POLLIN, 0};
      const int wait = dl.ms_left();
      if (wait == 0) {
        timed_out = true;
        continue;
      }
      int r = vsbase::os::poll(fds.data(), n, wait);
      if (r < 0 && errno != EINTR) {
        ct.os_error("poll RC", errno);
        return sysk::map_errno(errno);
      }
      continue;
    }

    if (any_process && !watching) {
      if (!watch.start(items, n)) return CS_RC_NO_MEMORY;
      watching = true;
    }

    std::array<futex_waitv, kMaxObjects + 1> w{};
    std::uint32_t k = 0;
    bool retry = false;
    for (std::uint32_t i = 0; i < n && !retry; ++i) {
      Item& it = items[i];
      if (it.type == Item::Type::event) {
        vsbase::SharedFutexEvent& ev = it.ref.hdr()->ev;
        const std::optional<std::uint32_t> v = ev.arm();
        if (!v) {
          retry = true;  // posted meanwhile
          break;
        }
        w[k++] = vsbase::futex::waitv_of(&ev.word(), *v, vsbase::FutexScope::shared);
      } else if (it.type == Item::Type::mutex) {
        int* word = lock_word(it.ref.hdr());
        int v = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        if ((v & FUTEX_TID_MASK) == 0) {
          retry = true;  // free or its owner died: try again
          break;
        }
        if ((v & FUTEX_WAITERS) == 0) {
          if (!__atomic_compare_exchange_n(word, &v, v | FUTEX_WAITERS, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST)) {
            retry = true;
            break;
          }
          v |= FUTEX_WAITERS;
        }
        it.marked = true;
        w[k++] = vsbase::futex::waitv_of(word, static_cast<std::uint32_t>(v),
                                         vsbase::FutexScope::shared);
      }
    }
    if (retry) continue;
    if (watching && !watch.arm(w.data(), k)) continue;  // a process ended
    if (const int e = vsbase::futex::wait_any(w.data(), k, dl.abs()); e != 0) {
      if (e == ETIMEDOUT) {
        timed_out = true;  // one last look
      } else if (e != EAGAIN && e != EINTR) {
        ct.os_error("futex_waitv RC", e);
        return sysk::map_errno(e);
      }
    }
  }
}

// Leaves the mutexes as others expect them: a wake that this wait may have
// taken from a mutex is passed on.
void finish_wait(std::array<Item, kMaxObjects>& items, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    Item& it = items[i];
    if (it.marked) vsbase::futex::wake(lock_word(it.ref.hdr()), 1, vsbase::FutexScope::shared);
  }
}

}  // namespace

extern "C" CS_RC cs_sem_multiwait(uint32_t count, const CS_HANDLE* handles, int32_t* index,
                                  int32_t timeout) {
  static const char* const op = "cs_sem_multiwait";
  Call ct(op);
  ct.parm("count", count);
  ct.parm("timeout", timeout);
  const bool val = sysk::validating();

  std::array<Item, kMaxObjects> items;
  auto resolve = [&](std::uint32_t i) {
    CS_HANDLE h = handles[i];
    if (sysk::obj::is_table_handle(h)) {
      if (Ref r = sysk::obj::acquire(h, Kind::event)) {
        items[i].type = Item::Type::event;
        items[i].ref = std::move(r);
        return true;
      }
      if (Ref r = sysk::obj::acquire(h, Kind::mutex)) {
        items[i].type = Item::Type::mutex;
        items[i].ref = std::move(r);
        return true;
      }
      return false;
    }
    // A handle watched already is a process handle: no need to ask.
    const auto v = reinterpret_cast<std::uintptr_t>(h);
    ProcessWatcher::EntryRef known;
    if (v <= static_cast<std::uintptr_t>(INT_MAX))
      known = ProcessWatcher::get().known(static_cast<int>(v));
    if (known != nullptr || is_process_handle(h)) {
      items[i].type = Item::Type::process;
      items[i].pidfd = static_cast<int>(v);
      items[i].watched = std::move(known);
      return true;
    }
    return false;
  };

  if (val) {
    CS_RC rc = CS_RC_OK;
    if (count > CS_MULTIWAIT_MAX) {
      rc = sysk::invalid(op, "The number of objects is invalid");
    } else if (count > 0) {
      bool ok = sysk::readable(handles, count * sizeof(CS_HANDLE));
      for (std::uint32_t i = 0; ok && i < count; ++i) ok = resolve(i);
      if (!ok) rc = sysk::invalid(op, "An object handle is invalid");
    }
    if (index == nullptr) rc = sysk::invalid(op, "The signalled parm is NULL");
    if (timeout < -1) rc = sysk::invalid(op, "The wait field is invalid");
    if (rc != CS_RC_OK) return ct.ret(rc);
  }
  if (index == nullptr || count == 0 || count > kMaxObjects || handles == nullptr)
    return ct.ret(CS_RC_INVALID_PARAMETER);
  if (!val) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!resolve(i)) {
        ct.detail("Invalid handle", static_cast<int32_t>(i));
        return ct.ret(CS_RC_INVALID_PARAMETER);
      }
    }
  }
  *index = -1;
  CS_RC rc = wait_any(ct, items, count, static_cast<std::uint32_t>(timeout), index);
  finish_wait(items, count);
  return ct.ret(rc);
}
