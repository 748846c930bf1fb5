// nodepw: gives an installation without passwords its write password. Run
// in the installation directory: when there is no password store yet, it
// makes a random write password, keeps it in "WRITEPW.TXT" (readable by
// its owner only), makes the store ("PWSTORE.EXE") with it and says how to
// use it. An installation that has a store is left as it is.
//   nodepw
// Exit code 0 (made, or a store was there), 1 on a failure.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "mgmt.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace {

constexpr const char* kPasswordFile = "WRITEPW.TXT";
constexpr const char* kStore = "PWSTORE.EXE";

bool random_bytes(void* out, size_t size) {
  return ::getrandom(out, size, 0) == static_cast<ssize_t>(size);
}

// Eight letters and digits, each of the 36 equally likely.
bool random_password(char pw[8]) {
  constexpr char kSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int i = 0; i < 8;) {
    uint8_t b = 0;
    if (!random_bytes(&b, 1)) return false;
    if (b >= 252) continue;  // 252 = 7 * 36
    pw[i++] = kSet[b % 36];
  }
  return true;
}

// The password file, owner-only whatever was there before.
bool keep_password(const char pw[8]) {
  vsbase::UniqueFd fd(
      vsbase::os::open(kPasswordFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd || vsbase::os::fchmod(fd.get(), 0600) != 0) return false;
  const std::string line = std::string(pw, 8) + "\n";
  return vsbase::write_full(fd.get(), line.data(), line.size());
}

}  // namespace

int main() {
  if (vsbase::os::access(kStore, F_OK) == 0) return 0;
  char pw[8];
  uint32_t time_param = 0;
  uint8_t param = 0;
  if (!random_password(pw) || !random_bytes(&time_param, sizeof time_param) ||
      !random_bytes(&param, 1)) {
    std::fprintf(stderr, "nodepw: no random bytes: %s\n", std::strerror(errno));
    return 1;
  }
  if (!keep_password(pw)) {
    std::fprintf(stderr, "nodepw: %s not written: %s\n", kPasswordFile, std::strerror(errno));
    return 1;
  }
  if (const int32_t rc = hubr::create_password_store(pw, time_param, param); rc != 0) {
    std::fprintf(stderr, "nodepw: %s not made (%d)\n", kStore, rc);
    vsbase::os::unlink(kPasswordFile);
    return 1;
  }
  const std::string where = (std::filesystem::current_path() / kPasswordFile).string();
  std::printf(
      "The node's write password is in %s (readable by you only).\n"
      "Node-management clients give it as their session's password (OpnSesNM):\n"
      "it is needed to stop the node, run commands, transfer files and change passwords.\n",
      where.c_str());
  return 0;
}
