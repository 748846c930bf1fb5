// libFuzzer harness of RXrun, the function through which a REXX program
// calls an action: any argument list (count, texts of any bytes and
// lengths, absent texts) on a block whose table holds a few actions of
// different argument counts. RXrun answers 0 with the action's result as
// a number, or the interpreter's incorrect call (-1); an action is called
// only with as many texts as it takes, each terminated.
// Input: the argument count (first byte, 0 to 6), then per argument a
// length byte (255: an absent text) and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apm.h"
#include "fuzz_seeds.h"
#include "rexxapi.h"
#include "rxrun.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Action {
  int16_t required, optional;
};
constexpr Action kActions[] = {{0, 0}, {1, 1}, {1, 4}, {2, 3}};
bool g_again = false;

// Checks its texts; its result comes from the first text's length (an
// error, a hang-up or a repeat among them).
int16_t action(int16_t count, const char* types, char** args) {
  check(count >= 0 && count <= 4);
  for (int16_t i = 0; i < count; ++i) check(types[i] == 'C' && args[i] != nullptr);
  const auto r = static_cast<int16_t>((count > 0 ? std::strlen(args[0]) : 0) % 20);
  if (r == ACT_RC_AGAIN) {  // once, then done
    g_again = !g_again;
    return g_again ? ACT_RC_AGAIN : 0;
  }
  return r;
}

void seeds(const fuzzseeds::Add& add) {
  for (const std::string& s : {std::string("\x03\x01"
                                           "2\x01"
                                           "a\x03"
                                           "b c"),
                               std::string("\x01\x01"
                                           "0"),
                               std::string("\x02\x02"
                                           " 1\x0f"
                                           "fifteen chars!!"),
                               std::string("\x02\x03"
                                           "1x2\xff"),
                               std::string("\x05\x01"
                                           "2\x00\x00\x00\x00",
                                           7),
                               std::string("\x01\x03"
                                           "499")})
    add(fuzzseeds::text(s));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  VCB* b = vmsmgetvcb();
  b->language = 'e';
  ACTTABLE table{};
  std::vector<ACTREC> recs(std::size(kActions));
  for (std::size_t i = 0; i < recs.size(); ++i) {
    recs[i].required = kActions[i].required;
    recs[i].optional = kActions[i].optional;
    std::snprintf(recs[i].key, sizeof recs[i].key, "/%zu", i);
    table.slot[i] = &recs[i];
    table.entry[i] = action;
  }
  table.next_free = static_cast<int32_t>(recs.size());
  b->actions = &table;
  const uint32_t argc = data[0] % 7;
  std::vector<std::string> texts;
  texts.reserve(argc);  // the argument list points into them
  std::vector<RXSTRING> argv(argc);
  std::size_t at = 1;
  for (uint32_t i = 0; i < argc; ++i) {
    const std::size_t len = at < size ? data[at++] : 0;
    if (len == 255) {
      argv[i] = RXSTRING{0, nullptr};
      continue;
    }
    const std::size_t n = std::min(len, size - at);
    texts.emplace_back(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    argv[i].strlength = static_cast<ULONG>(n);
    argv[i].strptr = texts.back().data();
  }
  char out[256] = {};
  RXSTRING result{sizeof out, out};
  g_again = false;
  const int32_t rc = rxrun::RXrun("RXRUN", argc, argv.data(), "", &result);
  check(rc == 0 || rc == -1);
  if (rc == 0) {
    const std::string r(out, result.strlength);
    check(!r.empty() && r.find_first_not_of("-0123456789") == std::string::npos);
  }
  b->actions = nullptr;
  vmsvdpol(&b->globals);
  std::free(b);
  vcb = nullptr;
  return 0;
}
