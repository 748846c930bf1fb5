// Wrap log file layout helpers shared by the wrap-log code and its tests.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vsbase/path.h"
#include "wraplog.h"

namespace wraplog {

struct TypeInfo {
  int32_t type;
  int64_t block;     // rounding of the data area and size of the marker block
  int64_t min_size;  // smallest data area of a new file
  size_t min_len;    // message length limits
  size_t max_len;
};

inline TypeInfo type_info(int32_t type) {
  if (type == WRAP_TYPE_LONG)
    return {WRAP_TYPE_LONG, WRAP_LONG_BLOCK, WRAP_LONG_MIN, 1, WRAP_LONG_MSG_MAX};
  return {WRAP_TYPE_SHORT, WRAP_SHORT_BLOCK, WRAP_SHORT_MIN, 0, WRAP_SHORT_MSG_MAX};
}

inline int64_t round_up(uint32_t size, int64_t block) {
  return (int64_t{size} + block - 1) / block * block;
}

// The marker block that follows the newest message: asterisks, CR, LF.
inline std::string marker(const TypeInfo& ti) {
  std::string m(static_cast<size_t>(ti.block - 2), '*');
  m.append("\r\n");
  return m;
}

inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A log's file name as given ("\" or "/" separate; a drive prefix names
// the file system of the current directory).
inline std::string file_path(const char* name) {
  return vsbase::native_path(std::string_view(name, strnlen(name, sizeof(WRAPLOG_ENTRY::name))));
}

inline void clear_entry(WRAPLOG_ENTRY& e) {
  e.file_handle = -1;
  e.type = WRAP_TYPE_SHORT;
  e.pid = 0;
  e.write_offset = 0;
  e.file_length = 0;
  e.use_count = 0;
  std::memset(e.name, 0, sizeof e.name);
}

// Collects whole messages (each ending in LF) backwards, newest first,
// until `want` are found or the next one would pass `cap` bytes in all.
struct Scan {
  int want;
  int64_t cap;
  int64_t total = 0;
  bool full = false;

  bool done(const std::vector<std::string_view>& found) const {
    return full || static_cast<int>(found.size()) >= want;
  }

  // `buf` holds the file bytes [base, end). A message starts after a LF;
  // at `base` only when `base_starts` (the start of the data area).
  void collect(const char* buf, int64_t base, int64_t end, bool base_starts,
               std::vector<std::string_view>& found) {
    while (!done(found) && end > base) {
      const char* stop = buf + (end - 1 - base);
      if (*stop != '\n') return;  // not a message end: nothing more to trust
      const void* prev =
          stop == buf ? nullptr : memrchr(buf, '\n', static_cast<size_t>(stop - buf));
      int64_t start;
      if (prev != nullptr)
        start = base + (static_cast<const char*>(prev) - buf) + 1;
      else if (base_starts)
        start = base;
      else
        return;  // its start lies outside what was read
      const auto len = static_cast<size_t>(end - start);
      const char* text = buf + (start - base);
      if (std::memchr(text, '\0', len) != nullptr) return;  // never written
      if (total + static_cast<int64_t>(len) > cap) {
        full = true;
        return;
      }
      found.emplace_back(text, len);
      total += static_cast<int64_t>(len);
      end = start;
    }
  }
};

}  // namespace wraplog
