// The node's state and its traces.
#include "node.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "cstrace.h"
#include "fastpath.h"
#include "router.h"
#include "sysk_sem.h"
#include "tcpip.h"

namespace hubr {

namespace {
std::atomic<Node*> g_node{nullptr};
}  // namespace

Node* the_node() { return g_node.load(std::memory_order_acquire); }
void set_the_node(Node* node) { g_node.store(node, std::memory_order_release); }

PATH_ENTRY* Node::path(int32_t number) const {
  if (number < 0) return nullptr;
  if (number < nserv) return &serv[number];
  if (number - nserv < nreq) return &req[number - nserv];
  return nullptr;
}

Node::Node() {
  node = &nb;
  goto_server = route;
  terminate_tcpip = [](NodeEnv& env, PATH_ENTRY* p) -> int32_t {
    Node& n = static_cast<Node&>(env);
    shutdown_TCPIP(n, p);
    // A path that waits for a caller looks at its marks.
    n.lobby.wake();
    return 0;
  };
  fp_service = [](NodeEnv& env, PATH_ENTRY* p, bool forced) -> int32_t {
    fp_serve(static_cast<Node&>(env), p, forced);
    return p->path_buff_ptr != nullptr ? p->path_buff_ptr->sFunc : 0;
  };
}

void Node::begin_stop() {
  if (stop_begun.exchange(true, std::memory_order_acq_rel)) return;
  // Its name goes with the node's others at its end. The process id lets
  // a node started meanwhile wait for this process's end, not for the
  // mark's, which may go before the node's other names.
  void* ending = nullptr;
  if (cs_shmem_create(&ending, kEndingName, 0, 4) == CS_RC_OK) {
    const int32_t pid = static_cast<int32_t>(getpid());
    std::memcpy(ending, &pid, sizeof pid);
  }
  shutting_down.store(true, std::memory_order_release);
}

void Node::adopt_tables() {
  serv = pc.serv_path_tab_ptr;
  nserv = serv != nullptr ? pc.serv_path_cnt : 0;
  req = pc.req_path_tab_ptr;
  nreq = req != nullptr ? pc.req_path_cnt : 0;
  bound = pc.bound_tab_ptr;
  row_locks = std::make_unique<vsbase::FutexLock[]>(static_cast<size_t>(nreq) + 1);
  nb.serv_path_cnt = nserv;
  nb.req_path_cnt = nreq;
}

bool nap_unless_stopping(Node& n, int64_t ms) {
  const auto until = vsbase::Deadline::after_ms(ms);
  while (!n.stopping()) {
    if (n.wake.wait(until) == ETIMEDOUT) return !n.stopping();
  }
  return false;
}

void trace_enter(const Node& n, PATH_ENTRY* p, const char* name) {
  if (n.out != nullptr && p != nullptr && p->trace_levels[0] != 0)
    n.out->path_trace(p, TRACE_FLOW, TRACE_ENTER, name, 0);
}

void trace_exit(const Node& n, PATH_ENTRY* p, const char* name, int32_t rc) {
  if (n.out != nullptr && p != nullptr && p->trace_levels[0] != 0)
    n.out->path_trace(p, TRACE_FLOW, TRACE_EXIT_RC, name, rc);
}

void trace_dump(const Node& n, PATH_ENTRY* p, const void* data, int32_t length) {
  if (n.out != nullptr && p != nullptr && p->trace_levels[0] != 0 && length > 0)
    n.out->path_trace(p, TRACE_HEXDUMP, 0, static_cast<const char*>(data), length);
}

int32_t now_seconds() { return static_cast<int32_t>(std::time(nullptr)); }

}  // namespace hubr
