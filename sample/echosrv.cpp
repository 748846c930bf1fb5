// ECHOSRV: an example local server plug-in. Every request with a function
// code of 0 or more is answered with its own data (at most the maximum
// reply length), reply code 0; binds, unbinds and other negative codes
// that reach it are answered 0 without data.
#include <cstring>

#include "locsrv.h"
#include "modbind.h"

extern "C" {

int32_t init(int32_t, uint8_t*, const char*, PATH_ENTRY*) { return 0; }
VS_PLUGIN_EXPORT(init, LS_INIT_FN);

void server(GS_HDR* record, int32_t, uint8_t*, PATH_ENTRY*) {
  uint16_t length = record->sFunc >= 0 ? record->usDataLen : 0;
  if (length > record->usMaxReply) length = record->usMaxReply;
  record->sFunc = 0;
  record->usMaxReply = length;
}
VS_PLUGIN_EXPORT(server, LS_SERVER_FN);

int32_t term(uint8_t*, PATH_ENTRY*) { return 0; }
VS_PLUGIN_EXPORT(term, LS_TERM_FN);

}  // extern "C"
