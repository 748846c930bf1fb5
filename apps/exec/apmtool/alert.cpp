// Alerts, the versions of the nodes, and the user message wrapper.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alarmlib.h"
#include "apm.h"
#include "gparm.h"
#include "msgcat.h"
#include "nmresp.h"
#include "nodap.h"

namespace {

constexpr int32_t kAlertMessage = 4590;
constexpr int32_t kAlertBusy = 8;  // the alert library's answer that gives 1

bool prefixed() {
  const char* p = dll_getenv("VS_MSG_PREFIX");
  return p != nullptr && (p[0] == 'Y' || p[0] == 'y');
}

struct NodeVersion {
  std::string name;
  bool valid = false;
  int32_t version = 0;
};

// The node list of the first use; guarded by the process lock.
struct NodeList {
  bool tried = false;
  bool built = false;
  std::vector<NodeVersion> nodes;
};

NodeList& node_list() {
  static NodeList l;
  return l;
}

// The nodes the local node knows: false when they cannot be had. The
// local node is the one of this installation (`zoz_name`); no password.
bool query_nodes(int16_t timeout, std::vector<NodeVersion>& out) {
  char local[NODAP_NODE_MAX + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", local, NODAP_NODE_MAX);
  int16_t h = 0;
  const int32_t rc = OpnSesNM(&h, vmsmgetvcb()->client[0] != '\0' ? vcb->client : "VMSQVERS", local,
                              nullptr, 1, NODAP_SESSION_TYPE, timeout);
  if (rc != 0) return false;
  void* response = nullptr;
  bool ok = QueryNodesInfo(h, &response) == 0 && response != nullptr &&
            nmr_get32(response, 0) == NMR_NODE_INFO;
  if (ok) {
    const int32_t count = nmr_get32(response, NMR_NI_COUNT);
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t entry = NMR_NI_ENTRY0 + static_cast<uint32_t>(i) * NMR_NI_ENTRY_SIZE;
      const char* name = nmr_text(response, entry + NMR_NE_NAME);
      std::string n = name != nullptr ? name : "";
      n.erase(n.find_last_not_of(' ') + 1);
      out.push_back({n, nmr_get32(response, entry + NMR_NE_STATE) == NMR_STATE_AVAILABLE,
                     nmr_get32(response, entry + NMR_NE_LEVEL)});
    }
  }
  CloSesNM(h);
  return ok;
}

int16_t answer(const std::vector<NodeVersion>& nodes, const char* node, int32_t* version) {
  for (const NodeVersion& n : nodes) {
    if (strcasecmp(n.name.c_str(), node) != 0) continue;
    if (!n.valid) return 2;
    *version = n.version;
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int16_t vmsSendAlert(const char* node, const char* origin, const char* product, uint16_t code1,
                     uint16_t code2, uint16_t code3, const char* insert) {
  char lang[8] = {};
  getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, static_cast<int>(sizeof lang) - 1);
  if (std::strlen(lang) != 1) std::strcpy(lang, "E");
  char text[MSG_FORMATTED_MAX + 64] = {};
  rur_com_msg(0, kAlertMessage, MSG_TO_BUFFER + (prefixed() ? MSG_PREFIX : 0), text, insert,
              nullptr, lang);
  const int32_t rc = rur_send_alert(node, origin, product, code1, code2, code3, text);
  return rc == 0 ? 0 : rc == kAlertBusy ? 1 : 2;
}

int16_t vmsqversion(const char* node, int16_t timeout, int32_t* version) {
  if (node == nullptr || version == nullptr) return 2;
  NodeList& l = node_list();
  cs_critsec_enter();
  if (!l.tried) {
    l.tried = true;
    l.built = query_nodes(timeout, l.nodes);
    if (!l.built) l.nodes.clear();
  }
  const bool built = l.built;
  const std::vector<NodeVersion> nodes = l.nodes;
  cs_critsec_exit();
  if (built) return answer(nodes, node, version);
  std::vector<NodeVersion> now;
  if (!query_nodes(timeout, now)) return 2;
  return answer(now, node, version);
}

int16_t vmsulog(const char* key, const char* insert) {
  if (vmsmgetvcb()->debug != 0) return 0;
  return static_cast<int16_t>(vmsulog_prod(key, insert));
}

}  // extern "C"
