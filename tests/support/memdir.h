// Directories in memory for tests whose files are flushed to disk on every
// write while their checks are about the contents, not the disk: there the
// flushes cost nothing.
#pragma once

#include <stdlib.h>
#include <sys/vfs.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vstest {

// A fresh directory under /dev/shm, removed with the object. Without a
// memory file system there, or with less than 256 MiB free in it,
// directories are made in the work directory as before.
class MemoryDir {
 public:
  MemoryDir() {
    std::string p = "/dev/shm/vstest.XXXXXX";
    if (memory_has_room() && ::mkdtemp(p.data()) != nullptr) path_ = p;
  }
  ~MemoryDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;

  // `name` in the current directory as a link to an empty directory in
  // memory (or an empty directory of its own), whatever was there removed.
  void place(const std::string& name) const {
    std::filesystem::remove_all(name);
    if (path_.empty()) {
      std::filesystem::create_directories(name);
      return;
    }
    const std::filesystem::path target = std::filesystem::path(path_) / name;
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(target, name);
  }

 private:
  static bool memory_has_room() {
    constexpr long kTmpfsMagic = 0x01021994;
    constexpr unsigned long long kRoom = 256ull << 20;
    struct statfs fs {};
    return ::statfs("/dev/shm", &fs) == 0 && fs.f_type == kTmpfsMagic &&
           static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize >= kRoom;
  }

  std::string path_;
};

}  // namespace vstest
