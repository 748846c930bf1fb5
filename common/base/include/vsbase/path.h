// Configured and run-time names in Linux form.
#pragma once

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

// The directory of the running program ("" when it cannot be read; "/" for
// a program in the root).
const std::string& program_dir();

}  // namespace vsbase
