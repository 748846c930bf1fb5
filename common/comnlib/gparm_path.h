// Configured file names as Linux paths: "\" and "/" both separate, and a
// drive-letter prefix names the file system of the current directory.
#pragma once
#include <string>

namespace gparm_path {
std::string native_path(const char* path);
}
