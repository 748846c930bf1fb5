// The process's data-server sessions by server name, and the session
// handles and client name of the voice control block.
#include <cstring>

#include "apm.h"
#include "dbifc.h"
#include "strutil.h"

namespace {

constexpr int kSessionType = 64;

SRVSESS* entry_of(const char* server) {
  for (SRVSESS& e : vmsmgetvcb()->servers)
    if (e.name[0] != '\0' && std::strcmp(e.name, server) == 0) return &e;
  return nullptr;
}

SRVSESS* entry_of(int16_t handle) {
  for (SRVSESS& e : vmsmgetvcb()->servers)
    if (e.name[0] != '\0' && e.handle == handle) return &e;
  return nullptr;
}

SRVSESS* free_entry() {
  for (SRVSESS& e : vmsmgetvcb()->servers)
    if (e.name[0] == '\0') return &e;
  return nullptr;
}

// A new session to `server` in a free entry.
int16_t open_new(int16_t* handle, const char* server) {
  SRVSESS* e = free_entry();
  if (e == nullptr) return APM_RC_TABLE_FULL;
  int adapter = 0;
  int count = 0;
  get_tams(&adapter, &count);
  unsigned char reply[DBIFC_SESSION_DATA_SIZE] = {};
  int16_t h = 0;
  const int16_t rc =
      OpnSesDAE(&h, vcb->client, server, 1, adapter, 0, count, kSessionType, reply, 0);
  if (rc != 0) return rc;
  std::memset(e, 0, sizeof *e);
  std::strncpy(e->name, server, VCB_NAME_LEN - 1);
  e->handle = h;
  *handle = h;
  return 0;
}

}  // namespace

extern "C" {

int16_t vmsfopen(int16_t* handle, const char* server) {
  if (handle == nullptr || server == nullptr || server[0] == '\0' ||
      strnlen(server, VCB_NAME_LEN) == VCB_NAME_LEN)
    return DBIFC_RC_INVALID;
  if (const SRVSESS* e = entry_of(server)) {
    double free_bytes = 0;
    const int16_t h = static_cast<int16_t>(e->handle);
    if (GetSpace(h, &free_bytes) == 0) {
      *handle = h;
      return 0;
    }
    vmsfclos(h);
  }
  return open_new(handle, server);
}

int16_t vmsfclos(int16_t handle) {
  SRVSESS* e = entry_of(handle);
  if (e == nullptr) return APM_RC_NO_SESSION;
  std::memset(e, 0, sizeof *e);
  return CloSesDA(handle);
}

int16_t vmsqopen(int16_t* handle, const char* server) {
  const SRVSESS* e = server != nullptr ? entry_of(server) : nullptr;
  if (e == nullptr || handle == nullptr) return APM_RC_NO_SESSION;
  *handle = static_cast<int16_t>(e->handle);
  return 0;
}

int16_t vmsfforc(void) {
  for (SRVSESS& e : vmsmgetvcb()->servers) {
    if (e.name[0] != '\0') CloSesDA(static_cast<int16_t>(e.handle));
    std::memset(&e, 0, sizeof e);
  }
  return 0;
}

int16_t vmsvcesess(void) { return vmsmgetvcb()->tel_session; }
int16_t vmsdirsess(void) { return vmsmgetvcb()->dir_session; }
int16_t vmsmailsess(void) { return vmsmgetvcb()->mail_session; }

int16_t vmsnetname(char* name) {
  std::memcpy(name, vmsmgetvcb()->client, VCB_NAME_LEN);
  return 0;
}

}  // extern "C"
