// The fast-path client: code inside the node's process (a library a local
// server plug-in uses) sends GS request records to a server of the node
// without a transport. The client claims a free fast-path requester path
// under the node's mutex "VS_FPGET", binds it to its server, writes each
// record into the path's buffer and calls the node's fast-path routine;
// the reply is in the same buffer. C++, header only, on SYSK.
//
//   PATH_ENTRY* node = fpclient::node_path_of(my_entry);
//   PATH_ENTRY* fp = fpclient::claim(node, "MYCLIENT");
//   GS_HDR* rec = fp->path_buff_ptr;   // fp->maximum data bytes fit
//   ... fill rec: server name, function -1 (bind) ...
//   fpclient::call(node, fp);
//   ... requests, then function -2 (unbind) ...
//   fpclient::release(node, fp);
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pathent.h"
#include "sysk_sem.h"

namespace fpclient {

// The node path seen from a server path entry the node handed over: the
// server table starts with it.
inline PATH_ENTRY* node_path_of(PATH_ENTRY* server_entry) {
  return server_entry - server_entry->table_index;
}

namespace detail {
inline uint8_t state(PATH_ENTRY* p) {
  return std::atomic_ref<uint8_t>(p->state).load(std::memory_order_acquire);
}
inline void set_state(PATH_ENTRY* p, uint8_t s) {
  std::atomic_ref<uint8_t>(p->state).store(s, std::memory_order_release);
}
}  // namespace detail

// Claims a free fast-path path (state 1 becomes 3) and gives it the
// partner name (16 characters, blank-padded); null when none is free. The
// paths are those of the node's last fast-path group.
inline PATH_ENTRY* claim(PATH_ENTRY* node_path, const char* partner) {
  PATH_ENTRY* last = node_path->u.node.fp_last;
  if (last == nullptr || node_path->u.node.fp_get == nullptr) return nullptr;
  PATH_ENTRY* found = nullptr;
  cs_mutexsem_request(node_path->u.node.fp_get, CS_WAIT_FOREVER);
  // The group lies downwards: from its last instance up to its first.
  for (PATH_ENTRY* p = last; p->path_kind == PE_KIND_FASTPATH; ++p) {
    if (detail::state(p) == PE_STATE_AVAILABLE) {
      std::memset(p->u.fast.partner_name, ' ', PE_NETBNAME_LEN);
      const size_t n = partner != nullptr ? std::min<size_t>(std::strlen(partner), 16) : 0;
      if (n != 0) std::memcpy(p->u.fast.partner_name, partner, n);
      detail::set_state(p, PE_STATE_BUSY);
      found = p;
      break;
    }
    if (p->group_position == PE_POS_FIRST || p->group_position == PE_POS_ONLY) break;
  }
  cs_mutexsem_release(node_path->u.node.fp_get);
  return found;
}

// Serves the record in the path's buffer; the reply is there on return.
inline void call(PATH_ENTRY* node_path, PATH_ENTRY* fp) {
  auto service = reinterpret_cast<PE_FP_SERVICE_FN>(node_path->u.node.fp_service);
  if (service != nullptr) service(fp, 0);
}

// Gives the path back (state 3 becomes 1; a path the node ended stays so).
inline void release(PATH_ENTRY* node_path, PATH_ENTRY* fp) {
  cs_mutexsem_request(node_path->u.node.fp_get, CS_WAIT_FOREVER);
  uint8_t busy = PE_STATE_BUSY;
  std::atomic_ref<uint8_t>(fp->state).compare_exchange_strong(busy, PE_STATE_AVAILABLE);
  cs_mutexsem_release(node_path->u.node.fp_get);
}

}  // namespace fpclient
