// The user message log: lines of "usrlogms.er" + language letter, keyed by
// their first word, with the insert in place of the first "%s". The file's
// text is never a format.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apm.h"
#include "apm_log.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"

namespace {

constexpr std::size_t kLineMax = 255;  // characters of a file line read
constexpr std::size_t kPartMax = 128;  // of the text after the key, of the insert
constexpr std::size_t kUserLineMax = 158;

struct Found {
  std::string line;
  bool cut = false;  // the line had no new-line (over-long or last)
};

std::string_view first_word(std::string_view s) {
  const auto end = s.find_first_of(" \t\r\n");
  return s.substr(0, end == std::string_view::npos ? s.size() : end);
}

// The first non-comment line whose key is `key`; nullopt when none, and
// file_missing set when the file cannot be opened.
std::optional<Found> find_line(const std::string& file, const char* key, bool& file_missing) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(
      vsbase::open_stream(vsbase::existing_path(file).c_str(), "r"), &std::fclose);
  file_missing = !f;
  if (!f) return std::nullopt;
  char buf[kLineMax + 1];
  int32_t partial = 0;
  while (apm_read_line(f.get(), buf, sizeof buf, &partial) >= 0) {
    const std::string_view line(buf);
    if (line.empty() || line[0] == '*') continue;
    const std::string_view word = first_word(line);
    if (word.size() != std::strlen(key) || strncasecmp(word.data(), key, word.size()) != 0)
      continue;
    return Found{std::string(line), partial != 0};
  }
  return std::nullopt;
}

std::string cut(std::string_view s, std::size_t max, bool& was_cut) {
  if (s.size() > max) {
    was_cut = true;
    s = s.substr(0, max);
  }
  return std::string(s);
}

}  // namespace

extern "C" int32_t vmsulog_prod(const char* key, const char* insert) {
  if (key == nullptr) return 1;
  const std::string file = std::string("usrlogms.er") + vmsmgetvcb()->language;
  bool missing = false;
  std::optional<Found> found = find_line(file, key, missing);
  if (!found) {
    if (missing) vmsmlog("vms0005", file.c_str());
    vmsmlog("vms0271", key);
    return 1;
  }
  bool was_cut = found->cut;
  const std::size_t key_len = std::strlen(key);
  std::string_view rest(found->line);
  rest.remove_prefix(std::min(rest.size(), key_len + 1));
  std::string text = cut(rest, kPartMax, was_cut);
  if (const auto at = text.find("%s"); at != std::string::npos)
    text.replace(at, 2, cut(insert != nullptr ? insert : "", kPartMax, was_cut));
  const bool prefix = apm_prefix_on();
  if (prefix) text = found->line.substr(0, std::min(found->line.size(), key_len + 1)) + text;

  std::string line = apm_log_stamp() + " " + apm_log_location() + " " + text;
  const std::size_t limit = kUserLineMax + (prefix ? key_len + 1 : 0);
  if (line.size() > limit) {
    line.resize(limit);
    was_cut = true;
  }
  if (was_cut) vmsmlog("vms0295", key);
  apm_log_write(line + "\n");
  return 0;
}
