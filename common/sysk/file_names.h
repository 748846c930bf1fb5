// File, program and module names of SYSK on Linux: separators, drive
// prefixes, the search order for programs and modules, and the Windows
// errors that a missing file or directory stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vsbase/path.h"

namespace sysk {

// Windows errors that the file operations report through map_nt_error.
inline constexpr std::uint32_t kErrFileNotFound = 2;
inline constexpr std::uint32_t kErrPathNotFound = 3;
inline constexpr std::uint32_t kErrAccessDenied = 5;
inline constexpr std::uint32_t kErrInvalidHandle = 6;
inline constexpr std::uint32_t kErrNotSupported = 50;
inline constexpr std::uint32_t kErrFileExists = 80;
inline constexpr std::uint32_t kErrInvalidParameter = 87;
inline constexpr std::uint32_t kErrBrokenPipe = 109;
inline constexpr std::uint32_t kErrInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrInvalidName = 123;
inline constexpr std::uint32_t kErrModNotFound = 126;
inline constexpr std::uint32_t kErrProcNotFound = 127;
inline constexpr std::uint32_t kErrBadExeFormat = 193;

// A configured or run-time name in Linux form (vsbase::native_path: a
// drive prefix is dropped, "\" becomes "/"); a null name gives "".
inline std::string native_path(const char* name) {
  return name == nullptr ? std::string() : vsbase::native_path(name);
}

// Directory part (up to, not including, the last "/"; "/" for a root file,
// "" without a directory) and file part of a Linux path.
std::string dir_part(const std::string& path);
std::string file_part(const std::string& path);

// Directory of the running program ("" when it cannot be read).
using vsbase::program_dir;

// The Windows error for a name that is absent (ENOENT/ENOTDIR): file not
// found when its directory exists, path not found when it does not.
std::uint32_t missing_error(const std::string& path);

// The Windows error for errno e met while using path (ENOENT and ENOTDIR
// through missing_error).
std::uint32_t path_error(int e, const std::string& path);

// ASCII upper/lower case copies; case-blind comparison and wild-card match
// ("*" any run, "?" one character; ASCII case ignored).
std::string lower(std::string s);
bool iequals(const std::string& a, const std::string& b);
bool wild_match(const char* pattern, const char* name);

// Names under which a module called `name` (no directory) may exist:
// "X", "X.DLL" give "libx.so" and the name as given; names ending in ".so"
// stand for themselves.
std::vector<std::string> module_file_names(const std::string& name);

// Names under which a program called `name` (no directory) may exist: the
// name as given, its lower-case form, and for "X.EXE" also "X" and "x".
std::vector<std::string> program_file_names(const std::string& name);

// Finds a program: a name with a directory is taken as it stands (after
// native_path) with the program name forms of its file part; a bare name
// is searched in the program's directory, the current directory, then
// PATH. The result is an executable regular file.
std::optional<std::string> find_program(const char* name);

}  // namespace sysk
