// Small system helpers: free space, sleeping, restart, the product name and
// the single-instance lock.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gparm.h"
#include "strutil.h"
#include "sysk.h"

extern "C" double space_remain(int drive) {
  uint32_t d = 0;
  if (drive != 0) {
    const int c = std::toupper(drive & 0xFF);
    if (c < 'A' || c > 'Z') return 0;
    d = static_cast<uint32_t>(c - 'A' + 1);
  }
  double free_bytes = 0;
  return cs_file_getfreediskspace(d, &free_bytes) == CS_RC_OK ? free_bytes : 0;
}

extern "C" void comnlib_sleep(uint32_t seconds) {
  uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
  cs_thread_sleep(ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms));
}

extern "C" void nap(uint32_t milliseconds) { cs_thread_sleep(milliseconds); }

extern "C" int OSReboot(void) { return cs_osreboot() == CS_RC_OK ? 1 : 0; }

extern "C" char* GetRiteAdjustProdName(char* out, int length) {
  if (out == nullptr || length < 1) return out;
  char name[SYSDATA_OUT_SIZE] = {};
  std::string n = GetSysData("ProdName", name) == SYSDATA_FOUND ? std::string(name)
                                                                : std::string(" no_prod_name");
  const size_t w = static_cast<size_t>(length - 1);
  if (n.size() > w) n.resize(w);
  std::string r(w - n.size(), ' ');
  r += n;
  std::memcpy(out, r.c_str(), w + 1);
  return out;
}

// The lock is shared memory named after the current directory (as a hash,
// so that any directory gives a valid object name) and the given name; it
// is never detached and so lasts until the holder ends.
extern "C" int tmssxlk(const char* name) {
  std::string cwd = "?";
  if (char* c = ::getcwd(nullptr, 0)) {
    cwd = c;
    std::free(c);
  }
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : cwd) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  char dir[24];
  std::snprintf(dir, sizeof dir, "D%016llx", static_cast<unsigned long long>(h));
  const std::string obj = std::string(dir) + (name != nullptr ? name : "");
  void* addr = nullptr;
  return cs_shmem_create(&addr, obj.c_str(), 0, 512) == CS_RC_ALREADY_EXISTS ? 255 : 0;
}
