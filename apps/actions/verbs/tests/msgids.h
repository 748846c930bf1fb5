// The message ids logged since the last look, in order ("VSN3016 VSN3017").
#pragma once

#include <string>

#include "stfix.h"

namespace msgids {

inline std::string logged() {
  const std::string log = stfix::logged();
  std::string ids;
  for (std::size_t at = log.find("VSN"); at != std::string::npos; at = log.find("VSN", at + 7))
    ids += (ids.empty() ? "" : " ") + log.substr(at, 7);
  return ids;
}

}  // namespace msgids
