// A recogniser's answer as the spoken dialogs judge it, and a grouping text
// as the digit collection reads it: every judgement is one the dialogs
// know, every label at most one character, at most 32 groups. Input: the
// result selector, the mode, the 20-byte reply, then the no-match word and
// the grouping text separated by a NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "vrdialog.h"

namespace {

constexpr int16_t kResults[] = {0, 2, 3, 17, -1, 14, 23};

std::string input(uint8_t result, uint8_t mode, const VA_RECORAW& reply, const std::string& nomatch,
                  const std::string& grouping) {
  std::string s{static_cast<char>(result), static_cast<char>(mode)};
  s.append(reinterpret_cast<const char*>(&reply), sizeof reply);
  return s + nomatch + '\0' + grouping;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    VA_RECORAW r{};
    r.info[0] = 50;
    r.info[1] = 20;
    std::memcpy(r.words, "17U", 3);
    r.scores[0] = 10;
    r.scores[1] = 40;
    r.scores[2] = 70;
    add(fuzzseeds::bytes(input(0, 0, r, "U", "3,3,4")));
    add(fuzzseeds::bytes(input(0, 1, r, "", "")));
    r.reject = 7;
    add(fuzzseeds::bytes(input(3, 0, r, "U", "12 20")));
    r.scores[0] = -32768;
    r.scores[1] = 32767;
    add(fuzzseeds::bytes(input(0, 0, r, "T", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1")));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + sizeof(VA_RECORAW)) return 0;
  const int16_t rc = kResults[data[0] % (sizeof kResults / sizeof kResults[0])];
  const int32_t mode = data[1] & 1;
  VA_RECORAW reply;
  std::memcpy(&reply, data + 2, sizeof reply);
  const std::string rest(reinterpret_cast<const char*>(data) + 2 + sizeof reply,
                         size - 2 - sizeof reply);
  const std::size_t nul = rest.find('\0');
  const std::string nomatch = rest.substr(0, std::min<std::size_t>(nul, VR_LABEL_LEN - 1));
  const std::string grouping = nul == std::string::npos ? "" : rest.substr(nul + 1);

  VR_RESULT r{};
  const int16_t j = vr_judge(rc, &reply, mode, nomatch.c_str(), &r);
  const bool known = (j >= 2 && j <= 8) || (j == 31 && mode == 1);
  if (!known) std::abort();
  for (const VR_CANDIDATE& c : r.cand)
    if (strnlen(c.label, sizeof c.label) > 1) std::abort();
  if (r.status < VR_ST_ACCEPTED || r.status > VR_ST_HUNG_UP) std::abort();

  int32_t sizes[VR_GROUPS + 1];
  sizes[VR_GROUPS] = -7;  // never written
  const int32_t n = vr_grouping(grouping.c_str(), sizes);
  if (n < 0 || n > VR_GROUPS || sizes[VR_GROUPS] != -7) std::abort();
  for (int32_t i = 0; i < n; ++i)
    if (sizes[i] < 0 || sizes[i] > 1000) std::abort();
  return 0;
}
