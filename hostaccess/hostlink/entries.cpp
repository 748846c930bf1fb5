// HOSTLINK: the node plug-in's exported entries ("HOSTLINK").
#include "hostlink_int.h"

extern "C" {

int32_t init(int32_t, uint8_t*, const char* parm, PATH_ENTRY* entry) {
  return hostlink::init_server(hostlink::the_server(), parm, entry);
}
VS_PLUGIN_EXPORT(init, LS_INIT_FN);

int32_t start(uint8_t*, PATH_ENTRY*) {
  hostlink::Server& s = hostlink::the_server();
  hostlink::issue_msg(s, 2162, s.name.c_str());
  return 0;
}
VS_PLUGIN_EXPORT(start, LS_START_FN);

void server(GS_HDR* record, int32_t instance, uint8_t*, PATH_ENTRY*) {
  if (record == nullptr) return;
  hostlink::Server& s = hostlink::the_server();
  hostlink::InEntry in(s.entries);
  hostlink::serve(s, record, instance);
}
VS_PLUGIN_EXPORT(server, LS_SERVER_FN);

int32_t term(uint8_t*, PATH_ENTRY*) {
  hostlink::term_server(hostlink::the_server());
  return 0;
}
VS_PLUGIN_EXPORT(term, LS_TERM_FN);

int32_t dump(FILE* file, int32_t reason) {
  if (file == nullptr) return 0;
  hostlink::Server& s = hostlink::the_server();
  hostlink::InEntry in(s.entries);
  hostlink::write_dump(s, file, reason);
  return 0;
}
VS_PLUGIN_EXPORT(dump, LS_DUMP_FN);

int32_t InitUI(const char*, const char** title, const LS_UI_COLUMN** menu,
               const LS_UI_MENU** columns, uint8_t*, PATH_ENTRY*) {
  return hostlink::init_ui(hostlink::the_server(), title, menu, columns);
}
VS_PLUGIN_EXPORT(InitUI, LS_INITUI_FN);

int32_t Manage(MANAGE_REQ* request, void* response, uint8_t*, PATH_ENTRY*) {
  if (request == nullptr || response == nullptr) return 864;
  hostlink::Server& s = hostlink::the_server();
  hostlink::InEntry in(s.entries);
  return hostlink::manage(s, request, response);
}
VS_PLUGIN_EXPORT(Manage, LS_MANAGE_FN);

}  // extern "C"
