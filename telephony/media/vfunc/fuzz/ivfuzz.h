// What the voice function harnesses share: a local voice database with
// segment "A" stored, the instance's hooks, and a request written into a
// data stream handed to the instance's dispatcher.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz_seeds.h"
#include "phmsgs.h"
#include "requests.h"
#include "segstore.h"
#include "tsdefs.h"
#include "vfsess.h"

namespace ivfuzz {

using fuzzseeds::Bytes;

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline vfunc::SegDesc desc(const char* key, uint16_t type = 3) {
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.db, "VOICE.DB", 8);
  std::memcpy(d.key, key, std::strlen(key));
  d.type = type;
  d.encoding = 1;
  return d;
}

template <typename T>
Bytes raw(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// The store of the working directory ("data", the internal-error log to
// /dev/null) with voice segment "A" of `length` bytes and `props`.
void open_store(const unsigned char* props, int32_t length);

// Closes the request written into `h`, reads it back and hands it to the
// dispatcher; `after` runs while the request is still open. False when the
// request could not be closed.
template <typename After>
bool dispatch(HTLDS h, PIB* pib, vfunc::SessData& s, uint16_t code, After after) {
  uint16_t len = 0;
  void* buf = nullptr;
  if (TLDS_Close(nullptr, h, &len, &buf) != TLDS_OK || buf == nullptr) return false;
  HTLDS req = nullptr;
  if (TLDS_Open(nullptr, &req, len, buf, TLDS_READ) == TLDS_OK) {
    uint16_t t = 0, l = 0;
    void* p = nullptr;
    TLDS_Find(nullptr, req, 0, TLDS_FIRST, &t, &l, &p);
    vfunc::ivf_request(pib, s, req, MSG_ADDR(COMP_SESSIONS, 0), code);
    after();
    TLDS_Close(nullptr, req, nullptr, nullptr);
  }
  TLDS_Free(nullptr, buf);
  return true;
}

}  // namespace ivfuzz
