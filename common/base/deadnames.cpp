#include "vsbase/deadnames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace vsbase {

bool names_file(int fd, const std::string& path) noexcept {
  struct stat a {
  }, b{};
  return os::fstat(fd, &a) == 0 && os::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void unlink_if_same(int fd, const std::string& path) noexcept {
  if (names_file(fd, path)) os::unlink(path.c_str());
}

bool reclaim_if_dead(int fd, const std::string& path) noexcept {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  unlink_if_same(fd, path);
  flock(fd, LOCK_UN);
  return true;
}

int sweep_dead_names(const char* dir, const std::function<bool(const char* name)>& by_name,
                     const std::function<bool(int fd, const struct stat& st)>& by_file) {
  int removed = 0;
  DIR* d = opendir(dir);
  if (d == nullptr) return 0;
  while (const dirent* e = readdir(d)) {
    if (!by_name(e->d_name)) continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    UniqueFd fd(os::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) continue;
    struct stat st {};
    if (os::fstat(fd.get(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) &&
        st.st_uid == geteuid() && by_file(fd.get(), st) && reclaim_if_dead(fd.get(), path))
      ++removed;
  }
  closedir(d);
  return removed;
}

}  // namespace vsbase
