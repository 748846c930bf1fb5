// A local server plug-in for tests of node management in a real node: its
// Manage entry appends "<function> <operator> <first> <item>" to
// "TSTMGMT.LOG" in the current directory (its server entry "server
// <function>") and answers a UI table of one
// row, a resource summary (-4307) or no data (immediate commands).
#include <cstdio>
#include <cstring>
#include <mutex>

#include "locsrv.h"
#include "modbind.h"
#include "nmresp.h"

namespace {
std::mutex g_lock;
const LS_UI_COLUMN g_cols[] = {{LS_UICOL_TEXT, 100, "Name"}, {LS_UICOL_END, 0, nullptr}};
const LS_UI_MENU g_menus[] = {{LS_UIMENU_TEXT, "Restart"}, {5, nullptr}, {LS_UIMENU_END, nullptr}};
}  // namespace

extern "C" {

int32_t init(int32_t, uint8_t*, const char*, PATH_ENTRY*) { return 0; }
VS_PLUGIN_EXPORT(init, LS_INIT_FN);

int32_t InitUI(const char*, const char** title, const LS_UI_COLUMN** columns,
               const LS_UI_MENU** menus, uint8_t*, PATH_ENTRY*) {
  *title = "Managed server";
  *columns = g_cols;
  *menus = g_menus;
  return 0;
}
VS_PLUGIN_EXPORT(InitUI, LS_INITUI_FN);

int32_t start(uint8_t*, PATH_ENTRY*) { return 0; }
VS_PLUGIN_EXPORT(start, LS_START_FN);
int32_t term(uint8_t*, PATH_ENTRY*) { return 0; }
VS_PLUGIN_EXPORT(term, LS_TERM_FN);

void server(GS_HDR* record, int32_t, uint8_t*, PATH_ENTRY*) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (FILE* f = std::fopen("TSTMGMT.LOG", "a")) {
      std::fprintf(f, "server %d\n", record->sFunc);
      std::fclose(f);
    }
  }
  record->sFunc = 0;
  record->usMaxReply = 0;
}
VS_PLUGIN_EXPORT(server, LS_SERVER_FN);

int32_t Manage(MANAGE_REQ* request, void* response, uint8_t*, PATH_ENTRY*) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (FILE* f = std::fopen("TSTMGMT.LOG", "a")) {
      char oper[MR_OPER_LEN + 1] = {};
      std::memcpy(oper, request->oper, MR_OPER_LEN);
      std::fprintf(f, "%d %s %d %d\n", request->function, oper, request->first, request->item);
      std::fclose(f);
    }
  }
  switch (request->function) {
    case -4307: {
      const int32_t counters[5] = {1, 2, 3, 4, 5};
      return PutResourceSummary(response, 3000, "Running", 80, counters, nullptr, 3);
    }
    case -4303:
    case -4305:
    case -4306:
      if (const int32_t rc = PutUIBegin(response, 1, 1700000000); rc != 0) return rc;
      return PutUIRow(response, 1, NMR_COL_TEXT, "row one", NMR_COL_END);
    default:
      return NoResponseData(response);
  }
}
VS_PLUGIN_EXPORT(Manage, LS_MANAGE_FN);

}  // extern "C"
