// libFuzzer harness of the EHLLAPI service process's outside input: its
// argument text, and a request block of any function, length, return code
// and data served through a provider that takes the length as the size of
// the data it may read and write (as a real provider does).
// Input: the block's function, length and return code (12 bytes), then
// the data; the same bytes up to the first NUL are the argument text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "request.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void provider(std::int32_t* func, char* data, std::int32_t* len, std::int32_t* rc) {
  check(*len >= 0 && *len <= EHL_DATA_LEN);
  // Reads and rewrites all it was given.
  for (std::int32_t i = 0; i < *len; ++i) data[i] = static_cast<char>(data[i] ^ 0x5A);
  *rc = *func == EHL_CONNECT ? 0 : 4;
}

void seeds(const fuzzseeds::Add& add) {
  auto block = [](std::int32_t func, std::int32_t len, const std::string& data) {
    fuzzseeds::Bytes b(12);
    std::memcpy(b.data(), &func, 4);
    std::memcpy(b.data() + 4, &len, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  add(block(EHL_CONNECT, 1, "A"));
  add(block(EHL_COPY_PS, 1920, std::string(1920, ' ')));
  add(block(EHL_SENDKEY, -1, "@E"));
  add(block(EHL_SENDKEY, 5000, "x"));
  add(fuzzseeds::text("4294967295"));
  add(fuzzseeds::text("4294967296"));
  add(fuzzseeds::text("12abc"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 12 + EHL_DATA_LEN) return 0;
  const std::string arg(reinterpret_cast<const char*>(data),
                        strnlen(reinterpret_cast<const char*>(data), size));
  std::uint32_t session = 0;
  if (emuhooks::session_arg(arg.c_str(), &session))
    check(std::to_string(session) == arg.substr(arg.find_first_not_of('0') == std::string::npos
                                                    ? arg.size() - 1
                                                    : arg.find_first_not_of('0')));
  if (size < 12) return 0;
  auto* b = static_cast<EHL_BLOCK*>(std::calloc(1, EHL_BLOCK_SIZE));
  std::int32_t func = 0, len = 0, rc = 0;
  std::memcpy(&func, data, 4);
  std::memcpy(&len, data + 4, 4);
  std::memcpy(&rc, data + 8, 4);
  b->func = func;
  b->len = len;
  b->rc = rc;
  std::memcpy(b->data, data + 12, size - 12);
  emuhooks::serve_request(b, provider);
  if (len < 0 || len > EHL_DATA_LEN) check(b->rc == 2);
  emuhooks::serve_request(b, nullptr);
  check(b->rc == 1 || b->rc == 2);
  std::free(b);
  return 0;
}
