// LUA sessions: the session's named objects and buffers (the SNA session
// itself is sna.cpp).
#include "hostlink_int.h"

namespace hostlink {

std::int32_t init_lua(Session& ss) {
  ss.eType = kLua;
  const auto id = static_cast<std::uint32_t>(ss.ID);
  std::int32_t result = 0;
  CS_RC rc = cs_eventsem_create(&ss.WriteEvent, "VS_RUI_WRITE", id, CS_EVENT_RESET);
  if (rc == CS_RC_OK)
    rc = cs_eventsem_create(&ss.RefreshEvent, "VS_RUI_REFRESH", id, CS_EVENT_RESET);
  if (rc == CS_RC_OK) rc = cs_mutexsem_create(&ss.SnaMutex, "VS_SNA_MUTEX", id, CS_MUTEX_FREE);
  if (rc != CS_RC_OK) {
    session_trace(ss, "Error %d creating semaphore", static_cast<int>(rc));
    result = 2;
  }
  try {
    ss.RecvBuffer.assign(kBufferSize, 0);
    ss.SendBuffer.assign(kBufferSize, 0);
  } catch (const std::bad_alloc&) {
    session_trace(ss, "Insufficient memory");
    result = 1;
  }
  return result;
}

void free_lua(Session& ss) {
  if (ss.WriteEvent != 0) cs_eventsem_destroy(ss.WriteEvent);
  if (ss.RefreshEvent != 0) cs_eventsem_destroy(ss.RefreshEvent);
  if (ss.SnaMutex != 0) cs_mutexsem_destroy(ss.SnaMutex);
  ss.WriteEvent = ss.RefreshEvent = ss.SnaMutex = 0;
  ss.RecvBuffer.clear();
  ss.SendBuffer.clear();
}

}  // namespace hostlink
