// The executor a node's session monitor starts in the regeneration test:
// started as "<program> SESSION_MONITOR <block>", it notes its session's
// name and startup file in "EXECUTORS.LOG" of the current directory,
// reports itself running and ends at the monitor's stop request.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "apm.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "SESSION_MONITOR") != 0) return 2;
  if (apm_block_attach(argv[2]) != CS_RC_OK) return 4;
  const std::string line = std::string(ptmec->session_name) + " " + ptmec->startup_file + "\n";
  const int log = ::open("EXECUTORS.LOG", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0 || ::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return 5;
  ::close(log);
  apm_block_lock(CS_WAIT_FOREVER);
  sessblk_post16(ptmec, SESSBLK_STATUS, SESSBLK_RUNNING);
  apm_block_unlock();
  while (sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 0) ::usleep(5000);
  apm_block_lock(CS_WAIT_FOREVER);
  sessblk_put16(ptmec, SESSBLK_SAVED_STEP, 7);
  sessblk_post16(ptmec, SESSBLK_STATUS, SESSBLK_STOPPED);
  apm_block_unlock();
  apm_block_detach();
  return 0;
}
