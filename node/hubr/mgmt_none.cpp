// The node-management service, passwords, audit log, suspend time, file
// transfer and dumps as the node has them so far: no management request is
// served (each is answered 864, unknown request), the node has no
// passwords, writes no audit lines and keeps no suspend time.
#include <cstring>

#include "gsconv.h"
#include "mgmt.h"

namespace hubr {

void node_manage(Node&, PATH_ENTRY* node_path) {
  GS_HDR* rec = node_path->path_buff_ptr;
  const uint8_t zero[4] = {};
  node_reply(rec, GS_RC_UNKNOWN_REQUEST, zero);
}

int32_t read_node_passwords(Node&, int16_t* pw_state) {
  *pw_state = 0;
  return 0;
}

int16_t check_indirect_token(Node&, PATH_ENTRY*) { return 0; }
void audit(Node&, int16_t, const char*, const char*) {}
bool read_suspend_time(int32_t*) { return false; }
void remove_suspend_time() {}
void reset_file_transfer() {}

}  // namespace hubr
