// Database files in the data directory, as the server copies, removes and
// examines them (DBIFC has let them go first).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "frame.h"

namespace appstor {

// The Linux path of database `db` in data directory `dir` (as configured):
// the file as it exists, found without regard to ASCII case as DBIFC finds
// it, else the name as given.
std::string db_path(const std::string& dir, const std::string& db);

bool file_exists(const std::string& path);

// Copies `from` over `to` (written beside it and renamed into place):
// 0, VAD_RC_NO_DB (source unreadable), VAD_RC_OUTPUT_OPEN,
// VAD_RC_OUTPUT_WRITE or VAD_RC_DISK_FULL.
int32_t copy_db_file(const std::string& from, const std::string& to, const Trace& tr);

// Writes a new `to` of `size` bytes beside it ("<to>.copying",
// owner-only) with `fill`, then renames it into place after an fsync: 0,
// VAD_RC_OUTPUT_OPEN, VAD_RC_DISK_FULL (also when the store bounds refuse
// `size`), VAD_RC_OUTPUT_WRITE or what `fill` answers; a failure leaves the
// old `to` and no partial file.
int32_t write_beside(const std::string& to, uint64_t size, const Trace& tr,
                     const std::function<int32_t(int out)>& fill);
// 0 when `add` more bytes may go into the file at `path` (now `now` bytes)
// under the store bounds of its directory, else VAD_RC_DISK_FULL.
int32_t keep_within(const std::string& path, uint64_t now, uint64_t add);
// Opens a file of the server: its last name resolves beneath its
// directory, so a link planted there that leads out is refused.
int open_kept(const std::string& path, int flags, mode_t mode = 0);
// The code of a failed write's errno: VAD_RC_DISK_FULL or VAD_RC_OUTPUT_WRITE.
int32_t write_code(int err);

// Size and local modification time of a file: false when it cannot be
// examined (errno set).
bool file_stats(const std::string& path, int64_t* size, VADDateTime* changed);

}  // namespace appstor
