// What the node process lends to its NetBIOS transport, path control and
// dumps: its output, its blocks and tables, its shutdown flag and the
// routines of the other parts of the node. The node fills one at start and
// keeps it for its whole life.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hubrblk.h"
#include "nodeout.h"
#include "sysk_file.h"
#include "vsbase/futex.h"
#include "vsbase/relaxed.h"

namespace hubr {

struct NodeEnv {
  const NodeOutput* out = nullptr;
  NODE_BLOCK* node = nullptr;
  PATH_ENTRY* serv = nullptr;  // server path table; entry 0 is the node path
  PATH_ENTRY* req = nullptr;   // requester path table
  BOUND_ROW* bound = nullptr;  // bound table: a row per requester path
  // One lock per bound-table row: the row's owner takes it to change or
  // scan the row, anyone else (a dump) to read it.
  std::unique_ptr<vsbase::FutexLock[]> row_locks;
  // The node's shutdown flag: transports stop reporting failures and path
  // control sends no cancel notices once it is set.
  std::atomic<bool> shutting_down{false};
  // NBTRNS's "real_netb", once loaded; real NetBIOS is refused without it.
  CS_NETBIOS_SUBMIT real_netb = nullptr;

  // The router: routes the record in the requester path's buffer (forced:
  // a negative code goes to the server as it is) and returns the reply
  // length.
  uint16_t (*goto_server)(NodeEnv& env, PATH_ENTRY* requester, bool forced) = nullptr;
  // TCP/IP: closes the connection of a path so that its thread's transport
  // call returns at once; 0 or the transport's code.
  int32_t (*terminate_tcpip)(NodeEnv& env, PATH_ENTRY* path) = nullptr;
  // Fast-path service: serves the record in the fast-path requester's
  // buffer (forced as for the router); 0 or a reply code.
  int32_t (*fp_service)(NodeEnv& env, PATH_ENTRY* path, bool forced) = nullptr;

  // Operator of the node-management request in progress (an insert of the
  // path control messages) and the language name handed to InitUI.
  std::string oper;
  std::string ui_language = "US";

  // The connections of requester paths now open: a number that is never
  // used again for each, so that what a client started (a file transfer)
  // stays its own.
  struct Connections {
    std::mutex lock;
    std::unordered_map<const PATH_ENTRY*, uint64_t> open;
    uint64_t next = 1;
  } connections;

  PATH_ENTRY* node_path() const { return serv; }
  bool stopping() const { return shutting_down.load(std::memory_order_acquire); }
};

// A requester path's connection begins or ends.
inline void connection_opened(NodeEnv& e, const PATH_ENTRY* p) {
  std::lock_guard<std::mutex> g(e.connections.lock);
  e.connections.open[p] = e.connections.next++;
}
inline void connection_closed(NodeEnv& e, const PATH_ENTRY* p) {
  std::lock_guard<std::mutex> g(e.connections.lock);
  e.connections.open.erase(p);
}
// The number of a path's open connection, 0 when it has none known.
inline uint64_t connection_of(NodeEnv& e, const PATH_ENTRY* p) {
  std::lock_guard<std::mutex> g(e.connections.lock);
  const auto it = e.connections.open.find(p);
  return it == e.connections.open.end() ? 0 : it->second;
}
// Whether that connection is still open (0: a path without connections).
inline bool connection_alive(NodeEnv& e, const PATH_ENTRY* p, uint64_t id) {
  return id == 0 || connection_of(e, p) == id;
}

// A TCP/IP requester's peer text, which the path's thread sets and clears
// (path control clears it too, closing the connection) while status
// requests and the router read it: its 16 bytes are written and read under
// the connections' lock, so no reader sees half of one name.
inline void set_peer(NodeEnv& e, PATH_ENTRY* p, const char* text, size_t len) {
  std::lock_guard<std::mutex> g(e.connections.lock);
  // A dump reads it meanwhile, byte by byte, without the lock.
  char peer[sizeof p->u.tcpip.peer] = {};
  std::memcpy(peer, text, len < sizeof peer ? len : sizeof peer);
  vsbase::store_bytes_relaxed(p->u.tcpip.peer, peer, sizeof peer);
}
inline void clear_peer(NodeEnv& e, PATH_ENTRY* p) { set_peer(e, p, "", 0); }
inline std::string peer_of(NodeEnv& e, const PATH_ENTRY* p) {
  std::lock_guard<std::mutex> g(e.connections.lock);
  return std::string(p->u.tcpip.peer, strnlen(p->u.tcpip.peer, sizeof p->u.tcpip.peer));
}

// Path counts, node name and language as the node keeps them.
inline int32_t serv_count(const NodeEnv& e) {
  return e.node != nullptr ? e.node->serv_path_cnt : 0;
}
inline int32_t req_count(const NodeEnv& e) { return e.node != nullptr ? e.node->req_path_cnt : 0; }
// The node's eight-character name, blank-padded.
inline std::string node_name_of(const NodeEnv& e) {
  std::string s =
      e.node != nullptr ? std::string(e.node->node_id, strnlen(e.node->node_id, PE_NAME_LEN)) : "";
  s.resize(PE_NAME_LEN, ' ');
  return s;
}
inline std::string language_of(const NodeEnv& e) {
  return e.out != nullptr ? e.out->settings().language : std::string("E");
}

}  // namespace hubr
