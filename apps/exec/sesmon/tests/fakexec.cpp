// A small executor for the monitor's tests: started as "<program>
// SESSION_MONITOR <block>", it attaches the block, reports itself running,
// holds while the monitor asks, and then does what "<session>.act" in the
// current directory says (read again every poll):
//   run     ends at a stop request (step 7) or a quiesce (step 0)
//   end     the application ends by itself (step 0)
//   ignore  ignores stop requests and the break
//   exit    leaves without reporting its end
// Before it attaches it waits while "<session>.wait" exists. Files it
// writes: "<session>.fds" its descriptors above 2 at start, one line
// "start" per start in "<session>.starts", "hold" in "<session>.hold" when
// it held, one line per break in "<session>.brk".
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "apm.h"

namespace {

int g_brk = -1;

void on_break(int) {
  if (g_brk >= 0) (void)!::write(g_brk, "break\n", 6);
}

std::string g_name;

std::string file(const char* suffix) { return g_name + suffix; }

void append(const char* suffix, const std::string& line) {
  std::ofstream(file(suffix), std::ios::app) << line << "\n";
}

std::string action() {
  std::ifstream in(file(".act"));
  std::string a;
  in >> a;
  return a.empty() ? "run" : a;
}

void record_fds(const std::string& path) {
  std::string fds;
  DIR* d = ::opendir("/proc/self/fd");
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != own) fds += std::to_string(fd) + "\n";
  }
  ::closedir(d);
  std::ofstream(path) << fds;
}

void pause_ms(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

// Reports the end: status 0 and the step.
void report_end(int16_t step) {
  apm_block_lock(CS_WAIT_FOREVER);
  sessblk_put16(ptmec, SESSBLK_SAVED_STEP, step);
  sessblk_post16(ptmec, SESSBLK_STATUS, SESSBLK_STOPPED);
  apm_block_unlock();
  apm_block_detach();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "SESSION_MONITOR") != 0) return 2;
  record_fds(std::string(argv[2]) + ".fds");
  void* probe = nullptr;
  if (cs_shmem_attach(&probe, argv[2], 0) != CS_RC_OK) return 3;
  g_name = static_cast<SESSBLK*>(probe)->session_name;
  cs_shmem_detach(probe);
  while (::access(file(".wait").c_str(), F_OK) == 0) pause_ms(5);
  if (apm_block_attach(argv[2]) != CS_RC_OK) return 4;
  append(".starts", "start");
  g_brk = ::open(file(".brk").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  apm_block_lock(CS_WAIT_FOREVER);
  sessblk_post16(ptmec, SESSBLK_STATUS, SESSBLK_RUNNING);
  apm_block_unlock();
  bool held = false;
  while (sessblk_poll16(ptmec, SESSBLK_SYNC_HOLD) == 1 &&
         sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 0) {
    held = true;
    pause_ms(5);
  }
  if (held) append(".hold", "hold");
  for (;;) {
    const std::string a = action();
    if (a == "exit") return 0;
    if (a == "end") {
      report_end(0);
      return 0;
    }
    if (a == "ignore") {
      ::signal(SIGINT, on_break);
    } else if (sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 1) {
      report_end(7);
      return 0;
    } else if (sessblk_poll16(ptmec, SESSBLK_QUIESCE) == 1) {
      report_end(0);
      return 0;
    }
    pause_ms(5);
  }
}
