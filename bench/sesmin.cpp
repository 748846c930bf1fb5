// The least an executor does under the session monitor, the baseline of
// bench_sesmon: started as "sesmin SESSION_MONITOR <block>", it attaches
// the block, reports itself running and ends at a stop request.
#include <cstring>

#include "apm.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "SESSION_MONITOR") != 0) return 2;
  if (apm_block_attach(argv[2]) != CS_RC_OK) return 3;
  apm_block_lock(CS_WAIT_FOREVER);
  sessblk_post16(ptmec, SESSBLK_STATUS, SESSBLK_RUNNING);
  apm_block_unlock();
  while (sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 0) cs_thread_sleep(20);
  apm_block_lock(CS_WAIT_FOREVER);
  sessblk_post16(ptmec, SESSBLK_STATUS, SESSBLK_STOPPED);
  apm_block_unlock();
  apm_block_detach();
  return 0;
}
