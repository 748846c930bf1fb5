// The host access client's sessions: GS sessions to the host access
// server's node.
#include "hostio.h"

#include "gslib.h"

extern "C" {

int16_t ComOpen(int32_t adapter, const char* server, const char* client, int32_t timeout,
                int32_t count, int32_t type, void** buffer, uint32_t length, int16_t* session) {
  void* unused = nullptr;
  const int16_t rc = OpnSesGSE(adapter, server, client, timeout, count, type,
                               buffer != nullptr ? buffer : &unused, length, session);
  if (rc != 0 && session != nullptr) *session = 0;
  return rc;
}

int16_t ComClose(int16_t session) { return CloSesGS(session); }

}  // extern "C"
