// Helpers of the wrap-log, node-manager-log and session-log tests: an
// independent reader of the wrap log file and a small message catalogue
// writer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child.h"
#include "testenv.h"
#include "vsbase/fd.h"
#include "wraplog.h"

namespace wltest {

using vstest::read_file;
using vstest::write_file;

// The whole file, read at once into `buf`, which only grows (empty when
// it cannot be read): the tests read a log after every message.
inline std::string_view read_log(const std::string& path, std::vector<char>& buf) {
  const vsbase::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return {};
  const auto size = static_cast<size_t>(st.st_size);
  if (buf.size() < size) buf.resize(size);
  const ssize_t got = vsbase::read_full(fd.get(), buf.data(), size);
  return {buf.data(), got > 0 ? static_cast<size_t>(got) : 0};
}

inline uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// The file read as the format describes it, without the library.
struct WrapFile {
  bool ok = false;
  std::string why;
  size_t data = 0;                    // S
  size_t offset = 0;                  // write offset
  std::vector<std::string> messages;  // oldest first, without "\r\n"
};

// `buf` holds the file's bytes: a caller that reads the log again and
// again keeps one.
inline WrapFile parse_wrap_file(const std::string& path, int type, std::vector<char>& buf) {
  WrapFile f;
  const std::string_view s = read_log(path, buf);
  const size_t mark = type == WRAP_TYPE_LONG ? WRAP_LONG_BLOCK : WRAP_SHORT_BLOCK;
  if (s.size() < 8 + mark) {
    f.why = "short file";
    return f;
  }
  f.data = s.size() - 8;
  f.offset = le32(s, f.data);
  if (le32(s, f.data + 4) != s.size()) {
    f.why = "stored length";
    return f;
  }
  if (f.offset + mark > f.data) {
    f.why = "write offset";
    return f;
  }
  const std::string marker = std::string(mark - 2, '*') + "\r\n";
  if (s.substr(f.offset, mark) != marker) {
    f.why = "no marker at the write offset";
    return f;
  }
  auto split = [&](size_t from, size_t to, std::vector<std::string>& out) {
    while (from < to) {
      const size_t lf = s.find('\n', from);
      if (lf == std::string_view::npos || lf >= to) return false;
      if (lf == from || s[lf - 1] != '\r') return false;
      out.emplace_back(s.substr(from, lf - 1 - from));
      from = lf + 1;
    }
    return true;
  };
  // Older messages behind the marker: a torn remnant, whole messages, a
  // blank tail (or nothing written yet).
  std::vector<std::string> older;
  size_t at = f.offset + mark;
  if (at < f.data && s[at] != '\0') {
    size_t end = f.data;
    while (end > at && s[end - 1] == ' ') --end;
    const size_t first_lf = s.find('\n', at);
    if (end > at && first_lf != std::string_view::npos && first_lf < end) {
      if (!split(first_lf + 1, end, older)) {
        f.why = "torn message behind the marker";
        return f;
      }
    }
  }
  std::vector<std::string> newer;
  if (!split(0, f.offset, newer)) {
    f.why = "torn message before the marker";
    return f;
  }
  f.messages = std::move(older);
  f.messages.insert(f.messages.end(), std::make_move_iterator(newer.begin()),
                    std::make_move_iterator(newer.end()));
  f.ok = true;
  return f;
}

inline WrapFile parse_wrap_file(const std::string& path, int type) {
  std::vector<char> buf;
  return parse_wrap_file(path, type, buf);
}

// Splits the answer of GetWrapSessTop into messages without "\r\n";
// false when a message does not end in "\r\n".
inline bool split_top(const char* buf, int32_t len, std::vector<std::string>& out) {
  const std::string_view s(buf, static_cast<size_t>(len));
  size_t from = 0;
  while (from < s.size()) {
    const size_t lf = s.find("\r\n", from);
    if (lf == std::string_view::npos) return false;
    out.emplace_back(s.substr(from, lf - from));
    from = lf + 2;
  }
  return true;
}

// A message catalogue with the messages every catalogue holds plus
// `extra` (number -> {insert type, text}).
inline void write_catalogue(const std::string& path,
                            const std::map<int, std::pair<char, std::string>>& extra) {
  std::map<int, std::pair<char, std::string>> msgs = extra;
  const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                        "Thursday", "Friday", "Saturday"};
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  for (int i = 0; i < 7; ++i) msgs[2126 + i] = {'0', days[i]};
  for (int i = 0; i < 12; ++i) msgs[2133 + i] = {'0', months[i]};
  msgs[2123] = {'7', "Message number %ld is out of range"};
  msgs[2248] = {'7', "Message %ld is missing"};
  msgs[5999] = {'0', "End of catalogue"};
  std::string out(4 + 4 * 6000, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  put32(0, 6001);
  for (const auto& [n, m] : msgs) {
    put32(4 + 4 * static_cast<size_t>(n), static_cast<uint32_t>(out.size()));
    out.push_back(m.first);
    out.push_back(' ');
    out += m.second;
    out.push_back('\0');
  }
  write_file(path, out);
}

// True when `s` starts with the shape `pattern`: '9' stands for any digit,
// every other character for itself.
inline bool has_shape(const std::string& s, const std::string& pattern) {
  if (s.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '9' ? (s[i] < '0' || s[i] > '9') : s[i] != pattern[i]) return false;
  }
  return true;
}

inline bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

inline std::string child() { return vstest::bin("wraplog_child"); }

}  // namespace wltest
