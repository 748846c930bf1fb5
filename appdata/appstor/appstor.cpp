// APPSTOR: the application data server, a node plug-in of the extended
// interface. One set of state serves every path of the plug-in; `server`
// runs on each client's requester thread.
#include "locsrv.h"
#include "modbind.h"
#include "server.h"

namespace {

// The client a request comes from: the server path it is bound to.
appstor::Owner owner_of(PATH_ENTRY* entry, int32_t instance) { return {entry, instance}; }

}  // namespace

extern "C" {

int32_t init(int32_t, uint8_t* switches, const char*, PATH_ENTRY* entry) {
  return appstor::Server::get().init(appstor::Trace(entry, switches));
}
VS_PLUGIN_EXPORT(init, LS_INIT_FN);

int32_t start(uint8_t* switches, PATH_ENTRY* entry) {
  return appstor::Server::get().start(entry, appstor::Trace(entry, switches));
}
VS_PLUGIN_EXPORT(start, LS_START_FN);

void server(GS_HDR* record, int32_t instance, uint8_t* switches, PATH_ENTRY* entry) {
  appstor::dispatch(record, owner_of(entry, instance), appstor::Trace(entry, switches));
}
VS_PLUGIN_EXPORT(server, LS_SERVER_FN);

int32_t term(uint8_t* switches, PATH_ENTRY* entry) {
  appstor::Server::get().term(appstor::Trace(entry, switches));
  return 0;
}
VS_PLUGIN_EXPORT(term, LS_TERM_FN);

}  // extern "C"
