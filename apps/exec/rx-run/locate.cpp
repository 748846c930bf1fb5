// Where an application's REXX program is found.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "rxpreload.h"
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

namespace rxrun {

std::map<std::string, std::string> preloaded_programs() {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(RX_PRELOAD_DIR, ec)) {
    struct stat st {};
    const std::string path = e.path().string();
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
      continue;
    std::string name = e.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".TRX") == 0) out[name] = path;
  }
  return out;
}

}  // namespace rxrun
