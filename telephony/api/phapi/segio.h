// Segment import and export: what the tests of the inner parts reach.
#pragma once

namespace phapi {

// Free bytes of the file system that holds directory `dir` (0 when it
// cannot be found). A remote export asks it for the file's directory.
using FreeSpaceFn = double (*)(const char* dir);
// Puts a query of the caller's in place; null puts the system's back.
void set_free_space(FreeSpaceFn fn);

}  // namespace phapi
