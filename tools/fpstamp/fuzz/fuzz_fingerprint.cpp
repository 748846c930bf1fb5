// libFuzzer harness of the fingerprint reader: any bytes as a program
// file. Reading never fails but with its codes; stamping the same bytes and
// reading again gives the stamped text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fingerprint.h"
#include "fuzz_seeds.h"

namespace {

constexpr const char* kFile = "FUZZ.EXE";
constexpr const char* kText = "VSX0301B20261215";

bool write(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(kFile, "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool known(int rc) {
  switch (rc) {
    case FP_OK:
    case FP_ERR_NOMARK:
    case FP_ERR_RECORD:
    case FP_ERR_MARKERS:
    case FP_ERR_LENGTH:
    case FP_ERR_TIME:
    case FP_ERR_CHECK:
      return true;
    default:
      return false;
  }
}

void seeds(const fuzzseeds::Add& add) {
  std::string body(1300, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 5 ? i : 0);
  add(fuzzseeds::bytes(body));
  if (write(reinterpret_cast<const uint8_t*>(body.data()), body.size()) &&
      fp_stamp(kFile, kText) == 0) {
    std::FILE* f = std::fopen(kFile, "rb");
    std::string stamped(body.size() + FP_TRAILER_LEN, '\0');
    if (f != nullptr && std::fread(stamped.data(), 1, stamped.size(), f) == stamped.size()) {
      add(fuzzseeds::bytes(stamped));
    }
    if (f != nullptr) std::fclose(f);
  }
  add(fuzzseeds::bytes("short"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!write(data, size)) return 0;
  char text[FP_TEXT_LEN + 1] = {};
  if (!known(fp_read(kFile, nullptr, text))) std::abort();
  if (fp_stamp(kFile, kText) != 0) std::abort();
  if (fp_read(kFile, nullptr, text) != FP_OK || std::strcmp(text, kText) != 0) std::abort();
  return 0;
}
