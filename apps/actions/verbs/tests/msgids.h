// The message ids logged since the last look, in order ("VSN3016 VSN3017").
#pragma once

#include <string>

#include "stfix.h"

namespace msgids {

// The message ids of a log text.
inline std::string in(const std::string& log) {
  std::string ids;
  for (std::size_t at = log.find("VSN"); at != std::string::npos; at = log.find("VSN", at + 7))
    ids += (ids.empty() ? "" : " ") + log.substr(at, 7);
  return ids;
}

inline std::string logged() { return in(stfix::logged()); }

}  // namespace msgids
