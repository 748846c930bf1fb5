// Element readers of the segment transfer requests and the opening of a
// plain file name inside a directory.
#pragma once
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tagsrv.h"
#include "vfsess.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace vfunc {

// One element of a request.
struct Elem {
  uint16_t type = 0, len = 0;
  const uint8_t* d = nullptr;
};

// The first element of `type`: false when there is none (or the stream
// is damaged before it).
inline bool find_elem(PIB* pib, HTLDS h, uint16_t type, Elem* e) {
  void* p = nullptr;
  if (TLDS_Find(pib, h, type, TLDS_FIRST, &e->type, &e->len, &p) != TLDS_OK) return false;
  e->d = static_cast<const uint8_t*>(p);
  return true;
}

// Walks the request's elements from the first until `f` answers false:
// false when the element stream is damaged.
template <typename F>
bool walk_elements(PIB* pib, HTLDS h, F f) {
  for (uint16_t mode = TLDS_FIRST;; mode = TLDS_NEXT) {
    void* p = nullptr;
    uint16_t type = 0, len = 0;
    const int rc = TLDS_Find(pib, h, 0, mode, &type, &len, &p);
    if (rc == TLDS_RC_END) return true;
    if (rc != TLDS_OK) return false;
    if (!f(Elem{type, len, static_cast<const uint8_t*>(p)})) return true;
  }
}

// A field of an element; zero when the element is too short for it.
template <typename T>
T get_at(const Elem& e, std::size_t at) {
  T v{};
  if (e.d != nullptr && e.len >= at + sizeof v) std::memcpy(&v, e.d + at, sizeof v);
  return v;
}

// The file name of IVD_FILEDEFN: its length word at 4, the name from 6, up
// to a NUL. A length beyond the element gives an empty name.
inline std::string file_name(const Elem& e) {
  const uint16_t n = get_at<uint16_t>(e, 4);
  if (e.len < 6 || n > e.len - 6) return {};
  std::string name(reinterpret_cast<const char*>(e.d) + 6, n);
  if (const auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  return name;
}

// Opens a plain name in the directory without following a link; an
// invalid descriptor for any other name.
inline vsbase::UniqueFd open_plain(int dir, const std::string& name, int flags) {
  if (dir < 0 || !plain_name(name)) return vsbase::UniqueFd{};
  return vsbase::UniqueFd(
      vsbase::os::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

}  // namespace vfunc
