// Where an application's REXX program is found.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "rxrun.h"

namespace rxrun {

int32_t PgmLocn(const std::string& name, const std::set<std::string>& preloaded) {
  std::string macro = name + ".trx";
  std::transform(macro.begin(), macro.end(), macro.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (preloaded.count(macro) != 0) return 2;
  std::error_code ec;
  if (std::filesystem::is_regular_file(name + ".tbt", ec)) return 1;
  if (std::filesystem::is_regular_file(name + ".trx", ec)) return 0;
  return -1;
}

}  // namespace rxrun
