// Tokenised REXX programs (".tbt" files a translator writes) as the executor
// reads them into its 65536-byte buffer: a read either fails with nothing
// counted, or gives the comment line and at most the buffer less one byte.
// Input: the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "rxtok.h"
#include "rxtokwrite.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    for (int32_t mode = 0; mode <= 3; ++mode)
      add(rxtok::file(
          rxtok::split("say 'hi'\r\n" + std::string(700, 'x') + "\r\nexit 0\r\n", mode)));
    std::vector<rxtok::Record> bad = rxtok::split(std::string(900, 'y'), 1);
    bad[0].length = 600;
    add(rxtok::file(bad));
    add(rxtok::file(rxtok::split(std::string(66000, 'z'), 2)));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<char> buffer(65536);
  int32_t n = static_cast<int32_t>(buffer.size());
  const int32_t ok = rxtok_load_mem(data, size, buffer.data(), &n);
  if (ok == 0 && n != 0) std::abort();
  if (ok == 1 && (n < RXTOK_PROLOGUE_LEN || n >= static_cast<int32_t>(buffer.size()) ||
                  std::memcmp(buffer.data(), RXTOK_PROLOGUE, RXTOK_PROLOGUE_LEN) != 0))
    std::abort();
  return 0;
}
