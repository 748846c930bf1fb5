// Helper program of the multi-process tests: runs the operations named on
// its command line in order and prints one line "<op> <rc in hex>" for
// each, so the test can follow it.
//
//   mcreate NAME INST STATE | mopen NAME INST | mreq TIMEOUT | mrel | mclose
//   ecreate NAME INST STATE | eopen NAME INST | epost | ereset | ewait TIMEOUT | eclose
//   screate NAME INST SIZE  | sattach NAME INST | swrite TEXT | sread | sdetach
//   pcreate NAME | popen NAME   (pollable events)
//   sync        prints "ready" and waits for a line on standard input
//   threads N   starts N threads that wait for ever ("threads 0")
//   withdraw    removes the names only this process holds ("withdraw <count>")
//   exit CODE   ends at once (no release, no detach)
//   kill        ends by SIGKILL
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sysk.h"
#include "sysk_pevent.h"

namespace {

void report(const char* op, CS_RC rc) {
  std::printf("%s %x\n", op, static_cast<unsigned>(rc));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CS_HANDLE mtx = nullptr, ev = nullptr;
  char* shm = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : ""; };
    auto num = [&](int k) { return static_cast<std::int32_t>(std::strtol(arg(k), nullptr, 0)); };
    auto unum = [&](int k) { return static_cast<std::uint32_t>(std::strtoul(arg(k), nullptr, 0)); };
    if (op == "mcreate") {
      report("mcreate", cs_mutexsem_create(&mtx, arg(1), unum(2), unum(3)));
      i += 3;
    } else if (op == "mopen") {
      report("mopen", cs_mutexsem_open(&mtx, arg(1), unum(2)));
      i += 2;
    } else if (op == "mreq") {
      report("mreq", cs_mutexsem_request(mtx, num(1)));
      i += 1;
    } else if (op == "mrel") {
      report("mrel", cs_mutexsem_release(mtx));
    } else if (op == "mclose") {
      report("mclose", cs_mutexsem_close(mtx));
    } else if (op == "ecreate") {
      report("ecreate", cs_eventsem_create(&ev, arg(1), unum(2), unum(3)));
      i += 3;
    } else if (op == "eopen") {
      report("eopen", cs_eventsem_open(&ev, arg(1), unum(2)));
      i += 2;
    } else if (op == "epost") {
      report("epost", cs_eventsem_post(ev));
    } else if (op == "ereset") {
      report("ereset", cs_eventsem_reset(ev));
    } else if (op == "ewait") {
      report("ewait", cs_eventsem_wait(ev, num(1)));
      i += 1;
    } else if (op == "eclose") {
      report("eclose", cs_eventsem_close(ev));
    } else if (op == "screate") {
      void* p = nullptr;
      report("screate", cs_shmem_create(&p, arg(1), unum(2), unum(3)));
      if (p != nullptr) shm = static_cast<char*>(p);
      i += 3;
    } else if (op == "sattach") {
      void* p = nullptr;
      report("sattach", cs_shmem_attach(&p, arg(1), unum(2)));
      if (p != nullptr) shm = static_cast<char*>(p);
      i += 2;
    } else if (op == "swrite") {
      if (shm != nullptr) std::strcpy(shm, arg(1));
      report("swrite", shm != nullptr ? 0 : 1);
      i += 1;
    } else if (op == "sread") {
      std::printf("sread %s\n", shm != nullptr ? shm : "(none)");
      std::fflush(stdout);
    } else if (op == "pcreate" || op == "popen") {
      CS_PEVENT p = 0;
      report(op.c_str(),
             op == "pcreate" ? cs_pevent_create(&p, arg(1)) : cs_pevent_open(&p, arg(1)));
      i += 1;
    } else if (op == "sdetach") {
      report("sdetach", cs_shmem_detach(shm));
    } else if (op == "sync") {
      std::printf("ready\n");
      std::fflush(stdout);
      char line[64];
      if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
    } else if (op == "threads") {
      for (std::uint32_t t = 0; t < unum(1); ++t)
        std::thread([] {
          for (;;) pause();
        }).detach();
      report("threads", 0);
      i += 1;
    } else if (op == "withdraw") {
      std::printf("withdraw %d\n", static_cast<int>(cs_objects_withdraw()));
      std::fflush(stdout);
    } else if (op == "exit") {
      std::fflush(stdout);
      _exit(num(1));
    } else if (op == "kill") {
      std::fflush(stdout);
      kill(getpid(), SIGKILL);
    } else {
      std::fprintf(stderr, "unknown operation %s\n", op.c_str());
      return 2;
    }
  }
  return 0;
}
