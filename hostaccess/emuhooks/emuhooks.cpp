// emuhooks: the EHLLAPI service process of one host session. It attaches
// the session's service block, then makes one provider call per posted
// start event and posts the finish event back. The server ends it with a
// break to its process group.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostlink.h"
#include "modbind.h"
#include "request.h"
#include "sysk_file.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"

namespace {

constexpr std::int32_t kServerCheckMs = 1000;

// The newest message only, in EHSERV.OUT; five tries 100 ms apart.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (FILE* f = vsbase::open_stream("EHSERV.OUT", "w")) {
      va_list ap;
      va_start(ap, fmt);
      std::vfprintf(f, fmt, ap);
      va_end(ap);
      std::fclose(f);
      return;
    }
    cs_thread_sleep(100);
  }
}

struct Events {
  CS_HANDLE start = 0, finish = 0;
  ~Events() {
    if (start != 0) cs_eventsem_close(start);
    if (finish != 0) cs_eventsem_close(finish);
  }
};

// The provider's entry: from the installation directory only.
EHL_HLLAPI_FN provider(vs::Module& m) {
  m = vs::Module((vsbase::program_dir() + "/EMUHLL32").c_str());
  return reinterpret_cast<EHL_HLLAPI_FN>(m.entry("hllapi"));
}

// `server`: the parent's process id as this process began, before it says
// it serves (a server killed after that must not be missed).
int serve(EHL_BLOCK* b, std::uint32_t session, pid_t server) {
  Events ev;
  b->proc_status = EHL_PROC_STARTING;
  CS_RC rc = cs_eventsem_open(&ev.start, EHL_START_EVENT, session);
  if (rc != CS_RC_OK) {
    b->cs_rc = static_cast<std::int32_t>(rc);
    return EHL_EXIT_START_EVENT;
  }
  rc = cs_eventsem_open(&ev.finish, EHL_FINISH_EVENT, session);
  if (rc != CS_RC_OK) {
    b->cs_rc = static_cast<std::int32_t>(rc);
    return EHL_EXIT_FINISH_EVENT;
  }
  vs::Module module;
  EHL_HLLAPI_FN hllapi = provider(module);
  b->proc_status = EHL_PROC_IDLE;
  for (;;) {
    // Each second without a request: a server that went away without
    // ending this process (killed) has nobody left to serve.
    rc = cs_eventsem_wait(ev.start, kServerCheckMs);
    if (rc == CS_RC_TIMEOUT) {
      if (::getppid() != server) return EHL_EXIT_SERVER_GONE;
      continue;
    }
    if (rc != CS_RC_OK) {
      b->cs_rc = static_cast<std::int32_t>(rc);
      return EHL_EXIT_WAIT;
    }
    b->proc_status = EHL_PROC_BUSY;
    cs_eventsem_reset(ev.start);
    emuhooks::serve_request(b, hllapi);
    b->proc_status = EHL_PROC_IDLE;
    rc = cs_eventsem_post(ev.finish);
    if (rc != CS_RC_OK) {
      b->cs_rc = static_cast<std::int32_t>(rc);
      return EHL_EXIT_POST;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t server = ::getppid();
  std::uint32_t session = 0;
  if (argc != 2 || !emuhooks::session_arg(argv[1], &session)) {
    note("**** EHLLAPI service process: Invalid arguments (%d)\n", argc);
    return EHL_EXIT_ARGS;
  }
  cs_signal_clearfocus();
  void* mem = nullptr;
  const CS_RC rc = cs_shmem_attach(&mem, EHL_MEM_NAME, session);
  int code = EHL_EXIT_ATTACH;
  if (rc != CS_RC_OK) {
    note("EHLLAPI Service Process: Error %d attaching shared memory for %d\n", static_cast<int>(rc),
         static_cast<int>(session));
  } else {
    auto* b = static_cast<EHL_BLOCK*>(mem);
    code = serve(b, session, server);
    b->rc = code;
    b->proc_status = EHL_PROC_ENDED;
    cs_shmem_detach(mem);
  }
  note("EHLLAPI service process for session:%d ended. RC=%d\n", static_cast<int>(session), code);
  return code;
}
