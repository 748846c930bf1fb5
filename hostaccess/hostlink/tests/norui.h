// The server without the RUI interface: the module "WINRUI32" hidden from
// the loader's look-up (the system-call table's "stat"), so that LUA
// sessions find no interface, as on a system without one.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "vsbase/oscall.h"

namespace norui {

inline int (*&system_stat())(const char*, struct stat*) {
  static int (*f)(const char*, struct stat*) = nullptr;
  return f;
}

inline int stat_without_rui(const char* path, struct stat* st) {
  if (std::strstr(path, "winrui32") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  return system_stat()(path, st);
}

// Hides the module from now on (again after a restore of the table).
inline void hide_rui() {
  vs_syscall_set("stat", nullptr);
  system_stat() = reinterpret_cast<int (*)(const char*, struct stat*)>(vs_syscall_get("stat"));
  vs_syscall_set("stat", reinterpret_cast<vs_syscall_ptr>(&stat_without_rui));
}

}  // namespace norui
