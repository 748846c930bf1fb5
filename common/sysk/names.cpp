// Kernel object names ("CS/" + name + instance), the namespace of the
// installation and the operating-system names of the objects.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

bool plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::uint64_t fnv1a(const std::string& s, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// 32 hexadecimal digits of a 128-bit hash.
std::string hash_hex(const std::string& s) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx",
                static_cast<unsigned long long>(fnv1a(s, 0xcbf29ce484222325ull)),
                static_cast<unsigned long long>(fnv1a(s, 0x84222325cbf29ce4ull ^ s.size())));
  return buf;
}

constexpr std::size_t kMaxNamespace = 48;

std::string make_namespace() {
  const char* env = std::getenv("VS_NAMESPACE");
  if (env != nullptr && *env != '\0') {
    std::string ns(env);
    bool ok = ns.size() <= kMaxNamespace;
    for (unsigned char c : ns) ok = ok && plain(c);
    if (ok) return ns;
    return "h" + hash_hex(ns).substr(0, 24);
  }
  // The directory of the running program.
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = "/";
  if (n > 0) {
    exe[n] = '\0';
    dir.assign(exe, static_cast<std::size_t>(n));
    std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos) dir.resize(slash == 0 ? 1 : slash);
  }
  return "d" + hash_hex(dir).substr(0, 24);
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

const std::string& name_space() {
  static const std::string ns = make_namespace();
  return ns;
}

std::string os_name(const char* kernel_name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string prefix = "vs." + name_space() + ".";
  std::string enc;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(kernel_name); *p; ++p) {
    if (plain(*p)) {
      enc += static_cast<char>(*p);
    } else {
      enc += '%';
      enc += hex[*p >> 4];
      enc += hex[*p & 15];
    }
  }
  if (prefix.size() + enc.size() > 250) enc = "#" + hash_hex(kernel_name);
  return prefix + enc;
}

const char* shm_dir() noexcept { return "/dev/shm"; }

}  // namespace sysk
