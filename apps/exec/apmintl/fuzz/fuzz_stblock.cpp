// State-table blocks as the loader converts them into steps: input is a
// flag byte (bit 0: old 140-byte steps), then blocks, each a 2-byte length
// and that many bytes. A block that is not a whole number of steps or that
// takes the table past 1000 steps is refused; every step taken has its
// texts ended within their widths and nothing is read past a block.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_seeds.h"
#include "sttab.h"

namespace {

using fuzzseeds::Bytes;

void add_block(Bytes& b, const void* data, std::size_t length) {
  b.push_back(static_cast<uint8_t>(length & 0xff));
  b.push_back(static_cast<uint8_t>(length >> 8));
  const auto* p = static_cast<const uint8_t*>(data);
  b.insert(b.end(), p, p + length);
}

Bytes seed(bool old_format, int steps, std::size_t extra) {
  Bytes b{static_cast<uint8_t>(old_format ? 1 : 0)};
  std::vector<STEP> all(static_cast<std::size_t>(steps));
  for (int i = 0; i < steps; ++i) {
    all[i].number = static_cast<int16_t>(i + 1);
    std::memcpy(all[i].key, "/01", 3);
    all[i].parm[0].type = 'C';
    std::memset(all[i].parm[0].value, 'v', sizeof all[i].parm[0].value);
  }
  const std::size_t size = old_format ? ST_OLD_STEP_SIZE : ST_STEP_SIZE;
  add_block(b, all.data(), std::min(all.size() * size + extra, all.size() * sizeof(STEP)));
  return b;
}

bool ended(const char* text, std::size_t width) { return strnlen(text, width) < width; }

void check(const STHEADER& h, int32_t count) {
  if (count > ST_MAX_STEPS) __builtin_trap();
  for (int32_t i = 0; i < count; ++i) {
    const STEP* s = h.step[i];
    if (s == nullptr || !ended(s->comment, sizeof s->comment)) __builtin_trap();
    for (const STPARM& p : s->parm)
      if (!ended(p.value, sizeof p.value)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(seed(false, 30, 0));
    add(seed(false, 2, 1));
    add(seed(true, 3, 0));
    add(seed(true, 1, 7));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t old_format = data[0] & 1;
  const int32_t step_size = old_format != 0 ? ST_OLD_STEP_SIZE : ST_STEP_SIZE;
  auto h = static_cast<STHEADER*>(std::calloc(1, sizeof(STHEADER)));
  int32_t count = 0;
  for (std::size_t at = 1; at + 2 <= size;) {
    const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    // The block in a buffer of its own length, so a read past it is seen.
    std::vector<uint8_t> block(data + at + 2, data + at + 2 + length);
    int32_t last = 0;
    const int32_t rc = apm_append_block(h, &count, block.data(), static_cast<int32_t>(length),
                                        old_format, nullptr, &last);
    const bool whole = length % static_cast<std::size_t>(step_size) == 0 &&
                       length <= static_cast<std::size_t>(ST_BLOCK_SIZE);
    if (rc == 0 && !whole) __builtin_trap();
    check(*h, count);
    at += 2 + length;
    if (rc != 0 || last != 0) break;
  }
  apm_free_table(h);
  return 0;
}
