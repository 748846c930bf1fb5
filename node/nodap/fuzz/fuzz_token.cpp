// The node's side of the request token: the verifier and the replay guard
// over any record that may arrive. Input: the node's clock (8 bytes), then
// the record (its header's data length is honoured up to what arrived).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_seeds.h"
#include "gsrec.h"
#include "nodetoken.h"

namespace {

const char kPassword[8] = {'w', 'p', 'a', 's', 's', '0', '1', ' '};
constexpr uint32_t kTimeParam = 0x01020304;

// A request of `len` data bytes with a token made at `stamp`.
fuzzseeds::Bytes signed_request(int16_t function, uint16_t len, uint8_t format, int64_t stamp) {
  std::vector<uint8_t> rec(GS_HDR_SIZE + NODETOKEN_SIZE + len, 'd');
  GS_HDR hdr{};
  std::memcpy(hdr.achServer, "NODE1   ", 8);
  hdr.sFunc = function;
  hdr.usDataLen = static_cast<uint16_t>(NODETOKEN_SIZE + len);
  hdr.bFormat = format;
  hdr.usMaxReply = 0x3FF0;
  std::memcpy(rec.data(), &hdr, sizeof hdr);
  nodetoken_build(kTimeParam, 0x5A, kPassword, stamp, rec.data());
  fuzzseeds::Bytes out(8);
  std::memcpy(out.data(), &stamp, 8);
  out.insert(out.end(), rec.begin(), rec.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    const int64_t t = 1700000000000000;
    add(signed_request(-4310, 0, 0, t));
    add(signed_request(-4302, 283, 0, t + 1));
    add(signed_request(-311, 274, 1, t - 5000000));
    add(signed_request(-1042, 200, 0, t + (int64_t{1} << 32)));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 + GS_HDR_SIZE) return 0;
  int64_t now = 0;
  std::memcpy(&now, data, 8);
  data += 8;
  size -= 8;
  GS_HDR hdr;
  std::memcpy(&hdr, data, sizeof hdr);
  // What arrived: the header and as many data bytes as it names, no more.
  const size_t avail = size - GS_HDR_SIZE < hdr.usDataLen ? size - GS_HDR_SIZE : hdr.usDataLen;
  hdr.usDataLen = static_cast<uint16_t>(avail);
  std::vector<uint8_t> rec(data, data + GS_HDR_SIZE + avail);
  std::memcpy(rec.data(), &hdr, sizeof hdr);

  static NODETOKEN_GUARD* guard = nodetoken_guard_create(4096);
  const int32_t rc = nodetoken_verify(kTimeParam, kPassword, rec.data(), now);
  if (rc == NODETOKEN_OK) {
    // The MAC covers every header byte: any change is refused.
    for (size_t i = 0; i < GS_HDR_SIZE; ++i) {
      if (i == GS_OFF_DATALEN || i == GS_OFF_DATALEN + 1) continue;  // frames the data
      rec[i] ^= 0x20;
      if (nodetoken_verify(kTimeParam, kPassword, rec.data(), now) == NODETOKEN_OK)
        __builtin_trap();
      rec[i] ^= 0x20;
    }
    const int32_t first = nodetoken_guard_check(guard, rec.data(), now);
    const int32_t again = nodetoken_guard_check(guard, rec.data(), now);
    if (first == NODETOKEN_OK && again != NODETOKEN_SEEN) __builtin_trap();
  } else {
    nodetoken_guard_check(guard, rec.data(), now);
  }
  return 0;
}
