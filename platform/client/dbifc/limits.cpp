// Store bounds: the size of one kept file, the quota of a directory and the
// free space a file system keeps back, for every server that keeps files
// for its clients (database sessions and whole files alike).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "bounds.h"
#include "dbifc.h"
#include "gparm.h"
#include "msgcat.h"
#include "nmlog.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"

namespace {

constexpr int32_t kMsgFileBound = 4472;  // + kind - 1

struct Logged {
  std::mutex mu;
  std::set<std::pair<std::string, int32_t>> seen;  // server, kind
};

Logged& logged() {
  static vsbase::Forever<Logged> l;
  return *l;
}

uint64_t setting(const char* name, uint64_t fallback) {
  return getgparm_bytes(GPARM_GLOBAL_FILE, name, fallback);
}

// Whether the quota counts `name`: one of the extensions of `kinds`
// (";"-separated), or any name when there are none.
bool counted(std::string_view kinds, std::string_view name) {
  if (kinds.empty()) return true;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  for (std::size_t at = 0; at <= kinds.size();) {
    std::size_t end = kinds.find(';', at);
    if (end == std::string_view::npos) end = kinds.size();
    const std::string_view k = kinds.substr(at, end - at);
    if (k.size() == ext.size() && ::strncasecmp(k.data(), ext.data(), k.size()) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The bytes of the counted regular files directly in `dir`.
uint64_t usage(const std::string& dir, std::string_view kinds) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  uint64_t total = 0;
  while (const dirent* e = ::readdir(d)) {
    struct stat st {};
    if (!counted(kinds, e->d_name)) continue;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      total += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(d);
  return total;
}

// One line in the node's message log for the first refusal of its kind.
void log_once(const DBIFC_LIMITS& lim, int32_t kind, const std::string& what) {
  Logged& l = logged();
  {
    std::lock_guard g(l.mu);
    if (!l.seen.emplace(lim.server, kind).second) return;
  }
  const std::string name = what.size() > 64 ? what.substr(what.size() - 64) : what;
  const int32_t number = kMsgFileBound + kind - DBIFC_BOUND_FILE;
  char line[512] = {};
  rur_com_msg(0, number, MSG_TIME_TO_HANDLE + MSG_PREFIX, nullptr, lim.server, name.c_str(),
              nullptr);
  if (rur_com_msg(0, number, MSG_TO_BUFFER + MSG_PREFIX, line, lim.server, name.c_str(), nullptr) >
      0)
    rur_msg_file(line, static_cast<int32_t>(std::strlen(line)));
}

}  // namespace

namespace dbifc {

int32_t check_bounds(const DBIFC_LIMITS& lim, const std::string& dir, const std::string& file,
                     uint64_t file_total, uint64_t dir_add, SpaceSeen& seen) {
  int32_t kind = 0;
  if (lim.file_max != 0 && file_total > lim.file_max) {
    kind = DBIFC_BOUND_FILE;
  } else if (lim.free_reserve != 0 && seen.free(dir) < lim.free_reserve + dir_add) {
    kind = DBIFC_BOUND_RESERVE;
  } else if (lim.dir_quota != 0 && seen.used(dir, lim.kinds) + dir_add > lim.dir_quota) {
    kind = DBIFC_BOUND_QUOTA;
  }
  if (kind != 0) log_once(lim, kind, kind == DBIFC_BOUND_FILE ? file : dir);
  return kind;
}

uint64_t SpaceSeen::free(const std::string& dir) {
  if (!free_) {
    struct statvfs v {};
    // A file system that cannot be asked is not held to the reserve.
    free_ = vsbase::os::statvfs(dir.c_str(), &v) == 0
                ? static_cast<uint64_t>(v.f_bavail) * v.f_frsize
                : std::numeric_limits<uint64_t>::max();
  }
  return *free_;
}

uint64_t SpaceSeen::used(const std::string& dir, std::string_view kinds) {
  if (!used_) used_ = usage(dir, kinds);
  return *used_;
}

}  // namespace dbifc

extern "C" {

int16_t GetLimDA(const char* server, const char* kinds, DBIFC_LIMITS* out) {
  if (out == nullptr) return DBIFC_RC_INVALID;
  *out = DBIFC_LIMITS{};
  out->file_max = setting("store_file_max", DBIFC_DEF_FILE_MAX);
  out->dir_quota = setting("store_dir_quota", DBIFC_DEF_DIR_QUOTA);
  out->free_reserve = setting(GPARM_FREE_RESERVE, DBIFC_DEF_FREE_RESERVE);
  std::strncpy(out->server, server != nullptr ? server : "", sizeof out->server - 1);
  std::strncpy(out->kinds, kinds != nullptr ? kinds : "", sizeof out->kinds - 1);
  Logged& l = logged();
  std::lock_guard g(l.mu);
  std::erase_if(l.seen, [&](const auto& k) { return k.first == out->server; });
  return 0;
}

int32_t ChkLimDA(const DBIFC_LIMITS* lim, const char* dir, const char* file, uint64_t now,
                 uint64_t add) {
  if (lim == nullptr) return 0;
  dbifc::SpaceSeen seen;
  return dbifc::check_bounds(*lim, dir == nullptr || *dir == '\0' ? "." : dir,
                             file != nullptr ? file : "", now + add, add, seen);
}

}  // extern "C"
