// The ticket a client presents, and the block it is checked against: any
// bytes. The copy takes no more than the ticket's size, whatever its
// length word says, and the check reads only header words.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_seeds.h"
#include "streamblk.h"

namespace {

void seeds(const fuzzseeds::Add& add) {
  STREAM_TICKET t{STI_TICKET_LEN, 1, 1, 0, 0, STI_PARM_LEN, 100, 8000, 8, 1, 2048};
  std::vector<uint8_t> b(sizeof t + STI_HDR_WORDS * 4, 0);
  std::memcpy(b.data(), &t, sizeof t);
  add(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What the client passed: at most a ticket's bytes behind the pointer.
  std::vector<uint8_t> passed(STI_TICKET_LEN, 0);
  std::memcpy(passed.data(), data, size < passed.size() ? size : passed.size());
  std::vector<uint8_t> block(STI_HDR_WORDS * 4, 0);
  if (size > STI_TICKET_LEN) {
    const size_t rest = size - STI_TICKET_LEN;
    std::memcpy(block.data(), data + STI_TICKET_LEN, rest < block.size() ? rest : block.size());
  }
  for (const bool in : {false, true}) {
    STREAM_TICKET t;
    strblk::copy_ticket(&t, passed.data(), in ? STI_TICKET_LEN : STO_TICKET_LEN);
    if (!in && t.ulBlockLength != 0) __builtin_trap();
    strblk::ticket_matches(reinterpret_cast<const STREAM_HDR*>(block.data()), t, in);
  }
  return 0;
}
