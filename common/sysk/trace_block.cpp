// Trace blocks: the setting-text parser and the block's line writer.
#include <strings.h>

#include <cstring>

#include "cstrace.h"

extern "C" int32_t trace_block_init(const char* path, const char* setting, TRACE_BLOCK* block) {
  if (block == nullptr || setting == nullptr || strcasecmp(setting, "NO") == 0 ||
      strcasecmp(setting, "OFF") == 0)
    return TRACE_INIT_OFF;

  uint8_t levels[TRACE_LEVEL_FLAGS_SIZE];
  std::memcpy(levels, block->levels, sizeof levels);
  if (strcasecmp(setting, "YES") == 0 || strcasecmp(setting, "ON") == 0) {
    for (int i = 1; i <= 9; ++i) levels[i] = '1';
  } else {
    bool stamp = false;
    bool digit = false;
    for (const char* p = setting; *p != '\0'; ++p) {
      if (*p == 'T' || *p == 't') {
        stamp = true;
      } else if (*p >= '1' && *p <= '9') {
        levels[*p - '0'] = stamp ? 'T' : 1;
        stamp = false;
        digit = true;
      }
    }
    if (!digit) return TRACE_INIT_NOLEVEL;
  }
  std::memcpy(block->levels, levels, sizeof levels);

  // Without a path the block keeps its file (a caller changing the levels
  // of an open trace).
  if (path != nullptr) {
    block->file = nullptr;
    FILE* f = nullptr;
    if (RUROpenTraceFile(path, &f) != 0) {
      block->on = 0;
      block->levels[0] = 0;
      return TRACE_INIT_NOFILE;
    }
    block->file = f;
  }
  block->levels[0] = 1;
  block->on = 1;
  return TRACE_INIT_OK;
}

extern "C" void trace_block_write(int32_t type, int32_t kind, const char* text, int32_t value,
                                  TRACE_BLOCK* block) {
  if (block == nullptr) return;
  if ((type == TRACE_HEXDUMP || type == TRACE_STORAGEDUMP) && block->dump_limit > 0 &&
      block->dump_limit < value)
    value = block->dump_limit;

  int level = 0;
  if (type >= 1 && type <= 9)
    level = type;
  else if (type == 12 || type == 22)
    level = 2;
  else if (type == 13 || type == 23 || type == TRACE_ALWAYS)
    level = 3;
  const int32_t stamp = (level != 0 && block->levels[level] == 'T') ? 1 : 0;

  rur_com_trace(0, block->file, block->levels, &block->depth, type, kind, text, value, stamp);
}
