// The node list: "<zoz_name>.NDL" read through TEXTPARS (loaded by name)
// when the library loads, kept for the life of the process.
#include <strings.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gparm.h"
#include "modbind.h"
#include "nodap_int.h"
#include "textpars.h"

namespace nodap {
namespace {

struct NodeListEntry {
  char name[9];
  char description[65];
  char host[61];
  uint8_t protocol;
  int32_t timeout;
  int32_t managed;
};
static_assert(sizeof(NodeListEntry) == 144, "node list entry");

struct NodeLists {
  std::mutex lock;
  // Every list built stays (texts handed out point into it); the last one
  // is current.
  std::deque<std::vector<NodeListEntry>> lists;
};

NodeLists& node_lists() {
  static NodeLists l;
  return l;
}

const NodeListEntry* find_node(const char* node) {
  if (node == nullptr) return nullptr;
  NodeLists& l = node_lists();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.lists.empty()) return nullptr;
  for (const NodeListEntry& e : l.lists.back())
    if (std::strcmp(e.name, node) == 0) return &e;
  return nullptr;
}

void keep(char* out, std::size_t size, const char* text) {
  std::memset(out, 0, size);
  if (text != nullptr) std::strncpy(out, text, size - 1);
}

// The entries of TEXTPARS the node list reads with.
struct Parser {
  GCFG_OPEN_FN open;
  GCFG_GETSTMT_FN get_stmt;
  GCFG_GETSUBSTMT_FN get_sub;
  GCFG_GETSTRING_FN get_string;
  GCFG_GETULNUM_FN get_ulnum;
  GCFG_CLOSE_FN close;
};
constexpr std::array kParserEntries{
    VS_ENTRY(&Parser::open, GCFG_Open),          VS_ENTRY(&Parser::get_stmt, GCFG_GetStmt),
    VS_ENTRY(&Parser::get_sub, GCFG_GetSubStmt), VS_ENTRY(&Parser::get_string, GCFG_GetString),
    VS_ENTRY(&Parser::get_ulnum, GCFG_GetULNum), VS_ENTRY(&Parser::close, GCFG_Close)};

void read_entry(const Parser& p, CFG_WORKAREA* work, const char* sub, NodeListEntry* e) {
  CFG_VALUE v{};
  if (p.get_string(work, sub, "NODE_NAME=", 0, &v) == 0) keep(e->name, sizeof e->name, v.pszValue);
  trace(TRACE_DETAIL, 0, (std::string("Node name ") + e->name).c_str(), 0);
  if (p.get_string(work, sub, "DESCRIPTION=", 0, &v) == 0)
    keep(e->description, sizeof e->description, v.pszValue);
  trace(TRACE_DETAIL, 0, (std::string("Description ") + e->description).c_str(), 0);
  if (p.get_string(work, sub, "HOST_NAME=", 0, &v) == 0) keep(e->host, sizeof e->host, v.pszValue);
  trace(TRACE_DETAIL, 0, (std::string("Hostname ") + e->host).c_str(), 0);
  e->protocol = NODAP_PROTO_NETBIOS;
  if (p.get_string(work, sub, "PROTOCOL=", 0, &v) == 0 && v.pszValue != nullptr &&
      strcasecmp(v.pszValue, "TCP/IP") == 0)
    e->protocol = NODAP_PROTO_TCPIP;
  trace(TRACE_DETAIL, 0, e->protocol == NODAP_PROTO_TCPIP ? "Protocol=TCP/IP" : "Protocol=NetBios",
        0);
  if (p.get_string(work, sub, "TIMEOUT=", 0, &v) == 0 && v.pszValue != nullptr) {
    const std::string text = v.pszValue;
    uint32_t n = 0;
    if (p.get_ulnum(work, text.c_str(), &n) == 0) e->timeout = static_cast<int32_t>(n);
  }
  trace(TRACE_DETAIL, 0, "Timeout=", e->timeout);
  e->managed = p.get_string(work, sub, "MANAGED", 0, &v) == 0 ? 1 : 0;
  trace(TRACE_DETAIL, 0, e->managed != 0 ? "Managed node" : "Not a managed node", 0);
}

std::vector<NodeListEntry> read_list() {
  std::vector<NodeListEntry> list;
  char name[16] = "";
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", name, 8);
  const std::string file = std::string(name) + ".NDL";
  const vs::Plugin<Parser> textpars("TEXTPARS", kParserEntries);
  if (!textpars) {
    trace_event(textpars.error().text().c_str());
    return list;
  }
  const Parser& p = *textpars;
  CFG_WORKAREA* work = nullptr;
  if (p.open(nullptr, &work) != 0 || work == nullptr) return list;
  CFG_STMT stmt{};
  const uint16_t rc = p.get_stmt(work, file.c_str(), "TYPE=", "NODELIST", CFG_MODE_FIRST, &stmt);
  if (rc != 0) {
    trace(TRACE_EVENT, 0, "Failed to open NDL file, rc", rc);
    trace(TRACE_EVENT, 0, file.c_str(), 0);
  } else {
    trace_event("Opened NDL file");
    // The statement text stays the work area's while sub-statements and
    // values are read from it.
    const std::string text = stmt.pszStmt != nullptr ? stmt.pszStmt : "";
    CFG_SUBSTMT sub{};
    uint16_t found = p.get_sub(work, text.c_str(), "NODE_NAME=", ":", 1, &sub);
    if (found == 0 && sub.lNum > 0) {
      trace_event("Nodes in list", sub.lNum);
      try {
        list.assign(static_cast<std::size_t>(sub.lNum), NodeListEntry{});
      } catch (const std::bad_alloc&) {
        list.clear();
      }
      for (std::size_t i = 0; i < list.size() && found == 0; ++i) {
        const std::string subtext = sub.pszSubStmt != nullptr ? sub.pszSubStmt : "";
        read_entry(p, work, subtext.c_str(), &list[i]);
        found = p.get_sub(work, text.c_str(), "NODE_NAME=", ":", 0, &sub);
      }
    }
  }
  p.close(work);
  return list;
}

}  // namespace
}  // namespace nodap

using namespace nodap;

extern "C" {

int32_t BuildNodeList(void) {
  Flow f("BuildNodeList");
  std::vector<NodeListEntry> list = read_list();
  NodeLists& l = node_lists();
  std::lock_guard<std::mutex> g(l.lock);
  l.lists.push_back(std::move(list));
  return f.ret(0);
}

int32_t GetConnHostName(const char* node, char** text) {
  static char blank[] = " ";
  const NodeListEntry* e = find_node(node);
  if (text != nullptr) *text = e != nullptr ? const_cast<char*>(e->host) : blank;
  return 0;
}

int32_t GetConnProtocol(const char* node, uint8_t* protocol) {
  const NodeListEntry* e = find_node(node);
  if (protocol != nullptr) *protocol = e != nullptr ? e->protocol : NODAP_PROTO_NETBIOS;
  return 0;
}

int32_t GetConnTimeout(const char* node, int32_t* timeout) {
  const NodeListEntry* e = find_node(node);
  if (timeout != nullptr) *timeout = e != nullptr ? e->timeout : NODAP_DEFAULT_TIMEOUT;
  return 0;
}

int32_t AddDescStr(void* block, void* field, const char* node) {
  const NodeListEntry* e = find_node(node);
  return AddString(block, e != nullptr ? e->description : " ", field);
}

}  // extern "C"
