// Directory scans through SYSK's file search (names matched without regard
// to ASCII case, given out in sorted order), a file's examination, and the
// control-file line that the server reads in control files, setup files
// and "VSGBL.CFG".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "frame.h"
#include "sysk.h"

namespace appstor {

// Calls `each` with every name a search pattern finds until it answers
// false: 0 when the search ran out (no file, no more files, no such
// directory, no access), else the search's code.
CS_RC scan(const std::string& pattern, const std::function<bool(const char* name)>& each);

// The Linux path of a name in a directory as configured ("" the current
// directory; "\" or "/" separators).
std::string path_in(const std::string& dir, const std::string& name);

// The file that a name without wildcards finds in a directory (ASCII case
// ignored): its Linux path, or "" when there is none.
std::string find_file(const std::string& dir, const std::string& name);

// A directory entry the listings leave out: a directory, a hidden file or
// a dot-file.
bool hidden_or_directory(const std::string& path, const char* name);

// The text after a name's last '.' ("" when it has none).
std::string_view extension(std::string_view name);
bool same_text(std::string_view a, std::string_view b);  // ASCII case ignored

// A control-file line: leading blanks, a name of 1 to 16 non-blank
// characters, one or more blanks, and a value of at most 4,096 characters
// in double quotes; what follows the closing quote is ignored. Only 0x20
// is a blank; a final line end is not part of the line.
constexpr std::size_t kCtlNameMax = 16;
constexpr std::size_t kCtlValueMax = 4096;
struct CtlLine {
  std::string_view name;
  std::string_view value;
};
// False when the line is not a control-file line.
bool parse_ctl_line(std::string_view line, CtlLine& out);
// A control-file line as the server writes it: the name cut or padded to
// 16 characters, a blank, the value in double quotes, a new-line.
std::string ctl_line(std::string_view name, std::string_view value);

// The line of `text` that starts at `at`, as a reader of lines of at most
// `max` characters takes it: up to and with its new-line, or `max`
// characters of a longer line (its rest is the next line).
std::string_view line_at(std::string_view text, std::size_t at, std::size_t max);

}  // namespace appstor
