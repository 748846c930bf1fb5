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

constexpr std::uint32_t kForever = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxObjects = 64;  // what the system call can take

struct Item {
  enum class Type { event, mutex, process } type = Type::event;
  Ref ref;              // event or mutex
  int pidfd = -1;       // process
  bool marked = false;  // set the waiters bit of the mutex
};

// A pidfd of a process (ended or not).
bool is_pidfd(CS_HANDLE h) {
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

// The pidfds that waits mix with futex words, polled by one thread of the
// process (a child of a fork starts its own). A wait registers its own
// event with the process handles it waits for; the watcher posts it when
// one of them has ended. The watcher polls a duplicate of each pidfd, and
// a wait on the same open pidfd finds it already watched: a wait that
// sleeps starts no thread and mostly wakes none.
class ProcessWatcher {
 public:
  static ProcessWatcher& get() {
    static vsbase::Forever<ProcessWatcher> w;
    return *w;
  }

  // `ended` is posted once the process of pidfd has ended (at once when
  // it has); false when it cannot be watched.
  bool add(int pidfd, vsbase::FutexEvent* ended) {
    std::lock_guard<std::mutex> g(lock_);
    if (pid_ != getpid() && !start()) return false;
    Entry* e = find(pidfd);
    if (e == nullptr) {
      auto fresh = std::make_unique<Entry>();
      fresh->fd = pidfd;
      fresh->own.reset(fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
      if (!fresh->own) return false;
      e = fresh.get();
      entries_.push_back(std::move(fresh));
      eventfd_write(wake_.get(), 1);
    }
    if (e->ended)
      ended->post();
    else
      e->waits.push_back(ended);
    return true;
  }

  void remove(int pidfd, vsbase::FutexEvent* ended) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& e : entries_)
      if (e->fd == pidfd) std::erase(e->waits, ended);
  }

 private:
  ProcessWatcher() = default;
  friend class vsbase::Forever<ProcessWatcher>;

  struct Entry {
    int fd = -1;           // the waits' pidfd
    vsbase::UniqueFd own;  // the watcher's duplicate of it
    bool ended = false;
    bool stale = false;  // fd is another open file now
    std::vector<vsbase::FutexEvent*> waits;
  };

  static bool same_file(int a, int b) {
    const pid_t self = getpid();
    return syscall(SYS_kcmp, self, self, KCMP_FILE, a, b) == 0;
  }

  // Lock held: the live entry of the open file behind pidfd.
  Entry* find(int pidfd) {
    for (auto& e : entries_) {
      if (e->fd != pidfd || e->stale) continue;
      if (same_file(pidfd, e->own.get())) return e.get();
      e->stale = true;
    }
    return nullptr;
  }

  // Lock held.
  bool start() {
    for (auto& e : entries_) e->waits.clear();  // a fork's parent's
    entries_.clear();
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      return false;
    }
    pid_ = getpid();
    return true;
  }

  // Lock held: the entries still wanted, and what to poll.
  void prune(std::vector<pollfd>& fds, std::vector<Entry*>& polled) {
    std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) {
      return e->stale || (e->ended && e->waits.empty());
    });
    fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
    polled.assign(1, nullptr);
    for (auto& e : entries_)
      if (!e->ended) {
        fds.push_back(pollfd{e->own.get(), POLLIN, 0});
        polled.push_back(e.get());
      }
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<Entry*> polled;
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
      // Entries leave only here, so the pointers polled still stand.
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0 || polled[i]->stale) continue;
        polled[i]->ended = true;
        for (vsbase::FutexEvent* w : polled[i]->waits) w->post();
        polled[i]->waits.clear();
      }
    }
  }

  std::mutex lock_;
  pid_t pid_ = 0;
  vsbase::UniqueFd wake_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// A wait's registration with the watcher, undone when it ends.
class ProcessWatch {
 public:
  ProcessWatch() = default;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ~ProcessWatch() {
    for (int fd : fds_) ProcessWatcher::get().remove(fd, &ended);
  }

  vsbase::FutexEvent ended;  // posted when a process ended

  bool start(const std::array<Item, kMaxObjects>& items, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (items[i].type != Item::Type::process) continue;
      if (!ProcessWatcher::get().add(items[i].pidfd, &ended)) return false;
      fds_.push_back(items[i].pidfd);
    }
    return true;
  }

 private:
  std::vector<int> fds_;
};

struct Outcome {
  bool done = false;
  CS_RC rc = CS_RC_OK;
  int32_t index = -1;
};

// One pass over the objects in order; the first one signalled wins (a
// mutex is then owned by the caller).
Outcome check(const Call& ct, std::array<Item, kMaxObjects>& items, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    Item& it = items[i];
    switch (it.type) {
      case Item::Type::event:
        if (it.ref.hdr()->ev.posted()) return {true, CS_RC_OK, static_cast<int32_t>(i)};
        break;
      case Item::Type::process:
        if (process_ended(it.pidfd)) return {true, CS_RC_OK, static_cast<int32_t>(i)};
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
  const vsbase::Deadline dl =
      ms == kForever ? vsbase::Deadline::never() : vsbase::Deadline::after_ms(ms);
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
    Outcome o = check(ct, items, n);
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
    if (watching) {
      const std::optional<std::uint32_t> v = watch.ended.arm();
      if (!v) continue;  // a process ended
      w[k++] = vsbase::futex::waitv_of(&watch.ended.word(), *v, vsbase::FutexScope::local);
    }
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
void finish(std::array<Item, kMaxObjects>& items, std::uint32_t n) {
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
    if (is_pidfd(h)) {
      items[i].type = Item::Type::process;
      items[i].pidfd = static_cast<int>(reinterpret_cast<std::uintptr_t>(h));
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
  finish(items, count);
  return ct.ret(rc);
}
