// The responder's scan of the path configuration.
#include "holdcfg.h"

#include <cstring>

#include "textpars.h"

namespace holdsvc {
namespace {

constexpr uint16_t kNoStatement = 103;
constexpr uint16_t kNoKeyword = 104;
constexpr size_t kMaxListeners = 16;

std::string padded(const std::string& s) {
  std::string p = s.substr(0, 16);
  p.resize(16, ' ');
  return p;
}

// The listeners of one NetBIOS requester type; 0 or the parser's code.
uint16_t netbios(CFG_WORKAREA* w, const std::string& file, const char* type,
                 const std::string& node16, std::vector<std::string>* out, size_t* total) {
  bool took_default = false;
  CFG_STMT st{};
  for (uint32_t mode = 1;; mode = 0) {
    const uint16_t rc = GCFG_GetStmt(w, file.c_str(), "TYPE=", type, mode, &st);
    if (rc == kNoStatement) return 0;
    if (rc != 0) return rc;
    if (*total >= kMaxListeners) continue;
    CFG_VALUE v{};
    std::string name;
    if (GCFG_GetString(w, st.pszStmt, "LISTEN=", 0, &v) == 0 ||
        GCFG_GetString(w, st.pszStmt, "PRIVATE_LISTEN=", 0, &v) == 0) {
      name = padded(v.pszValue);
    } else {
      // Under the node's own name, once per type.
      if (took_default) continue;
      took_default = true;
      name = node16;
    }
    out->push_back(name);
    ++*total;
  }
}

}  // namespace

int32_t scan_path_config(const std::string& file, const char* node_name, PathConfig* out) {
  std::string node(node_name, strnlen(node_name, 8));
  if (const size_t blank = node.find(' '); blank != std::string::npos) node.resize(blank);
  const std::string node16 = padded(node);
  CFG_WORKAREA* w = nullptr;
  if (const uint16_t rc = GCFG_Open(nullptr, &w); rc != 0) return rc;
  CFG_STMT st{};
  uint16_t rc = GCFG_GetStmt(w, file.c_str(), "TYPE=", "GS_NODE", 1, &st);
  if (rc == 0) {
    CFG_VALUE v{};
    if (GCFG_GetString(w, st.pszStmt, "D=", 0, &v) == 0) {
      out->levels[0] = 1;
      for (const char* p = v.pszValue; *p != '\0'; ++p)
        if (*p >= '1' && *p <= '9') out->levels[*p - '0'] = '1';
    }
    if (GCFG_GetString(w, st.pszStmt, "DESCRIPTION=", 0, &v) == 0 && v.pszValue[0] != '\0')
      out->description = v.pszValue;
  } else if (rc != kNoStatement) {
    GCFG_Close(w);
    return rc;
  }
  size_t total = 0;
  rc = netbios(w, file, "REQ_LOC_NETB", node16, &out->emulated, &total);
  if (rc == 0) rc = netbios(w, file, "REQ_NETB", node16, &out->real, &total);
  if (rc == 0) {
    rc = GCFG_GetStmt(w, file.c_str(), "TYPE=", "REQ_TCPIP", 1, &st);
    out->tcpip = rc == 0;
    if (rc == kNoStatement) rc = 0;
  }
  GCFG_Close(w);
  (void)kNoKeyword;
  return rc;
}

}  // namespace holdsvc
