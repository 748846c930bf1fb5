#include "mediapath.h"

#include "vsbase/path.h"

namespace dlgvoice {

namespace {
constexpr size_t kMaxName = 260;
}

std::string media_path(std::string_view name, std::string_view dir) {
  if (name.empty() || name.size() > kMaxName) return {};
  if (name.find('\0') != std::string_view::npos) return {};
  if (name[0] == '/' || name[0] == '\\') return {};
  if (name.size() >= 2 && name[1] == ':') return {};
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(at, end - at) == "..") return {};
    at = end + 1;
  }
  std::string base(dir.empty() ? std::string_view(".") : dir);
  if (base.back() != '/') base.push_back('/');
  return base + vsbase::native_path(name);
}

}  // namespace dlgvoice
