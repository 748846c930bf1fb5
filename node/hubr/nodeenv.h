// What the node process lends to its NetBIOS transport, path control and
// dumps: its output, its blocks and tables, its shutdown flag and the
// routines of the other parts of the node. The node fills one at start and
// keeps it for its whole life.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hubrblk.h"
#include "nodeout.h"
#include "sysk_file.h"

namespace hubr {

struct NodeEnv {
  NodeEnv() = default;
  NodeEnv(const NodeEnv&) = delete;
  NodeEnv& operator=(const NodeEnv&) = delete;

  NODE_BLOCK nb{};
  PATH_ENTRY* serv = nullptr;  // server path table; entry 0 is the node path
  int32_t nserv = 0;
  PATH_ENTRY* req = nullptr;  // requester path table
  int32_t nreq = 0;
  BOUND_ROW* bound = nullptr;  // bound table: a row per requester path
  std::unique_ptr<NodeOutput> out;
  char node_name[PE_NAME_LEN + 1] = "        ";  // blank-padded
  std::string language = "E";
  // NBTRNS's "real_netb", once loaded; real NetBIOS is refused without it.
  CS_NETBIOS_SUBMIT real_netb = nullptr;
  // The node's shutdown flag: transports stop reporting failures and path
  // control sends no cancel notices once it is set.
  std::atomic<bool> shutdown{false};

  // The router: routes the record in the requester path's buffer (forced:
  // a negative code goes to the server as it is) and returns the reply
  // length.
  uint16_t (*goto_server)(NodeEnv& env, PATH_ENTRY* requester, bool forced) = nullptr;
  // TCP/IP: closes the connection of a path so that its thread's transport
  // call returns at once.
  void (*shutdown_tcpip)(NodeEnv& env, PATH_ENTRY* path) = nullptr;
  // Fast-path service: serves the record in the fast-path requester's
  // buffer (forced as for the router).
  void (*fp_serve)(NodeEnv& env, PATH_ENTRY* path, bool forced) = nullptr;

  // Operator of the node-management request in progress (an insert of the
  // path control messages).
  std::string oper;

  PATH_ENTRY* node_path() const { return serv; }
  bool stopping() const { return shutdown.load(std::memory_order_acquire); }
};

}  // namespace hubr
