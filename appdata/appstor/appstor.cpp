// APPSTOR: the application data server, a node plug-in of the extended
// interface on the node server frame. One set of state serves every path
// of the plug-in; `server` runs on each client's requester thread.
#include "locframe.h"
#include "server.h"

namespace appstor {
namespace {

class Plugin : public locframe::Plugin {
 protected:
  int32_t init(const locframe::Init& i) override {
    return Server::get().init(Trace(i.entry, i.flags));
  }
  int32_t start(uint8_t* switches, PATH_ENTRY* entry) override {
    return Server::get().start(entry, Trace(entry, switches));
  }
  // The client a request comes from: the server path it is bound to.
  void serve(const locframe::Call& c) override {
    dispatch(c.rec, Owner{c.entry, c.instance}, Trace(c.entry, c.flags));
  }
  int32_t term(uint8_t* switches, PATH_ENTRY* entry) override {
    Server::get().term(Trace(entry, switches));
    return 0;
  }
};

}  // namespace
}  // namespace appstor

LOCFRAME_EXPORTS(appstor::Plugin, init, start, term)
