// A node record for the harnesses of the node's readers: output without
// screen or logs, made the process's node.
#pragma once

#include <memory>

#include "node.h"
#include "nodeout.h"

namespace fuzznode {

inline void quiet(hubr::Node& n) {
  hubr::OutputSettings os;
  os.node = &n.nb;
  n.set_output(std::make_unique<hubr::NodeOutput>(os));
  for (auto& e : n.logs.entry) {
    log_entry_set_size(&e, -1);
    log_entry_set_handle(&e, -1);
  }
  hubr::set_the_node(&n);
}

}  // namespace fuzznode
