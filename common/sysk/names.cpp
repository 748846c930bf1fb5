// Kernel object names ("CS/" + name + instance), the namespace of the
// installation and the operating-system names of the objects.
#include "vsbase/names.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"

namespace sysk {
namespace {

// Characters that validation refuses in an object name.
bool refused(unsigned char c) {
  static const unsigned char bad[] = {'<', '>', ':', ';', ',',  '"', '\'', '/', '\\',
                                      '|', '+', '=', '[', ']',  '(', ')',  '{', '}',
                                      '*', '-', ' ', '!', 0xA2, '#', '@',  '&'};
  for (unsigned char b : bad)
    if (b == c) return true;
  return false;
}

}  // namespace

CS_RC build_name(const char* op, const char* name, std::size_t maxlen, std::uint32_t instance,
                 char* out, std::size_t outsize) noexcept {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", instance);

  const bool val = validating();
  if (name == nullptr) {
    if (val) vlog(op, "Name must be supplied");
    return CS_RC_INVALID_PARAMETER;
  }
  const std::size_t len = strnlen(name, maxlen + 1);
  if (val) {
    bool failed = false;
    if (instance > CS_MAX_INSTANCE) failed = (vlog(op, "Invalid instance value"), true);
    if (len > maxlen) failed = (vlog(op, "Name too long"), true);
    if (len == 0) failed = (vlog(op, "Name must be supplied"), true);
    if (!writable(out, outsize))
      failed = (vlog(op, "Resulting name too large for buffer supplied"), true);
    bool badchar = false;
    for (std::size_t i = 0; i < len && i <= maxlen; ++i)
      badchar = badchar || refused(static_cast<unsigned char>(name[i]));
    if (badchar) failed = (vlog(op, "Name contains invalid character(s)"), true);
    if (failed) return CS_RC_INVALID_PARAMETER;
  }
  // Whatever the switch says, a name that cannot be built is refused.
  const std::size_t dlen = std::strlen(digits);
  if (len > maxlen || out == nullptr || 3 + len + dlen + 1 > outsize)
    return CS_RC_INVALID_PARAMETER;
  std::memcpy(out, "CS/", 3);
  std::memcpy(out + 3, name, len);
  std::memcpy(out + 3 + len, digits, dlen + 1);
  return CS_RC_OK;
}

const std::string& name_space() { return vsbase::install_namespace(); }

std::string os_name(const char* kernel_name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string prefix = "vs." + name_space() + ".";
  std::string enc;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(kernel_name); *p; ++p) {
    if (vsbase::plain_char(*p)) {
      enc += static_cast<char>(*p);
    } else {
      enc += '%';
      enc += hex[*p >> 4];
      enc += hex[*p & 15];
    }
  }
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a string
  // for an overlapping copy (a false -Wrestrict).
  if (prefix.size() + enc.size() > 250)
    enc = std::string(1, '#').append(vsbase::hash128_hex(kernel_name));
  return prefix + enc;
}

const char* shm_dir() noexcept { return "/dev/shm"; }

}  // namespace sysk
