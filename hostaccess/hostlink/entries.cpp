// HOSTLINK: the node plug-in ("HOSTLINK") on the node server frame.
#include "hostlink_int.h"
#include "vsbase/forever.h"

namespace hostlink {

class Plugin : public locframe::Plugin {
 public:
  Plugin() : locframe::Plugin({kDumpHead}) {}

 protected:
  std::int32_t init(const locframe::Init& i) override {
    return init_server(the_server(), i.parm, i.entry);
  }
  std::int32_t ui(const char*, locframe::Ui& u, std::uint8_t*, PATH_ENTRY*) override {
    return init_ui(the_server(), &u.title, &u.columns, &u.menus);
  }
  std::int32_t start(std::uint8_t*, PATH_ENTRY*) override {
    Server& s = the_server();
    issue_msg(s, 2162, s.name.c_str());
    return 0;
  }
  void serve(const locframe::Call& c) override { hostlink::serve(the_server(), c.rec, c.instance); }
  std::int32_t term(std::uint8_t*, PATH_ENTRY*) override {
    term_server(the_server(), [this](std::chrono::milliseconds limit) { return drain(limit); });
    return 0;
  }
  void dump(FILE* f, std::int32_t kind) override { write_dump(the_server(), f, kind); }
  std::int32_t manage(const locframe::Manage& m) override {
    return hostlink::manage(the_server(), m.request, m.response);
  }
};

}  // namespace hostlink

LOCFRAME_EXPORTS(hostlink::Plugin, init, InitUI, start, term, dump, Manage)
