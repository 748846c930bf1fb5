// Manage with request records an operator's client crafts, on a monitor of
// 300 sessions that never start: whatever the first index, item and marks,
// it reads nothing past the selection map or the sessions (the sanitizers
// watch). Input: one byte choosing the
// function, then the request record from its operator field on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "locsrv.h"
#include "nmresp.h"
#include "pathent.h"

extern "C" {
int32_t init(int32_t, uint8_t*, const char*, PATH_ENTRY*);
int32_t Manage(MANAGE_REQ*, void*, uint8_t*, PATH_ENTRY*);
}

namespace {

const int32_t kFunctions[] = {-4303, -4305, -4306, -4307, -4333, -4334, -4335, -4300};

fuzzseeds::Bytes seed(uint8_t function, int32_t first, int32_t item, int marks) {
  MANAGE_REQ r{};
  std::memcpy(r.oper, "FUZZ", 4);
  r.first = first;
  r.item = item;
  for (int i = 0; i < marks && i < MR_SELECT_LEN; ++i) r.select[i] = 1;
  fuzzseeds::Bytes b{function};
  const auto* p = reinterpret_cast<const uint8_t*>(&r) + MR_OFF_OPER;
  b.insert(b.end(), p, p + MR_SIZE - MR_OFF_OPER);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(seed(1, 0, 7, 256));    // first index 0, every mark
    add(seed(4, 290, 0, 256));  // marks beyond the last session
    add(seed(0, 41, 0, 0));
    add(seed(2, 1, 3, 5));
    add(seed(1, 300, 1, 1));
    add(seed(3, 1, 0, 0));
  });
  ::setenv("SESMON_DELAY", "0", 1);
  std::string cfg = "TYPE=EXECUTOR_PROGRAM PATH=nosuch;\n";
  for (int i = 1; i <= 300; ++i) cfg += "TYPE=EXECUTOR_START NAME=S" + std::to_string(i) + ";\n";
  FILE* f = std::fopen("SESMON.CFG", "wb");
  if (f == nullptr) std::abort();
  std::fwrite(cfg.data(), 1, cfg.size(), f);
  std::fclose(f);
  static PATH_ENTRY entry{};
  std::memcpy(entry.name, "SESMON  ", 8);
  if (init(1, nullptr, nullptr, &entry) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MANAGE_REQ r{};
  r.function = kFunctions[data[0] % (sizeof kFunctions / sizeof kFunctions[0])];
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + MR_OFF_OPER, data + 1,
              std::min<size_t>(size - 1, MR_SIZE - MR_OFF_OPER));
  static PATH_ENTRY entry{};
  alignas(8) static uint8_t resp[NMR_AREA_SIZE * 2];
  std::memset(resp, 0, sizeof resp);
  Manage(&r, resp, nullptr, &entry);
  return 0;
}
