// GS records and byte streams for the harnesses of GS readers: a record
// built from its parts, and a stream that a stand-in transport hands out
// in pieces of changing size through its receive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_seeds.h"
#include "gsrec.h"
#include "iptrans.h"

namespace fuzzgs {

// A record for `server` (blank-padded) with its header and data.
inline fuzzseeds::Bytes record(const char* server, int16_t function, const fuzzseeds::Bytes& data,
                               uint16_t max_reply) {
  GS_HDR h{};
  std::memset(h.achServer, ' ', GS_NAME_LEN);
  std::memcpy(h.achServer, server, std::min<size_t>(std::strlen(server), GS_NAME_LEN));
  h.sFunc = function;
  h.usDataLen = static_cast<uint16_t>(data.size());
  h.usMaxReply = max_reply;
  fuzzseeds::Bytes r(GS_HDR_SIZE);
  std::memcpy(r.data(), &h, GS_HDR_SIZE);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// The input's bytes, handed out 1 to 97 at a time as a seed decides.
struct Pieces {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  uint32_t rng = 1;
  uint32_t next() {
    rng = rng * 1103515245u + 12345u;
    return rng >> 16;
  }
  bool done() const { return at >= size; }
  // Copies the next piece of at most `room` bytes into `into`: its length.
  size_t take(void* into, size_t room) {
    size_t n = std::min(room, size - at);
    n = std::min<size_t>(n, 1 + next() % 97);
    std::memcpy(into, data + at, n);
    at += n;
    return n;
  }
  // A transport's receive served from the pieces; closed once they end.
  int32_t receive(IPT_BLOCK* b) {
    if (done()) return b->result = IPT_RC_CLOSED;
    b->value = static_cast<int32_t>(take(b->buffer, static_cast<size_t>(b->length)));
    return b->result = IPT_RC_OK;
  }
};

}  // namespace fuzzgs
