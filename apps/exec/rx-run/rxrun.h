// The REXX executor's own steps.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace rxrun {

constexpr int kLogNameMax = 12;  // a short file name, 8 + 3

// Removes the options of the tail of the command line and answers the new
// argument count. "-l" (or "-L") sets `log` (kLogNameMax + 1 bytes): left
// as it is for the value DISPLAY, the value when it is a short file name,
// else "QX<process id>.LOG".
int32_t ProcKeyWordParm(int32_t argc, char* const* argv, char* log);

// Where the program of application `name` is: 2 preloaded (its name
// followed by ".trx" is in `preloaded`, upper case), 1 the tokenised file
// name.tbt, 0 the source file name.trx in the current directory, -1 none.
int32_t PgmLocn(const std::string& name, const std::set<std::string>& preloaded);

}  // namespace rxrun
