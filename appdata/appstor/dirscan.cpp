// Directory scans, file examination and the control-file line.
#include "dirscan.h"

#include <strings.h>

#include <array>

#include "sysk_file.h"
#include "vsbase/path.h"

namespace appstor {

CS_RC scan(const std::string& pattern, const std::function<bool(const char* name)>& each) {
  std::array<char, CS_MAX_FILENAME + 1> name{};
  CS_FINDHANDLE h = 0;
  CS_RC rc = cs_file_findfirst(pattern.c_str(), &h, name.data(), CS_MAX_FILENAME);
  while (rc == CS_RC_OK && each(name.data()))
    rc = cs_file_findnext(h, name.data(), CS_MAX_FILENAME);
  if (h != 0) cs_file_findclose(h);
  const bool ran_out = rc == CS_RC_OK || rc == CS_RC_NO_MORE_FILES || rc == CS_RC_PATH_NOT_FOUND ||
                       rc == CS_RC_ACCESS_DENIED;
  return ran_out ? CS_RC_OK : rc;
}

std::string path_in(const std::string& dir, const std::string& name) {
  return vsbase::native_path(dir + name);
}

std::string find_file(const std::string& dir, const std::string& name) {
  std::string found;
  scan(dir + name, [&](const char* n) {
    found = n;
    return false;
  });
  return found.empty() ? std::string() : path_in(dir, found);
}

bool hidden_or_directory(const std::string& path, const char* name) {
  if (name[0] == '.') return true;
  uint32_t flag = 0;
  if (cs_file_queryattr(path.c_str(), CS_ATTR_DIRECTORY, &flag) == CS_RC_OK && flag != 0)
    return true;
  flag = 0;
  return cs_file_queryattr(path.c_str(), CS_ATTR_HIDDEN, &flag) == CS_RC_OK && flag != 0;
}

std::string_view extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool parse_ctl_line(std::string_view line, CtlLine& out) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return false;
  const std::size_t name_end = std::min(line.find(' ', at), line.size());
  if (name_end - at > kCtlNameMax) return false;
  const std::size_t quote = line.find_first_not_of(' ', name_end);
  if (quote == name_end || quote == std::string_view::npos || line[quote] != '"') return false;
  const std::size_t close = line.find('"', quote + 1);
  if (close == std::string_view::npos || close - quote - 1 > kCtlValueMax) return false;
  out.name = line.substr(at, name_end - at);
  out.value = line.substr(quote + 1, close - quote - 1);
  return true;
}

std::string ctl_line(std::string_view name, std::string_view value) {
  std::string line(name.substr(0, kCtlNameMax));
  line.resize(kCtlNameMax, ' ');
  line += " \"";
  line += value;
  line += "\"\n";
  return line;
}

std::string_view line_at(std::string_view text, std::size_t at, std::size_t max) {
  const std::size_t nl = text.find('\n', at);
  const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
  return text.substr(at, std::min(end - at, max));
}

}  // namespace appstor
