// What the suspended-node responder takes from the node's path
// configuration: the node statement's trace levels and description and
// its listeners, read through the statement parser (TEXTPARS).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace holdsvc {

struct PathConfig {
  std::string description = " ";
  uint8_t levels[10] = {};  // [0] on, [1..9] the levels of "D="
  // NetBIOS names of the requester statements, emulated and real.
  std::vector<std::string> emulated, real;
  bool tcpip = false;  // a "REQ_TCPIP" statement
};

// 0, or the parser's code for a defective file.
int32_t scan_path_config(const std::string& file, const char* node_name, PathConfig* out);

}  // namespace holdsvc
