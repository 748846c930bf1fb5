// The host access server's reply data as the client reads it: a result, a
// handle, a place found, screen characters that fit the caller's buffer
// and end there, the status line. Input: the reply data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "hlreply.h"

namespace {

fuzzseeds::Bytes reply(std::int16_t result, std::size_t length, const std::string& tail = {}) {
  fuzzseeds::Bytes b(length, 0);
  b[0] = 1;
  b[4] = static_cast<std::uint8_t>(result);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(reply(0, HL_LEN_OPEN));
    add(reply(16, HL_LEN_HANDLE));
    fuzzseeds::Bytes data = reply(0, 12, "ACCOUNT 4711");
    data[10] = 12;
    add(data);
    data[10] = 0xFF;  // a count past the data
    add(data);
    add(reply(0, HL_LEN_GETOIA));
    add(fuzzseeds::Bytes{1, 0, 0});  // shorter than a result
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const hostio::Bytes r(data, data + size);
  std::int32_t handle = -1;
  const std::int16_t open = hostio::read_open(r, &handle);
  if (open != 0 && handle != 0) std::abort();
  std::uint16_t row = 0, column = 0;
  hostio::read_search(r, &row, &column);
  for (const std::uint16_t capacity : {std::uint16_t{1}, std::uint16_t{16}, std::uint16_t{4000}}) {
    std::string buffer(capacity, 'x');
    std::uint16_t length = 0;
    if (hostio::read_data(r, buffer.data(), capacity, &length) == 0) {
      if (length >= capacity || buffer[length] != '\0' || length + 12u > size) std::abort();
    }
  }
  char text[HOSTIO_OIA_TEXT];
  char indicators[HOSTIO_OIA_DATA];
  if (hostio::read_oia(r, text, indicators) == 0 &&
      (std::strlen(text) >= sizeof text || std::strlen(indicators) >= sizeof indicators))
    std::abort();
  return 0;
}
