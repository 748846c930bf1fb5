// SESMON: the node plug-in ("SESMON  ") on the node server frame.
#include <cstdio>

#include "locframe.h"
#include "sesmon.h"
#include "sysk_sem.h"
#include "vsbase/forever.h"

namespace sesmon {

class Plugin : public locframe::Plugin {
 public:
  // The dump ends the executors whether or not the node gives a file.
  Plugin() : locframe::Plugin({nullptr, true}) {}

 protected:
  std::int32_t init(const locframe::Init& i) override {
    return init_monitor(the_monitor(), i.parm, i.entry);
  }
  std::int32_t ui(const char* language, locframe::Ui& u, std::uint8_t*, PATH_ENTRY*) override {
    return init_ui(the_monitor(), language, &u.title, &u.columns, &u.menus);
  }
  std::int32_t start(std::uint8_t*, PATH_ENTRY*) override {
    Monitor& m = the_monitor();
    m.hold = false;
    if (m.event != nullptr) cs_eventsem_post(m.event);
    return 0;
  }
  // The monitor serves no request of its own.
  void serve(const locframe::Call& c) override {
    char text[64];
    std::snprintf(text, sizeof text, "Error: unknown server request %d", c.function());
    srv_event(c.flags, c.entry, text, 0);
    c.rec->usDataLen = 0;
    locframe::unknown(c.rec);
  }
  std::int32_t term(std::uint8_t*, PATH_ENTRY*) override {
    Monitor& m = the_monitor();
    if (!m.terminated) term_monitor(m);
    return 0;
  }
  void dump(FILE*, std::int32_t kind) override { dump_monitor(the_monitor(), kind); }
  std::int32_t manage(const locframe::Manage& m) override {
    return sesmon::manage(the_monitor(), m.request, m.response, m.flags, m.entry);
  }
};

}  // namespace sesmon

LOCFRAME_EXPORTS(sesmon::Plugin, init, InitUI, start, term, dump, Manage)
