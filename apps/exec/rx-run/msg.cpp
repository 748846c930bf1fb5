// The executor's messages (catalogue numbers through the message log)
// and its own trace.
#include <cstdio>
#include <string>

#include "apm.h"
#include "rxrun.h"

namespace rxrun {

TRACE_BLOCK& trace_block() {
  static TRACE_BLOCK t{};
  return t;
}

void trace(const char* text, int32_t value) {
  if (trace_block().on != 0) trace_block_write(TRACE_EVENT, 0, text, value, &trace_block());
}

void log_msg(int kind, int n, const char* insert) {
  if ((kind == 1 || kind == 3) && !monitor()) return;
  char id[16];
  std::snprintf(id, sizeof id, "%s%d", kind < 2 ? "vms" : "gerr", n);
  if (trace_block().on != 0)
    trace((std::string("LogMsg: ") + id + " " + (insert != nullptr ? insert : "")).c_str());
  vmsmlog(id, insert != nullptr ? insert : "");
}

}  // namespace rxrun
