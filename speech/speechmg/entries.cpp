// SPEECHMG: the node plug-in ("KQSERVER") on the node server frame.
#include <cstring>
#include <ctime>

#include "locframe.h"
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

class Plugin : public locframe::Plugin {
 public:
  Plugin() : locframe::Plugin({"\nMurmexServer Dump\n\n"}) {}

 protected:
  std::int32_t init(const locframe::Init& i) override {
    return init_server(the_server(), i.quantity, i.flags, i.parm, i.entry);
  }
  std::int32_t ui(const char* name, locframe::Ui& u, std::uint8_t*, PATH_ENTRY*) override {
    Server& s = the_server();
    s.ui_time = static_cast<std::int32_t>(std::time(nullptr));
    std::memset(s.ui_name, 0, sizeof s.ui_name);
    if (name != nullptr) std::strncpy(s.ui_name, name, sizeof s.ui_name - 1);
    u = {"ZKD Server Channels", kMenu, kColumns};
    return 0;
  }
  std::int32_t start(std::uint8_t* flags, PATH_ENTRY* e) override {
    return start_server(the_server(), flags, e);
  }
  void serve(const locframe::Call& c) override {
    speechmg::serve(the_server(), c.rec, c.instance, c.flags, c.entry);
  }
  std::int32_t term(std::uint8_t* flags, PATH_ENTRY* e) override {
    term_server(the_server(), flags, e);
    return 0;
  }
  void dump(FILE* f, std::int32_t) override { write_dump(the_server(), f); }
  std::int32_t manage(const locframe::Manage& m) override {
    return speechmg::manage(the_server(), m.request, m.response, m.flags, m.entry);
  }
};

}  // namespace
}  // namespace speechmg

LOCFRAME_EXPORTS(speechmg::Plugin, init, InitUI, start, term, dump, Manage)
