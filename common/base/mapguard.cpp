// Guarded access to a shared file mapping (mapguard.h).
#include "vsbase/mapguard.h"

#include <setjmp.h>
#include <ucontext.h>

#include <cerrno>

namespace vsbase {
namespace {

struct Guard {
  sigjmp_buf env;
};

// Initial-exec: the handler reads it without an allocation.
__attribute__((tls_model("initial-exec"))) thread_local Guard* t_guard = nullptr;

struct sigaction g_previous {};

void handler(int sig, siginfo_t* si, void* ctx) {
  leave_mapped_access(si, ctx);
  // Not a guarded access: as the replaced handler would.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, si, ctx);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  } else {
    // Default action: the faulting access runs again and ends the process.
    const int saved_errno = errno;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    if (si->si_code <= 0) ::raise(sig);
    errno = saved_errno;
  }
}

bool install() noexcept {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  // No deferral: the jump out leaves SIGBUS unblocked.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(SIGBUS, &sa, &g_previous) == 0;
}

}  // namespace

void leave_mapped_access(const siginfo_t* si, const void* ctx) noexcept {
  Guard* g = t_guard;
  if (g == nullptr || si == nullptr || si->si_code <= 0) return;  // none, or sent by a process
  t_guard = nullptr;
  // The signals blocked before the fault: a handler may block more (the
  // jump skips its return, which would have unblocked them).
  if (ctx != nullptr)
    ::pthread_sigmask(SIG_SETMASK, &static_cast<const ucontext_t*>(ctx)->uc_sigmask, nullptr);
  siglongjmp(g->env, 1);
}

bool mapped_access(void (*f)(void*), void* arg) noexcept {
  static const bool installed = install();
  if (!installed) return false;
  Guard g;
  if (sigsetjmp(g.env, 0) != 0) return false;
  t_guard = &g;
  f(arg);
  t_guard = nullptr;
  return true;
}

}  // namespace vsbase
