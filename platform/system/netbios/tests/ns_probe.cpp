// Makes a SYSK event and a NetBIOS name in this process and prints the
// namespace in which each one appeared on the system:
//   sysk <namespace>
//   netbios <namespace>
// (a line is missing when the object could not be made or found).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "nbengine.h"
#include "sysk_sem.h"

namespace {

// The part of `s` between prefix and suffix, when s has both.
bool between(const std::string& s, const std::string& prefix, const std::string& suffix,
             std::string& out) {
  if (s.size() < prefix.size() + suffix.size() || s.compare(0, prefix.size(), prefix) != 0 ||
      s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  out = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  return true;
}

std::string hex(const unsigned char* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

}  // namespace

int main() {
  const unsigned pid = static_cast<unsigned>(getpid());
  CS_HANDLE ev = nullptr;
  if (cs_eventsem_create(&ev, "NSPROBE", pid, CS_EVENT_RESET) == CS_RC_OK) {
    const std::string suffix = ".CS%2FNSPROBE" + std::to_string(pid);
    if (DIR* d = opendir("/dev/shm")) {
      std::string ns;
      while (dirent* e = readdir(d))
        if (between(e->d_name, "vs.", suffix, ns)) std::printf("sysk %s\n", ns.c_str());
      closedir(d);
    }
  }

  NCB ncb{};
  ncb.ncb_command = NCBADDNAME;
  std::memset(ncb.ncb_name, ' ', NCBNAMSZ);
  const std::string name = "NSP" + std::to_string(pid);
  std::memcpy(ncb.ncb_name, name.data(), name.size());
  if (nbe_submit(&ncb, NBE_EMULATION) == NRC_GOODRET) {
    const std::string suffix = ".nb.L." + hex(ncb.ncb_name, NCBNAMSZ);
    std::ifstream f("/proc/net/unix");
    std::string line, ns;
    while (std::getline(f, line)) {
      const auto sp = line.rfind(' ');
      if (sp != std::string::npos && between(line.substr(sp + 1), "@vs.", suffix, ns))
        std::printf("netbios %s\n", ns.c_str());
    }
    ncb.ncb_command = NCBDELNAME;
    nbe_submit(&ncb, NBE_EMULATION);
  }
  if (ev != nullptr) cs_eventsem_close(ev);
  return 0;
}
