// The voice sub-server's outside input of file play: a client's file name
// resolved inside the media directory. Whatever the name, the path stays
// below the directory: it starts with it and no component climbs out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../mediapath.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string path = dlgvoice::media_path(name, "/media");
  if (path.empty()) return 0;
  check(path.rfind("/media/", 0) == 0);
  const std::string_view rest = std::string_view(path).substr(7);
  check(!rest.empty() && rest[0] != '/');
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find('/', at);
    if (end == std::string_view::npos) end = rest.size();
    check(rest.substr(at, end - at) != "..");
    at = end + 1;
  }
  check(path.find('\0') == std::string::npos);
  return 0;
}
