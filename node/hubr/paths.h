// Path threads of the node: the start of server and requester paths, one
// thread per requester path, the preparation before any path starts, the
// statistics sampler and report, and the restart thread.
#pragma once

#include <cstdint>

#include "node.h"

namespace hubr {

// The stack of a path thread and of the restart thread (at least a
// thread's minimum is given), and of the sampler.
inline constexpr uint32_t kPathStack = 61440;
inline constexpr uint32_t kSamplerStack = 8192;

// Starts the thread of a requester path; `calling` is the entry whose trace
// and progress code the call uses.
void start_thread(Node& n, int32_t path_number, PATH_ENTRY* calling, PATH_ENTRY* rq);
// Preparation before any path starts: separator, suspend time, sampler,
// fast-path routine, file handles, NetBIOS names.
void housekeep(Node& n);
// Starts the server paths, then the requester paths; false when the start
// must end (the TCP/IP listening socket could not be prepared).
bool start_paths(Node& n);
// Waits until every requester thread runs.
void wait_threads_running(Node& n);
// Starts the restart thread.
void start_keep_em_up(Node& n);
// The statistics report.
void stats_out(Node& n);
// Asks the sampler, the restart thread and the lobby to end and waits (at most
// `ms`) for them and for every requester thread to end.
bool wait_threads_ended(Node& n, int64_t ms);
// The node's own NetBIOS name ("LISTEN=") is added and deleted once per
// transport over both tables; every other name once per path that has it.
class NodeNames {
 public:
  explicit NodeNames(const Node& n);
  // False for the node's own name on a transport that had it already.
  bool first_use(const PATH_ENTRY* p);

 private:
  char own_[PE_NETBNAME_LEN];
  bool real_ = false, emulated_ = false;
};

// The range text of a group: "first - last", or one number.
std::string range_text(int32_t first, int32_t last);

}  // namespace hubr
