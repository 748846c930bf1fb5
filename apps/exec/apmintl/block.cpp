// The session block as the executors and the monitor use it: creation,
// attach, the lock of all blocks and the log ring.
#include <cstdio>
#include <cstring>

#include "apm.h"
#include "endwatch.h"
#include "nmlog.h"

namespace {

// The next block number to try; guarded by the process lock.
uint16_t g_block_number = 0;

// Stores the line at log_pos and moves on, writing it to the log file too
// when `to_file` is set.
void ring_put(SESSBLK* block, const char* text, bool to_file) {
  int16_t pos = sessblk_get16(block, SESSBLK_LOG_POS);
  if (pos < 0 || pos >= SESSBLK_LOG_LINES) pos = 0;
  char* line = block->log_ring[pos];
  std::memset(line, 0, SESSBLK_LOG_LINE_LEN);
  std::size_t n = 0;
  while (n < SESSBLK_LOG_TEXT_MAX && text[n] != '\0' && text[n] != '\n') ++n;
  std::memcpy(line, text, n);
  sessblk_put16(block, SESSBLK_LOG_POS, pos);
  if (to_file) SessMonWriteLog(block);
  if (++pos == SESSBLK_LOG_LINES) {
    pos = 0;
    sessblk_put16(block, SESSBLK_LOG_WRAPPED, 1);
  }
  sessblk_put16(block, SESSBLK_LOG_POS, pos);
}

}  // namespace

extern "C" {

CS_RC apm_block_create(SESSBLK** block, char* name) {
  if (block == nullptr || name == nullptr) return CS_RC_INVALID_PARAMETER;
  CS_RC rc = CS_RC_ALREADY_EXISTS;
  for (uint32_t tries = 0; tries <= UINT16_MAX && rc == CS_RC_ALREADY_EXISTS; ++tries) {
    cs_critsec_enter();
    const unsigned number = g_block_number++;
    cs_critsec_exit();
    std::snprintf(name, SESSBLK_BLOCK_NAME_LEN, "%s%u%s", SESSBLK_PREFIX, number, SESSBLK_SUFFIX);
    void* addr = nullptr;
    rc = cs_shmem_create(&addr, name, 0, SESSBLK_SIZE);
    if (rc == CS_RC_OK) {
      *block = static_cast<SESSBLK*>(addr);
      std::memcpy((*block)->block_name, name, std::strlen(name) + 1);
    }
  }
  return rc;
}

CS_RC apm_block_attach(const char* name) {
  void* addr = nullptr;
  CS_RC rc = cs_shmem_attach(&addr, name, 0);
  if (rc != CS_RC_OK) return rc;
  CS_HANDLE mutex = nullptr;
  rc = cs_mutexsem_open(&mutex, SESSBLK_MUTEX, 0);
  if (rc != CS_RC_OK) {
    cs_shmem_detach(addr);
    return rc;
  }
  ptmec = static_cast<SESSBLK*>(addr);
  htmecsem = mutex;
  vmsmgetvcb()->monitor_mode = 1;
  apm_end_watch_start(ptmec);
  return CS_RC_OK;
}

void apm_block_detach(void) {
  apm_end_watch_stop();
  if (ptmec != nullptr) cs_shmem_detach(ptmec);
  if (htmecsem != nullptr) cs_mutexsem_close(htmecsem);
  ptmec = nullptr;
  htmecsem = nullptr;
  if (vcb != nullptr) vcb->monitor_mode = 0;
}

int32_t apm_block_lock(int32_t timeout_ms) {
  if (htmecsem == nullptr) return 0;
  const CS_RC rc = cs_mutexsem_request(htmecsem, timeout_ms);
  return rc == CS_RC_OK || rc == CS_RC_OWNER_DIED ? 1 : 0;
}

void apm_block_unlock(void) {
  if (htmecsem != nullptr) cs_mutexsem_release(htmecsem);
}

void apm_ring_append(SESSBLK* block, const char* text) { ring_put(block, text, true); }

void apm_ring_store(SESSBLK* block, const char* text) { ring_put(block, text, false); }

int32_t apm_ring_order(const SESSBLK* block, int32_t* order) {
  int16_t pos = sessblk_get16(block, SESSBLK_LOG_POS);
  if (pos < 0 || pos >= SESSBLK_LOG_LINES) pos = 0;
  if (sessblk_get16(block, SESSBLK_LOG_WRAPPED) != 1) {
    for (int32_t i = 0; i < pos; ++i) order[i] = i;
    return pos;
  }
  for (int32_t i = 0; i < SESSBLK_LOG_LINES; ++i) order[i] = (pos + i) % SESSBLK_LOG_LINES;
  return SESSBLK_LOG_LINES;
}

}  // extern "C"
