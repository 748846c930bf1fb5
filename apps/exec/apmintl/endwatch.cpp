// The watch thread of endwatch.h: it sleeps on the block's stop request
// word, which the session monitor wakes when it posts the field.
#include "endwatch.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "apm.h"
#include "gslib.h"
#include "nodeends.h"
#include "sysk.h"
#include "vsbase/futex.h"

namespace {

using vsbase::FutexScope;

// How often the watch looks where the kernel has no wait on two words.
constexpr std::uint32_t kLookMs = 100;

class EndWatch {
 public:
  EndWatch() = default;
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;
  ~EndWatch() { stop(); }

  void start(SESSBLK* block) {
    stop();
    __atomic_store_n(&quit_, 0u, __ATOMIC_RELEASE);
    // The thread takes no signal: the executor's break and stop signals
    // stay with the threads that handle them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this, block] { run(block); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  void stop() {
    if (!thread_.joinable()) return;
    __atomic_store_n(&quit_, 1u, __ATOMIC_RELEASE);
    vsbase::futex::wake(&quit_, INT_MAX, FutexScope::local);
    thread_.join();
  }

 private:
  void run(SESSBLK* block) {
    auto* word = reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(block) +
                                                  (SESSBLK_STOP_REQUEST & ~std::size_t{3}));
    for (;;) {
      // The word first: a post after this look changes it, so the wait
      // below returns at once rather than miss it.
      const std::uint32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
      if (__atomic_load_n(&quit_, __ATOMIC_ACQUIRE) != 0) return;
      if (sessblk_poll16(block, SESSBLK_STOP_REQUEST) == 1) {
        // The node's stop: what the executor waits for never comes.
        if (apm_node_ending() != 0) AbortSesGS();
        return;
      }
      const futex_waitv w[2] = {vsbase::futex::waitv_of(word, seen, FutexScope::shared),
                                vsbase::futex::waitv_of(&quit_, 0, FutexScope::local)};
      if (vsbase::futex::wait_any(w, 2, nullptr) == ENOSYS) cs_thread_sleep(kLookMs);
    }
  }

  std::thread thread_;
  alignas(4) std::uint32_t quit_ = 0;
};

EndWatch& watch() {
  static EndWatch w;
  return w;
}

}  // namespace

void apm_end_watch_start(SESSBLK* block) {
  if (block != nullptr) watch().start(block);
}

void apm_end_watch_stop() { watch().stop(); }

extern "C" int32_t apm_node_ending(void) { return vsnode::node_ending() ? 1 : 0; }
