// libFuzzer harness of the REXX translator stand-in on any source file:
// a source with a NUL byte is refused and leaves the target as it was;
// any other is translated into records that the executor's reader restores
// to the prologue and exactly the source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binxfrm.h"
#include "fuzz_seeds.h"
#include "rxtok.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void seeds(const fuzzseeds::Add& add) {
  add(fuzzseeds::text("/* hello */\r\nsay 'hello'\r\nexit 0\r\n"));
  add(fuzzseeds::text(std::string(1001, 'x')));
  add(fuzzseeds::text(""));
  add(fuzzseeds::bytes(std::string("say 1\0x", 7)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 100000) return 0;
  fuzzseeds::write_input("fuzz.rex", data, size);
  fuzzseeds::write_input("fuzz.tbt", reinterpret_cast<const std::uint8_t*>("old"), 3);
  const int32_t rc = translate_file("fuzz.rex", "fuzz.tbt", 0, 0);
  const std::string source(reinterpret_cast<const char*>(data), size);
  std::vector<char> buffer(RXTOK_PROLOGUE_LEN + size + 2);
  int32_t length = static_cast<int32_t>(buffer.size());
  if (source.find('\0') != std::string::npos) {
    check(rc == BINXFRM_SYNTAX);
    check(rxtok_load_file("fuzz.tbt", buffer.data(), &length) == 0);
    return 0;
  }
  check(rc == BINXFRM_OK);
  check(rxtok_load_file("fuzz.tbt", buffer.data(), &length) == 1);
  check(static_cast<std::size_t>(length) == RXTOK_PROLOGUE_LEN + size);
  check(std::memcmp(buffer.data(), RXTOK_PROLOGUE, RXTOK_PROLOGUE_LEN) == 0);
  check(std::memcmp(buffer.data() + RXTOK_PROLOGUE_LEN, data, size) == 0);
  return 0;
}
