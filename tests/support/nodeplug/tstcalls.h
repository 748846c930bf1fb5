// The calls test plug-ins received: each plug-in appends one record per
// entry call; the test reads and clears them. One list per process (the
// plug-ins and the test share this library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tstcalls {

struct Call {
  std::string plugin;  // the plug-in's name
  std::string
      entry;  // "init", "InitUI", "start", "server", "netmgr", "term", "dump", "Manage", ...
  int32_t quantity = 0;
  int32_t instance = -1;
  int32_t kind = 0;      // dump kind
  int32_t function = 0;  // GS function code (server, netmgr, simple entry)
  std::string flags;     // the ten trace level flags
  bool parm_null = true;
  std::string parm;
  std::string language;              // InitUI
  const void* path = nullptr;        // path entry given
  const void* trace_file = nullptr;  // that entry's trace file during the call
};

void record(const Call& c);
std::vector<Call> calls();
void clear();

}  // namespace tstcalls
