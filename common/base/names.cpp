#include "vsbase/names.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vsbase/forever.h"
#include "vsbase/path.h"

namespace vsbase {
namespace {

constexpr std::size_t kMaxNamespace = 48;

// `tag` and the first 24 digits of s's hash. Built by append: g++ 12 at -O3
// warns falsely (-Wrestrict) on a literal + std::string here.
std::string tagged_hash(char tag, std::string_view s) {
  const std::string h = hash128_hex(s);
  std::string out(1, tag);
  out.append(h, 0, 24);
  return out;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view s, std::uint64_t seed) noexcept {
  std::uint64_t h = seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string hash128_hex(std::string_view s) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(fnv1a64(s)),
                static_cast<unsigned long long>(fnv1a64(s, 0x84222325cbf29ce4ull ^ s.size())));
  return buf;
}

std::string namespace_for(const char* setting, std::string_view program_dir) {
  if (setting != nullptr && *setting != '\0') {
    std::string_view ns(setting);
    bool ok = ns.size() <= kMaxNamespace;
    for (unsigned char c : ns) ok = ok && plain_char(c);
    if (ok) return std::string(ns);
    return tagged_hash('h', ns);
  }
  return tagged_hash('d', program_dir);
}

const std::string& install_namespace() {
  static Forever<std::string> ns([] {
    const std::string& dir = program_dir();
    return namespace_for(std::getenv("VS_NAMESPACE"), dir.empty() ? std::string_view("/") : dir);
  }());
  return *ns;
}

}  // namespace vsbase
