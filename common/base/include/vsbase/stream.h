// C streams opened through the system-call table (oscall.h), so that a
// test can make the open fail.
#pragma once

#include <sys/types.h>

#include <cstdio>

namespace vsbase {

// A C stream on the file at path: mode is fopen's ("r", "w" or "a", each
// with any of "+", "b", "x" and "e" after it), a file created gets perms
// less the umask. Null with errno when the open fails or the mode is none
// of those.
std::FILE* open_stream(const char* path, const char* mode, mode_t perms = 0666) noexcept;

}  // namespace vsbase
