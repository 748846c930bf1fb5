// Files the server keeps whole: control and setup files, REXX sources and
// tokenised programs, state tables and context profiles. A file is found
// by the case rule (its exact name, else the one file whose name matches
// without regard to ASCII case); a new file takes the name as given. The
// requests these kinds share are one code here.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "frame.h"

namespace appstor {

// A file of a request and its lock key.
struct KeptFile {
  std::string path;    // Linux path
  std::string entry;   // lock entry name
  std::string member;  // lock member ("" for the whole file)
  // The file is reached under several entry names (a control file under
  // each application's): its locks conflict across them.
  bool shared_name = false;
};

// The Linux path of `name` in directory `dir` as configured ("" the
// installation directory, the current one).
std::string kept_path(const std::string& dir, const std::string& name);

// The whole contents of a file: false when it cannot be read (errno set).
bool read_whole(const std::string& path, std::string& out);

// A line of a text copy: the line with its end, rewritten into `out`
// (false keeps it as it is).
using LineRewrite = std::function<bool(std::string_view line, std::string& out)>;

// Copies a file under the caller's exclusive locks on both (452 for the
// target's), refusing an existing target without `replace` (446): in
// binary, or line by line through `rewrite` when one is given.
int32_t copy_kept(const Call& c, const KeptFile& from, const KeptFile& to, int32_t replace,
                  const LineRewrite& rewrite = {});
// Creates the file empty under the exclusive lock: 0, 451, 446 or 457.
int32_t create_kept(const Call& c, const KeptFile& f);
// Removes the file under the exclusive lock and gives the lock back: the
// release's code, 451 or 447.
int32_t delete_kept(const Call& c, const KeptFile& f);
// Registers the lock of `access` and answers what `fill` writes for the
// file's size and time (447 when it is missing, the lock kept); another
// failure gives the lock back.
using Describe = std::function<Reply(int64_t size, const VADDateTime& changed)>;
Reply describe_kept(const Call& c, const KeptFile& f, int32_t access, const Describe& fill);
// The time stamp reply (16 bytes), and with the size (20 bytes).
Reply time_reply(const Call& c, const VADDateTime& changed);
Reply time_size_reply(const Call& c, int64_t size, const VADDateTime& changed);

// Writes `text` to an existing file under the exclusive lock, from empty
// or appended: 0, 451, 447, 457, 257 or 458.
int32_t write_kept(const Call& c, const KeptFile& f, bool append, const std::string& text);
// Writes `text` as the whole new contents of `path` (beside it, then
// renamed into place): 0, 457, 257 or 458; a failure leaves no new file.
int32_t replace_file(const std::string& path, const std::string& text, const Trace& tr);

// Request fields of the files named by a short name: a copy (name, target,
// replace 0 or 1), a name alone, a name and an int32 of 0 or more, and the
// head of a write (name, append, count).
inline constexpr Field kFileCopyFields[] = {{0, VAD_FILE_LEN, Kind::short_name},
                                            {9, VAD_FILE_LEN, Kind::short_name},
                                            {18, 0, Kind::index, 1}};
inline constexpr Field kFileFields[] = {{0, VAD_FILE_LEN, Kind::short_name}};
inline constexpr Field kFileValueFields[] = {{0, VAD_FILE_LEN, Kind::short_name},
                                             {9, 0, Kind::index, INT32_MAX}};
inline constexpr Field kFileSetFields[] = {{0, VAD_FILE_LEN, Kind::short_name},
                                           {13, 0, Kind::index, INT32_MAX}};

}  // namespace appstor
