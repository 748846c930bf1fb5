// Starts a Telephony Server host inside a benchmark process: the globals a
// host sets from its block, the configuration pass over the statement file
// `cfg` (in the working directory), and TS_Start of every sub-server
// loaded. True when the host is up. With it, what the benchmarks that
// drive such a host share: requests, attaches, files and start-up failures.
#ifndef VS_BENCH_TSBOOT_H
#define VS_BENCH_TSBOOT_H
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "nametbl.h"
#include "phboot.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "tagsrv.h"
#include "trckit.h"
#include "tsdefs.h"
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

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes bytes(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// A request message: TSD_REQ with the function, then the elements.
inline Bytes request(uint16_t function, const std::vector<std::pair<uint16_t, Bytes>>& els) {
  HTLDS h = nullptr;
  TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE);
  TLDS_Append(nullptr, h, TSD_REQ, 2, &function);
  for (const auto& [t, d] : els)
    TLDS_Append(nullptr, h, t, static_cast<uint16_t>(d.size()), d.data());
  uint16_t len = 0;
  void* buf = nullptr;
  TLDS_Close(nullptr, h, &len, &buf);
  Bytes out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  TLDS_Free(nullptr, buf);
  return out;
}

// An element of a reply, empty when absent.
inline Bytes element(const Bytes& m, uint16_t type) {
  HTLDS h = nullptr;
  Bytes out;
  if (TLDS_Open(nullptr, &h, static_cast<uint16_t>(m.size()), const_cast<uint8_t*>(m.data()),
                TLDS_READ) != TLDS_OK)
    return out;
  uint16_t t = 0, l = 0;
  void* p = nullptr;
  if (TLDS_Find(nullptr, h, type, TLDS_FIRST, &t, &l, &p) == TLDS_OK)
    out.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + l);
  TLDS_Close(nullptr, h, nullptr, nullptr);
  return out;
}

// Attach of a device to session s through its control instance: the
// instance, -1 when refused.
inline int16_t attach(int16_t s, int16_t device) {
  PIB me{};
  me.sSession = s;
  me.sComp = COMP_SESSIONS;
  me.sInst = s;
  const int16_t cmd[4] = {device, 1, 1, 1};
  const Bytes q = request(1, {{100, bytes(cmd)}});
  if (TSMsgPut(MSG_ADDR(COMP_CS, s), &me, MSG_PRIORITY_MED, static_cast<uint16_t>(q.size()),
               q.data()) != MSG_OK)
    return -1;
  Bytes buf(4096);
  uint16_t len = 0;
  if (TSMsgGetFrom(&me, MSG_ADDR(COMP_CS, s), buf.data(), static_cast<uint16_t>(buf.size()), 60000,
                   &len) != MSG_OK)
    return -1;
  buf.resize(len);
  const Bytes ret = element(buf, TSD_RET);
  const Bytes rep = element(buf, 102);
  int16_t inst = -1;
  if (ret.size() >= 2 && ret[0] == 0 && ret[1] == 0 && rep.size() >= 2)
    std::memcpy(&inst, rep.data(), 2);
  return inst;
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The voice sub-server's channel definitions of the benchmark hosts.
inline constexpr char kVpDef[] =
    "PARM_ID=RECF VALUE=64 ;\nPARM_ID=TITM VALUE=30 ;\nPARM_ID=TTMO VALUE=100 ;\n"
    "PARM_ID=AGC VALUE=Yes ;\nPARM_ID=DPD VALUE=n ;\nPARM_ID=RSIL VALUE=5 ;\n";

// `name`.TXT written and scrambled into `name`.DTA by the scramble tool in
// `bin`: false when the tool fails.
inline bool def_file(const std::string& bin, const std::string& name, const std::string& text) {
  write_file(name + ".TXT", text);
  return std::system((bin + "/scramble " + name + ".TXT " + name + ".DTA").c_str()) == 0;
}

// Says which start-up step failed; false.
inline bool failed(const char* step) {
  std::fprintf(stderr, "start-up failed at %s\n", step);
  return false;
}

}  // namespace vsbench

#endif
