// The state-table converter's outside input: the table's step records as a
// file holds them (any bytes), with the action definitions a lookup finds
// for some keys. A conversion either refuses with 490 and gives no text,
// or gives a whole program: header, steps and trailer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbifc.h"
#include "fuzz_seeds.h"
#include "stconv.h"
#include "sttab.h"
#include "vadproto.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Keys "/2x" are found (their name and labels from the key), "/9x" fail
// to read, others are in no database.
int16_t lookup(std::string_view key, appstor::ActionInfo& out) {
  const std::string k(key.data(), ::strnlen(key.data(), key.size()));
  if (k.size() == 3 && k[0] == '/' && k[1] == '9') return 230;
  if (k.size() != 3 || k[0] != '/' || k[1] != '2') return DBIFC_RC_NOT_FOUND;
  out.name = "Action_" + k.substr(1);
  for (auto& l : out.labels) l = "label */" + k;
  return 0;
}

STEP seed_step(int16_t number, const char* key, char type, const char* value, int16_t edge) {
  STEP s{};
  s.number = number;
  std::strncpy(s.key, key, ACT_KEY_LEN);
  s.parm[0].type = type;
  std::strncpy(s.parm[0].value, value, ST_VALUE_LEN - 1);
  s.parm[1].type = 'C';
  std::strncpy(s.parm[1].value, "it's", ST_VALUE_LEN - 1);
  s.edge[0] = edge;
  std::strncpy(s.comment, "step */", ST_COMMENT_LEN - 1);
  return s;
}

void seeds(const fuzzseeds::Add& add) {
  const std::vector<STEP> steps = {
      seed_step(10, "/20", 'V', "A", 20), seed_step(20, "/22", 'V', "COUNT", 40),
      seed_step(30, "/29", 'C', "x", -1), seed_step(40, "/90", 'C', "y", -2),
      seed_step(50, "/21", 'V', "B", 10), seed_step(60, "/25", 'V', "a;b", 10),
  };
  for (std::size_t n = 1; n <= steps.size(); ++n) {
    const auto* p = reinterpret_cast<const uint8_t*>(steps.data());
    add(fuzzseeds::Bytes(p, p + n * sizeof(STEP)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text keeps its room from one input to the next: a new one grew
  // anew each time, and that was most of a short input's cost.
  static std::string out;
  // An input shorter than a step is the start of one, the rest zero: the
  // fuzzer's first inputs from an empty corpus are a few bytes long.
  static std::string one;
  std::string_view steps(reinterpret_cast<const char*>(data), size);
  if (size > 0 && size < ST_STEP_SIZE) {
    one.assign(steps);
    one.resize(ST_STEP_SIZE, '\0');
    steps = one;
  }
  const int32_t rc = appstor::convert_steps(steps, "fz", "Sun Dec 13 19:47:12 2026", lookup, out);
  check(rc == 0 || rc == VAD_RC_MALFORMED);
  if (rc != 0) {
    check(out.empty());
    return 0;
  }
  check(out.rfind("        Return RXRUN_SYSERR\n") == out.size() - 28);
  check(out.find("Application Name:   FZ ") != std::string::npos);
  return 0;
}
