// The stand-in's reader of statistics requests. Input: the record as the
// node hands it over. Checks: a record read gives a line of exactly its
// data length, without line ends; a refused one is one of the codes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "vsstat.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

fuzzseeds::Bytes record(const std::string& text, size_t size) {
  fuzzseeds::Bytes r(size, ' ');
  vsstat_header(r.data(), static_cast<uint16_t>(text.size()));
  std::memcpy(r.data() + GS_HDR_SIZE, text.data(), std::min(text.size(), size - GS_HDR_SIZE));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(record("\xC3\xD3\xC9\xC5\xD5\xE3", 64));
    add(record(std::string(40, '\xC1'), GS_HDR_SIZE + 40));
    add(record("abc", GS_HDR_SIZE + 2));
    add(record("", GS_HDR_SIZE));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> line(VSSTAT_TEXT_MAX + 1, 'x');
  const int32_t rc = vsstat_read(data, size, line.data());
  if (rc != 0) {
    check(rc == VSSTAT_RC_SHORT || rc == VSSTAT_RC_LENGTH || rc == VSSTAT_RC_FUNCTION);
    return 0;
  }
  const size_t length = static_cast<size_t>(data[GS_OFF_DATALEN] | data[GS_OFF_DATALEN + 1] << 8);
  check(GS_HDR_SIZE + length <= size);
  check(std::strlen(line.data()) == length);
  check(std::memchr(line.data(), '\n', length) == nullptr);
  return 0;
}
