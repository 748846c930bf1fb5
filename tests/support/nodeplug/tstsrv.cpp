// A local server plug-in for tests: records every entry call. Its "PARM="
// text sets what it answers, as comma-separated settings:
//   initrc=N  uirc=N  termrc=N  startrc=N  cols=N  menus=N  title=TEXT
// cols: column descriptors with a text (17 means no end mark); menus:
// menu descriptors of type 1, then one of type 5.
// Built as several modules: TSTSRV_NAME names it; TSTSRV_NO_SERVER and
// TSTSRV_NO_MANAGE leave those entries out.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "locsrv.h"
#include "modbind.h"
#include "tstcalls.h"

namespace {

struct Settings {
  int initrc = 0, uirc = 0, termrc = 0, startrc = 0, cols = 2, menus = 1;
  std::string title = TSTSRV_NAME " title";
};
std::mutex g_lock;
Settings g_set;
LS_UI_COLUMN g_cols[20];
LS_UI_MENU g_menus[20];
const char* const kColText[] = {"Name",  "State", "Calls", "Line",  "Host",  "Voice",
                                "Text",  "Fax",   "Col9",  "Col10", "Col11", "Col12",
                                "Col13", "Col14", "Col15", "Col16", "Col17", "Col18"};

int number(const std::string& v) { return std::atoi(v.c_str()); }

void parse(const char* parm) {
  Settings s;
  std::string p = parm != nullptr ? parm : "";
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find(',', at);
    if (end == std::string::npos) end = p.size();
    const std::string item = p.substr(at, end - at);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) {
      const std::string k = item.substr(0, eq), v = item.substr(eq + 1);
      if (k == "initrc") s.initrc = number(v);
      if (k == "uirc") s.uirc = number(v);
      if (k == "termrc") s.termrc = number(v);
      if (k == "startrc") s.startrc = number(v);
      if (k == "cols") s.cols = number(v);
      if (k == "menus") s.menus = number(v);
      if (k == "title") s.title = v;
    }
    at = end + 1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  g_set = s;
}

tstcalls::Call call(const char* entry, const uint8_t* flags, const PATH_ENTRY* path) {
  tstcalls::Call c;
  c.plugin = TSTSRV_NAME;
  c.entry = entry;
  if (flags != nullptr)
    c.flags.assign(reinterpret_cast<const char*>(flags), TRACE_LEVEL_FLAGS_SIZE);
  c.path = path;
  if (path != nullptr) c.trace_file = path->trace_file;
  return c;
}

}  // namespace

extern "C" {

int32_t init(int32_t quantity, uint8_t* flags, const char* parm, PATH_ENTRY* entry) {
  parse(parm);
  auto c = call("init", flags, entry);
  c.quantity = quantity;
  c.parm_null = parm == nullptr;
  if (parm != nullptr) c.parm = parm;
  tstcalls::record(c);
  std::lock_guard<std::mutex> g(g_lock);
  return g_set.initrc;
}
VS_PLUGIN_EXPORT(init, LS_INIT_FN);

int32_t InitUI(const char* language, const char** title, const LS_UI_COLUMN** columns,
               const LS_UI_MENU** menus, uint8_t* flags, PATH_ENTRY* node_entry) {
  auto c = call("InitUI", flags, node_entry);
  c.language = language != nullptr ? language : "";
  tstcalls::record(c);
  std::lock_guard<std::mutex> g(g_lock);
  const int ncols = g_set.cols < 0 ? 0 : (g_set.cols > 18 ? 18 : g_set.cols);
  for (int i = 0; i < ncols; ++i) g_cols[i] = {LS_UICOL_TEXT, 100 + i, kColText[i]};
  g_cols[ncols] = {LS_UICOL_END, 0, nullptr};
  const int nmenus = g_set.menus < 0 ? 0 : (g_set.menus > 15 ? 15 : g_set.menus);
  for (int i = 0; i < nmenus; ++i) g_menus[i] = {LS_UIMENU_TEXT, kColText[i]};
  g_menus[nmenus] = {5, nullptr};
  g_menus[nmenus + 1] = {LS_UIMENU_END, nullptr};
  *title = g_set.title.c_str();
  *columns = g_cols;
  *menus = g_menus;
  return g_set.uirc;
}
VS_PLUGIN_EXPORT(InitUI, LS_INITUI_FN);

int32_t start(uint8_t* flags, PATH_ENTRY* entry) {
  tstcalls::record(call("start", flags, entry));
  std::lock_guard<std::mutex> g(g_lock);
  return g_set.startrc;
}
VS_PLUGIN_EXPORT(start, LS_START_FN);

int32_t term(uint8_t* flags, PATH_ENTRY* entry) {
  tstcalls::record(call("term", flags, entry));
  std::lock_guard<std::mutex> g(g_lock);
  return g_set.termrc;
}
VS_PLUGIN_EXPORT(term, LS_TERM_FN);

#ifndef TSTSRV_NO_SERVER
void server(GS_HDR* record, int32_t instance, uint8_t* flags, PATH_ENTRY* entry) {
  auto c = call("server", flags, entry);
  c.instance = instance;
  c.function = record->sFunc;
  tstcalls::record(c);
  record->sFunc = 0;
  record->usMaxReply = 0;
}
VS_PLUGIN_EXPORT(server, LS_SERVER_FN);
#endif

void netmgr(GS_HDR* record, int32_t instance, uint8_t* flags, PATH_ENTRY* entry) {
  auto c = call("netmgr", flags, entry);
  c.instance = instance;
  c.function = record->sFunc;
  tstcalls::record(c);
}
VS_PLUGIN_EXPORT(netmgr, LS_NETMGR_FN);

int32_t dump(FILE* file, int32_t kind) {
  auto c = call("dump", nullptr, nullptr);
  c.kind = kind;
  c.trace_file = file;
  tstcalls::record(c);
  return 0;
}
VS_PLUGIN_EXPORT(dump, LS_DUMP_FN);

#ifndef TSTSRV_NO_MANAGE
int32_t Manage(MANAGE_REQ* request, void* response, uint8_t* flags, PATH_ENTRY* entry) {
  auto c = call("Manage", flags, entry);
  c.function = request != nullptr ? request->function : 0;
  tstcalls::record(c);
  (void)response;
  return 0;
}
VS_PLUGIN_EXPORT(Manage, LS_MANAGE_FN);
#endif

void SIMPLE_ENTRY(GS_HDR* record, PATH_ENTRY* entry) {
  auto c = call("SIMPLE_ENTRY", nullptr, entry);
  c.function = record->sFunc;
  tstcalls::record(c);
  record->sFunc = 0;
}
VS_PLUGIN_EXPORT(SIMPLE_ENTRY, LS_ENTRY_FN);

}  // extern "C"
