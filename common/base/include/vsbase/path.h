// Configured and run-time names in Linux form.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vsbase {

// A configured name as a Linux path: a drive prefix ("C:") names the file
// system of the current directory and is dropped; "\" separates like "/".
// Case is kept.
std::string native_path(std::string_view name);

// A file to read under a name that may differ in case: `path` itself when
// it exists, else the file of its directory whose name equals its last
// component without regard to ASCII case (the first in byte order when
// several do), else `path` unchanged.
std::string existing_path(std::string_view path);

// Opens `rel` resolved beneath the directory `dir` (a descriptor, or
// AT_FDCWD): a symbolic link, ".." or absolute name that leads out of it is
// refused (EXDEV or ELOOP), as are magic links. O_CLOEXEC is added. The
// descriptor, or -1 with errno.
int open_beneath(int dir, const std::string& rel, int flags, mode_t mode = 0);

// Opens `path` so that a link planted on the way cannot lead elsewhere: a
// relative name without ".." resolves wholly beneath the current directory;
// any other name has its last part resolved beneath its own directory (the
// directory itself is reached as named). The descriptor, or -1 with errno.
int open_in_dir(const std::string& path, int flags, mode_t mode = 0);

// The directory of the running program ("" when it cannot be read; "/" for
// a program in the root).
const std::string& program_dir();

}  // namespace vsbase
