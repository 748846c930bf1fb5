// The installation namespace: every named object, socket and file of one
// installation carries it, so two installations on one machine never meet
// and every process of one installation finds the others' objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vsbase {

// The rule, for a setting and a program directory: a setting of letters,
// digits and "_", at most 48 characters, stands as it is; any other
// non-empty setting becomes "h" + 24 hexadecimal digits of its hash; no
// (or an empty) setting gives "d" + 24 hexadecimal digits of the hash of
// the program directory. The result has only [A-Za-z0-9_] characters.
std::string namespace_for(const char* setting, std::string_view program_dir);

// The namespace of this process: the rule applied to VS_NAMESPACE and the
// directory of the running program ("/" when it cannot be read), read on
// first use.
const std::string& install_namespace();

// 64-bit FNV-1a hash of s (not cryptographic).
std::uint64_t fnv1a64(std::string_view s, std::uint64_t seed = 0xcbf29ce484222325ull) noexcept;

// 32 hexadecimal digits of a 128-bit hash of s (two FNV-1a hashes).
std::string hash128_hex(std::string_view s);

// True for the characters a namespace and an encoded name keep as they
// are: ASCII letters, digits and "_".
constexpr bool plain_char(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace vsbase
