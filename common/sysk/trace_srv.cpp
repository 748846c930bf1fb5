// Trace through a path entry: the form the node and its server plug-ins use.
#include "cstrace.h"
#include "pathent.h"

extern "C" void SrvTrace(void* path_entry, int32_t type, int32_t kind, const char* text,
                         int32_t value) {
  if (path_entry == nullptr) return;
  auto* e = static_cast<PATH_ENTRY*>(path_entry);
  if (e->trace_levels[0] == 0) return;
  rur_com_trace(0, e->trace_file, e->trace_levels, &e->trace_depth, type, kind, text, value, 0);
}
