// SESMON: the node plug-in's exported entries ("SESMON  ").
#include <cstdio>
#include <cstring>

#include "cstrace.h"
#include "gsrec.h"
#include "locsrv.h"
#include "modbind.h"
#include "sesmon.h"
#include "sysk_sem.h"

extern "C" {

int32_t init(int32_t, uint8_t*, const char* parm, PATH_ENTRY* entry) {
  sesmon::Monitor& m = sesmon::the_monitor();
  std::lock_guard<std::mutex> g(m.entry);
  return sesmon::init_monitor(m, parm, entry);
}
VS_PLUGIN_EXPORT(init, LS_INIT_FN);

int32_t start(uint8_t*, PATH_ENTRY*) {
  sesmon::Monitor& m = sesmon::the_monitor();
  m.hold = false;
  if (m.event != nullptr) cs_eventsem_post(m.event);
  return 0;
}
VS_PLUGIN_EXPORT(start, LS_START_FN);

void server(GS_HDR* record, int32_t, uint8_t* flags, PATH_ENTRY* entry) {
  char text[64];
  std::snprintf(text, sizeof text, "Error: unknown server request %d", record->sFunc);
  sesmon::srv_event(flags, entry, text, 0);
  record->usDataLen = 0;
  record->usMaxReply = 0;
  record->sFunc = 864;
}
VS_PLUGIN_EXPORT(server, LS_SERVER_FN);

int32_t term(uint8_t*, PATH_ENTRY*) {
  sesmon::Monitor& m = sesmon::the_monitor();
  std::lock_guard<std::mutex> g(m.entry);
  if (!m.terminated) sesmon::term_monitor(m);
  return 0;
}
VS_PLUGIN_EXPORT(term, LS_TERM_FN);

int32_t dump(FILE*, int32_t kind) {
  sesmon::dump_monitor(sesmon::the_monitor(), kind);
  return 0;
}
VS_PLUGIN_EXPORT(dump, LS_DUMP_FN);

int32_t InitUI(const char* language, const char** title, const LS_UI_COLUMN** menu,
               const LS_UI_MENU** columns, uint8_t*, PATH_ENTRY*) {
  return sesmon::init_ui(sesmon::the_monitor(), language, title, menu, columns);
}
VS_PLUGIN_EXPORT(InitUI, LS_INITUI_FN);

int32_t Manage(MANAGE_REQ* request, void* response, uint8_t* flags, PATH_ENTRY* entry) {
  return sesmon::manage(sesmon::the_monitor(), request, response, flags, entry);
}
VS_PLUGIN_EXPORT(Manage, LS_MANAGE_FN);

}  // extern "C"
