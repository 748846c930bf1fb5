// SPEECHMG: the node plug-in's exported entries ("KQSERVER").
#include <cstring>
#include <ctime>

#include "locsrv.h"
#include "modbind.h"
#include "speechmg.h"
#include "vsbase/forever.h"

namespace speechmg {

Server& the_server() {
  static vsbase::Forever<Server> s;
  return *s;
}

namespace {

// The menu of the channel table (flags: 2 a text, 4 a separator, 32 the
// write-authority item, 1 the end) and its columns.
const LS_UI_COLUMN kMenu[] = {{LS_UICOL_TEXT, 1, "L~og statistics"},
                              {4, 0, ""},
                              {LS_UICOL_TEXT | 32, 2, "~Reset Restarts"},
                              {LS_UICOL_END, 0, nullptr}};
const LS_UI_MENU kColumns[] = {{LS_UIMENU_TEXT, "Channel"},      {LS_UIMENU_TEXT, "Status"},
                               {LS_UIMENU_TEXT, "Restarts"},     {LS_UIMENU_TEXT, "Restart Time"},
                               {LS_UIMENU_TEXT, "User"},         {LS_UIMENU_TEXT, "Reco Attempts"},
                               {LS_UIMENU_TEXT, "Success Reco"}, {LS_UIMENU_TEXT, "Reco Time"},
                               {LS_UIMENU_TEXT, "TTS Says"},     {LS_UIMENU_TEXT, "Assigns"},
                               {LS_UIMENU_END, nullptr}};

}  // namespace
}  // namespace speechmg

extern "C" {

int32_t init(int32_t quantity, uint8_t* flags, const char* parm, PATH_ENTRY* entry) {
  speechmg::Server& s = speechmg::the_server();
  std::lock_guard<std::mutex> g(s.lock);
  return speechmg::init_server(s, quantity, flags, parm, entry);
}
VS_PLUGIN_EXPORT(init, LS_INIT_FN);

int32_t start(uint8_t* flags, PATH_ENTRY* entry) {
  return speechmg::start_server(speechmg::the_server(), flags, entry);
}
VS_PLUGIN_EXPORT(start, LS_START_FN);

void server(GS_HDR* record, int32_t instance, uint8_t* flags, PATH_ENTRY* entry) {
  speechmg::serve(speechmg::the_server(), record, instance, flags, entry);
}
VS_PLUGIN_EXPORT(server, LS_SERVER_FN);

int32_t term(uint8_t* flags, PATH_ENTRY* entry) {
  speechmg::term_server(speechmg::the_server(), flags, entry);
  return 0;
}
VS_PLUGIN_EXPORT(term, LS_TERM_FN);

int32_t dump(FILE* file, int32_t) {
  if (file != nullptr) speechmg::write_dump(speechmg::the_server(), file);
  return 0;
}
VS_PLUGIN_EXPORT(dump, LS_DUMP_FN);

int32_t InitUI(const char* name, const char** title, const LS_UI_COLUMN** menu,
               const LS_UI_MENU** columns, uint8_t*, PATH_ENTRY*) {
  speechmg::Server& s = speechmg::the_server();
  s.ui_time = static_cast<int32_t>(std::time(nullptr));
  std::memset(s.ui_name, 0, sizeof s.ui_name);
  if (name != nullptr) std::strncpy(s.ui_name, name, sizeof s.ui_name - 1);
  *title = "ZKD Server Channels";
  *menu = speechmg::kMenu;
  *columns = speechmg::kColumns;
  return 0;
}
VS_PLUGIN_EXPORT(InitUI, LS_INITUI_FN);

int32_t Manage(MANAGE_REQ* request, void* response, uint8_t* flags, PATH_ENTRY* entry) {
  return speechmg::manage(speechmg::the_server(), request, response, flags, entry);
}
VS_PLUGIN_EXPORT(Manage, LS_MANAGE_FN);

}  // extern "C"
