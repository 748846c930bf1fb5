// The state of the node process: its blocks and path tables, its settings,
// the node-wide flags and the named objects of the main thread. One Node
// per process; threads that start without an argument find it through
// the_node().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hubrblk.h"
#include "iptrans.h"
#include "lobby.h"
#include "nodeends.h"
#include "nodeenv.h"
#include "nodeout.h"
#include "pathent.h"
#include "pefield.h"
#include "sysk.h"
#include "vsbase/futex.h"

namespace hubr {

using vsnode::kEndingName;

// A field several threads read and write is read and written whole
// (pefield.h); a counter grows by any amount.
template <typename T, typename V>
inline T add(T& field, V delta) {
  return std::atomic_ref<T>(field).fetch_add(static_cast<T>(delta), std::memory_order_relaxed);
}

// The whole node: what it lends its NetBIOS transport, path control and
// dumps (NodeEnv), and the rest of its state.
struct Node : NodeEnv {
  Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NODE_BLOCK nb{};
  PCFG_PARMS pc{};
  LOG_TABLE logs{};

  // Path counts of the tables the path configuration reader handed over
  // (NodeEnv::serv and NodeEnv::req; NodeEnv::bound has nreq + 1 rows).
  int32_t nserv = 0;
  int32_t nreq = 0;
  // Where callers of the TCP/IP requester paths wait for their first
  // record.
  Lobby lobby;

  // The node's output (NodeEnv::out lends it).
  std::unique_ptr<NodeOutput> output;
  void set_output(std::unique_ptr<NodeOutput> o) {
    output = std::move(o);
    out = output.get();
  }

  // Settings read at start.
  std::string config_file = "SSGSI.CFG";
  char node_name[PE_NAME_LEN + 1] = "        ";  // blank-padded
  std::string language = "E";
  bool screen_trace = false;
  bool msg_prefix = false;
  bool dump_allowed = true;
  int32_t perf_mode = 0;
  int32_t trace_trunc = 0;
  uint32_t main_tid = 0;
  uint32_t pid = 0;
  char separator = ',';
  int16_t pw_state = 0;

  // Named objects of the main thread (instance 0).
  CS_HANDLE screen_sem = nullptr;  // "VS_SCREEN"
  CS_HANDLE thread_sem = nullptr;  // "VS_THREAD_START"
  CS_HANDLE reent_sem = nullptr;   // "VS_REENT"

  // The TCP/IP transport bound at start (NBTRNS's entry is NodeEnv::real_netb).
  IPT_ENTRY_FN tcpip = nullptr;

  // The requester path whose request the main thread serves (set before
  // the request flag).
  PATH_ENTRY* asker = nullptr;

  // Node-wide flags; NodeEnv's shutdown flag ends the main loop.
  std::atomic<bool> request{false};         // a request was handed to the main thread
  std::atomic<bool> break_stop{false};      // the stop came from a console break
  std::atomic<bool> stopped{false};         // the stop makes the result 128
  std::atomic<bool> double_break{false};    // a second break is being served
  std::atomic<bool> exiting{false};         // the final exit is under way
  std::atomic<bool> started{false};         // the main loop is about to begin
  std::atomic<bool> reboot{false};          // a reboot was requested
  std::atomic<bool> exception_dump{false};  // errorExit wrote a dump
  std::atomic<bool> start_failure{false};   // the start failed: no orderly stop
  std::atomic<bool> main_done{false};       // the main loop has ended
  std::atomic<bool> stats_on{false};        // the sampler runs

  // Wakes the restart thread and the sampler out of their sleeps at the stop.
  vsbase::FutexEvent wake;
  // Threads of the node that end at the stop (sampler, restart thread).
  std::atomic<int> helper_threads{0};

  // Sets the shutdown flag; the first time, makes the installation's
  // "VS_NODEENDS" before it, which tells a node started meanwhile to wait
  // for this one's end and an executor whose request the stop refuses that
  // the refusal is the stop.
  void begin_stop();
  std::atomic<bool> stop_begun{false};
  // The entry of a path number (server paths first), or null.
  PATH_ENTRY* path(int32_t number) const;
  // Takes the tables out of the parameter block.
  void adopt_tables();
};

// The process's node; set by main before any thread starts.
Node* the_node();
void set_the_node(Node* node);

// Sleeps `ms` milliseconds unless the node starts stopping meanwhile;
// false when it stops.
bool nap_unless_stopping(Node& n, int64_t ms);

// Path traces of the node: a line on a path.
inline void trace(const Node& n, PATH_ENTRY* p, const char* text, int32_t value = 0,
                  int32_t type = 2) {
  if (n.out != nullptr && p != nullptr && p->trace_levels[0] != 0)
    n.out->path_trace(p, type, 0, text, value);
}
void trace_enter(const Node& n, PATH_ENTRY* p, const char* name);
void trace_exit(const Node& n, PATH_ENTRY* p, const char* name, int32_t rc);
// A hexadecimal dump of a path's bytes.
void trace_dump(const Node& n, PATH_ENTRY* p, const void* data, int32_t length);

// The path kinds and positions as the node asks about them.
inline bool is_first(const PATH_ENTRY* p) {
  return p->group_position == PE_POS_FIRST || p->group_position == PE_POS_ONLY;
}
inline bool is_last(const PATH_ENTRY* p) {
  return p->group_position == PE_POS_LAST || p->group_position == PE_POS_ONLY;
}
inline bool is_netbios(const PATH_ENTRY* p) {
  return p->path_kind == PE_KIND_NETBIOS || p->path_kind == PE_KIND_LOCNETB;
}
inline bool is_local_server(const Node& n, const PATH_ENTRY* p) {
  return p->path_kind == PE_KIND_LOCAL && p != n.node_path();
}
inline bool is_extended(const Node& n, const PATH_ENTRY* p) {
  return is_local_server(n, p) && p->u.local.extended != 0;
}
inline bool is_simple(const Node& n, const PATH_ENTRY* p) {
  return is_local_server(n, p) && p->u.local.extended == 0;
}

// Seconds since 1970, as path times keep them.
int32_t now_seconds();

}  // namespace hubr
