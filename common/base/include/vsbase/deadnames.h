// The lifetime of named objects' names (/dev/shm): every process that holds
// an object keeps its file open with a shared flock, so a name nobody locks
// is dead (its holders ended, crashed or were killed) and can go.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace vsbase {

// Whether path names the file of fd.
bool names_file(int fd, const std::string& path) noexcept;

// Holding the exclusive lock on fd (so nobody else can remove or replace
// the name), removes path when it still names the file of fd.
void unlink_if_same(int fd, const std::string& path) noexcept;

// When nobody holds the file of fd, removes its name path; true when it
// was dead.
bool reclaim_if_dead(int fd, const std::string& path) noexcept;

// Removes the dead names in dir that `by_name` picks and whose file, opened
// read-only without blocking or following a link, `by_file` picks; only
// this user's regular files and FIFOs are looked at. How many went.
int sweep_dead_names(const char* dir, const std::function<bool(const char* name)>& by_name,
                     const std::function<bool(int fd, const struct stat& st)>& by_file);

}  // namespace vsbase
