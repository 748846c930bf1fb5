// The path configuration reader's fuzz harness in the sanitizer build: its
// seeds, its kept regression inputs, and a fixed series of variants of them (bytes flipped,
// dropped, repeated, and statements spliced), each through the harness's checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fuzz_pathcfg.h"
#include "treepaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
int feed(const std::string& s) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
}  // namespace

TEST(PathConfigFuzz, SeedsAndVariantsRunClean) {
  const auto seeds = fuzz_pathcfg_seeds(vstest::source_path(VS_FIXTURES));
  ASSERT_GT(seeds.size(), 10u);
  for (const auto& s : seeds) EXPECT_EQ(feed(s), 0);
  // The inputs kept from findings.
  for (const auto& f : std::filesystem::directory_iterator(vstest::source_path(VS_REGRESS))) {
    std::ifstream in(f.path(), std::ios::binary);
    EXPECT_EQ(feed({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}), 0)
        << f.path();
  }
  std::mt19937 rng(20261214);
  const std::string alphabet = "TYPE=;\"*, \nQUANTITY=4094MAXIMUM=SERV_REQ_0123456789\r\t";
  for (int round = 0; round < 3000; ++round) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && s.size() > 1; ++e) {
      const size_t at = 1 + rng() % (s.size() - 1);
      switch (rng() % 5) {
        case 0:
          s[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          s.erase(at, 1 + rng() % 16);
          break;
        case 2:
          s.insert(at, s.substr(at, 1 + rng() % 64));
          break;
        case 3:
          s.insert(at, seeds[rng() % seeds.size()].substr(1, 200));
          break;
        default:
          s[at] = static_cast<char>(rng() % 256);
          break;
      }
    }
    ASSERT_EQ(feed(s), 0);
  }
}
