// The stream block as the other party left it: a count of header words
// (the first byte), those words, then a run of the operations both sides
// make on it (choose and fill a block, read the next one and its entry,
// queue and take messages). Every index used stays within the rings and
// every copy within the block (ASan).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_seeds.h"
#include "streamblk.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void seeds(const fuzzseeds::Add& add) {
  std::vector<uint8_t> b(1 + STI_HDR_WORDS * 4 + 16, 0);
  b[0] = STI_HDR_WORDS;
  add(b);
  for (size_t i = 1; i <= STI_HDR_WORDS * 4; i += 4) b[i] = 0xFF;
  for (size_t i = 1 + STI_HDR_WORDS * 4; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>((i - 1) * 37);
  add(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One block and one buffer serve every input: new ones each time cost
  // more than the operations (fresh pages under the address checker).
  static std::vector<uint8_t> block(STI_BLOCK_SIZE);
  static std::vector<uint8_t> buf(8192);
  std::fill(block.begin(), block.end(), 0);
  std::fill(buf.begin(), buf.end(), 0x11);
  if (size == 0) return 0;
  // A short input reaches the operations at once (header words left zero).
  const size_t words = data[0] % (STI_HDR_WORDS + 1);
  const size_t hdr = std::min(size - 1, words * 4);
  std::memcpy(block.data(), data + 1, hdr);
  auto* h = reinterpret_cast<STREAM_HDR*>(block.data());
  int last = -1;
  for (size_t at = 1 + hdr; at < size; ++at) {
    const uint8_t op = data[at];
    const int32_t blen = 2048 << (op % 3);
    const int n = strblk::blocks_of(blen);
    switch ((op >> 2) % 5) {
      case 0: {
        const int d = strblk::choose_free(h, n);
        check(d >= -1 && d < n);
        if (d >= 0) {
          const int p = strblk::fill(h, STI_HDR_WORDS, n, d, blen, buf.data(),
                                     static_cast<int32_t>(op) * 97, op);
          check(p >= 0 && p < n);
        }
        break;
      }
      case 1: {
        const strblk::Next nx = strblk::next_read(h, n, last);
        check(nx.pos >= 0 && nx.pos < n);
        const strblk::Entry e = strblk::entry(h, n, nx.pos, blen);
        check(e.block >= -1 && e.block < n && e.length >= 0 && e.length <= blen);
        if (e.block >= 0)
          std::memcpy(buf.data(),
                      strblk::data_of(h, STI_HDR_WORDS) + static_cast<size_t>(e.block) * blen,
                      static_cast<size_t>(e.length));
        last = op & 1 ? nx.pos : -1;
        break;
      }
      case 2:
        // A hostile count above 32 is refused; the ring words stay in range.
        if (strblk::msg_put(h, op, op)) check(strblk::ld(h->lMsgCount) <= STREAM_MSGS);
        break;
      case 3: {
        int32_t num = 0, datum = 0;
        int left = 0;
        strblk::msg_take(h, &num, &datum, &left);
        check(left >= 0 && left < STREAM_MSGS);
        break;
      }
      default:
        // The other party writes a word.
        if (at + 1 < size)
          reinterpret_cast<int32_t*>(block.data())[op % STI_HDR_WORDS] = static_cast<int32_t>(
              static_cast<uint32_t>(data[at + 1]) * 0x01010101u - (op & 0x80 ? 0x7F000000u : 0u));
        break;
    }
  }
  return 0;
}
