// Starts a Telephony Server host inside a benchmark process: the globals a
// host sets from its block, the configuration pass over the statement file
// `cfg` (in the working directory), and TS_Start of every sub-server
// loaded. True when the host is up.
#ifndef VS_BENCH_TSBOOT_H
#define VS_BENCH_TSBOOT_H
#include <cstdint>
#include <cstdio>

#include "nametbl.h"
#include "phboot.h"
#include "phglobal.h"
#include "trckit.h"
#include "tsentry.h"

namespace vsbench {

inline bool boot_host(PIB& init, uint16_t sessions, const char* cfg) {
  usNumSessions = sessions;
  usInstalledLines = sessions;
  usInstalledNIFs = sessions;
  std::snprintf(pszCfgFile, sizeof pszCfgFile, "%s", cfg);
  std::snprintf(pszTSName, sizeof pszTSName, "BENCHTS");
  std::snprintf(pszMsgLang, sizeof pszMsgLang, "E");
  init.sSession = -1;
  init.sComp = COMP_SESSIONS;
  init.sInst = static_cast<int16_t>(sessions);
  tr_trace_init(&init);
  if (initialise(&init) != 0) return false;
  int16_t count = 0;
  NT_Size(nullptr, hntDLL, &count);
  for (uint16_t i = 0; i < static_cast<uint16_t>(count); ++i) {
    void* d = nullptr;
    if (NT_GetData(nullptr, hntDLL, i, nullptr, &d) == 0) {
      auto* r = static_cast<TS_DLLREC*>(d);
      if (r->pfnStart != nullptr) r->pfnStart(&init);
    }
  }
  return true;
}

}  // namespace vsbench

#endif
