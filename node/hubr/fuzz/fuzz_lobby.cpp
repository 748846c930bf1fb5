// The lobby's reader of a connection's first record on any byte stream, in
// any pieces: every piece lands inside the record or the scratch area, a
// complete record is exactly the stream's first record (its header alone
// when it announces more than the largest data length, its data read and
// dropped), and nothing is taken past it.
// Input: largest data length seed (2 bytes), piece-size seed (1 byte), then
// the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_gs.h"
#include "fuzz_seeds.h"
#include "lobby.h"

namespace {

fuzzseeds::Bytes seed(uint16_t largest, const fuzzseeds::Bytes& stream) {
  fuzzseeds::Bytes out(3);
  std::memcpy(out.data(), &largest, 2);
  out[2] = 5;
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

fuzzseeds::Bytes request(uint16_t declared, size_t actual) {
  fuzzseeds::Bytes r = fuzzgs::record("ECHO", 1, fuzzseeds::Bytes(actual, 'd'), 1000);
  std::memcpy(r.data() + GS_OFF_DATALEN, &declared, 2);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(seed(1008, request(5, 5)));
    add(seed(1008, request(0, 0)));
    add(seed(1008, request(5000, 5000)));
    add(seed(100, request(100, 40)));
    add(seed(65519, request(65519, 65519)));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint16_t largest;
  std::memcpy(&largest, data, 2);
  fuzzgs::Pieces in;
  in.data = data + 3;
  in.size = size - 3;
  in.rng = data[2] + 1u;

  hubr::FirstRecord record(largest);
  std::vector<uint8_t> scratch(4096);
  size_t taken = 0;
  while (!record.complete() && !in.done()) {
    const std::span<uint8_t> room = record.room(scratch);
    if (room.empty()) std::abort();
    const uint8_t* begin = room.data();
    const bool in_record = begin >= record.bytes().data() &&
                           begin + room.size() <= record.bytes().data() + record.bytes().size();
    const bool in_scratch =
        begin >= scratch.data() && begin + room.size() <= scratch.data() + scratch.size();
    if (!in_record && !in_scratch) std::abort();
    const size_t n = in.take(room.data(), room.size());
    record.took(n);
    taken += n;
    if (n > 0 && !record.begun()) std::abort();
  }
  if (!record.complete()) return 0;
  if (!record.room(scratch).empty()) std::abort();
  const size_t announced = record.announced();
  if (taken != GS_HDR_SIZE + announced) std::abort();
  const std::vector<uint8_t>& bytes = record.bytes();
  if (record.too_large() != (announced > largest)) std::abort();
  const size_t kept = record.too_large() ? GS_HDR_SIZE : GS_HDR_SIZE + announced;
  if (bytes.size() != kept || std::memcmp(bytes.data(), data + 3, kept) != 0) std::abort();
  return 0;
}
