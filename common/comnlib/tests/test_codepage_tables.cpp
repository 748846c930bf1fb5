// CHRMAPS: the code-page tables built from the system's converter.
#include <gtest/gtest.h>

#include <set>

#include "chrmaps.h"

namespace {

TEST(Chrmaps, TablesArePermutationsThatRoundTrip) {
  uint32_t a[64], e[64];
  const int n = LoadCPMapping(64, a, e);
  ASSERT_GT(n, 0);
  ASSERT_LE(n, 64);
  for (int i = 0; i < n; ++i) {
    uint8_t a2e[256], e2a[256];
    ASSERT_EQ(LoadCPTable(a[i], e[i], a2e, e2a), CHRMAPS_OK) << a[i] << "/" << e[i];
    std::set<int> seen(a2e, a2e + 256);
    EXPECT_EQ(seen.size(), 256u);
    for (int b = 0; b < 256; ++b) ASSERT_EQ(e2a[a2e[b]], b) << a[i] << "/" << e[i];
  }
}

TEST(Chrmaps, KnownCharacters) {
  uint8_t a2e[256], e2a[256];
  ASSERT_EQ(LoadCPTable(437, 37, a2e, e2a), CHRMAPS_OK);
  EXPECT_EQ(a2e[static_cast<unsigned char>('A')], 0xC1);
  EXPECT_EQ(a2e[static_cast<unsigned char>('0')], 0xF0);
  EXPECT_EQ(a2e[static_cast<unsigned char>(' ')], 0x40);
  EXPECT_EQ(a2e[static_cast<unsigned char>('[')], 0xBA);  // code page 037
  EXPECT_EQ(a2e[0x81], 0xDC);                             // u umlaut
  ASSERT_EQ(LoadCPTable(850, 1047, a2e, e2a), CHRMAPS_OK);
  EXPECT_EQ(a2e[static_cast<unsigned char>('[')], 0xAD);
  uint8_t table[512];
  ASSERT_EQ(QueryCPTab(1252, 285, table), CHRMAPS_OK);
  EXPECT_EQ(table[static_cast<unsigned char>('a')], 0x81);
  EXPECT_EQ(table[256 + 0x81], 'a');
  EXPECT_EQ(LoadCPTable(437, 999, a2e, e2a), CHRMAPS_NO_PAIR);
  EXPECT_EQ(LoadCPTable(437, 37, nullptr, e2a), CHRMAPS_BAD_ARG);
  EXPECT_EQ(LoadCPMapping(0, nullptr, nullptr), 36);
}

}  // namespace
