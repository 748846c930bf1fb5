// Calling an action of the module as an executor does: a count, a type
// string and the argument texts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"

namespace actrun {

// One argument: 'C' its text, 'V' the name of a variable.
using Arg = std::pair<char, std::string>;

inline int16_t run(ACTION_FN action, std::vector<Arg> list) {
  std::vector<char*> args;
  std::string types;
  for (Arg& a : list) {
    types += a.first;
    args.push_back(a.second.data());
  }
  return action(static_cast<int16_t>(args.size()), types.c_str(), args.data());
}

}  // namespace actrun
