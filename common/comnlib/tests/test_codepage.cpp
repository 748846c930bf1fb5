// ASCII/EBCDIC translation (CHRMAPS and the built-in tables), the code-page
// queries and the hexadecimal dump line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "strutil.h"
#include "sysk.h"
#include "testenv.h"

namespace {

std::array<unsigned char, 256> all_bytes() {
  std::array<unsigned char, 256> a{};
  for (int i = 0; i < 256; ++i) a[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  return a;
}

TEST(Translate, ThroughChrmaps) {
  const unsigned char in[] = {'[', 'A', ']'};
  unsigned char out[3];
  EXPECT_EQ(Asc2Ebc(3, in, out, 37), 0);
  EXPECT_EQ(out[0], 0xBA);
  EXPECT_EQ(out[1], 0xC1);
  EXPECT_EQ(out[2], 0xBB);
  unsigned char back[3];
  EXPECT_EQ(Ebc2Asc(3, out, back, 37), 0);
  EXPECT_EQ(std::memcmp(back, in, 3), 0);
}

// Every byte survives PC -> EBCDIC -> PC, for the cached pair and for other
// pairs (temporary tables), and in place.
TEST(Translate, RoundTripsEveryByte) {
  for (uint32_t cp : {37u, 1047u, 285u, 37u}) {
    auto in = all_bytes();
    std::array<unsigned char, 256> mid{}, back{};
    ASSERT_EQ(Asc2Ebc(256, in.data(), mid.data(), cp), 0) << cp;
    ASSERT_EQ(Ebc2Asc(256, mid.data(), back.data(), cp), 0) << cp;
    EXPECT_EQ(back, in) << cp;
    EXPECT_EQ(Asc2Ebc(256, mid.data(), mid.data(), cp), 0);  // in place
  }
  EXPECT_EQ(Asc2Ebc(0, nullptr, nullptr, 37), 0);
}

TEST(Translate, BuiltInTables) {
  auto buf = all_bytes();
  asctoebd(buf.data(), 256);
  EXPECT_EQ(std::set<unsigned char>(buf.begin(), buf.end()).size(), 256u);
  ebdtoasc(buf.data(), 256);
  EXPECT_EQ(buf, all_bytes());
  unsigned char t[] = "[]^|A0 a";
  asctoebd(t, 8);
  const unsigned char want[] = {0xAD, 0xBD, 0x5F, 0x4F, 0xC1, 0xF0, 0x40, 0x81};
  EXPECT_EQ(std::memcmp(t, want, 8), 0);
}

TEST(Translate, UnknownEbcdicPageFallsBackToBuiltIn) {
  const unsigned char in[] = {'[', 'A', ']'};
  unsigned char out[3];
  EXPECT_NE(Asc2Ebc(3, in, out, 4242), 0);
  EXPECT_EQ(out[0], 0xAD);
  EXPECT_EQ(out[1], 0xC1);
  EXPECT_EQ(out[2], 0xBD);
}

TEST(Query, CodePages) {
  uint32_t a[20], b[20];
  int na = 0, nb = 0;
  EXPECT_EQ(QueryCP(20, a, &na, b, &nb), 0);
  EXPECT_EQ(na, 3);
  EXPECT_EQ(nb, 12);
  EXPECT_EQ(a[0], 437u);
  EXPECT_EQ(a[3], 0u);  // the rest zeroed
  EXPECT_NE(std::find(b, b + nb, 37u), b + nb);
  EXPECT_EQ(QueryCP(2, a, &na, b, &nb), 12);  // too small: the larger need
  EXPECT_EQ(nb, 12);

  uint32_t l[20];
  int n = 0;
  EXPECT_EQ(QueryCPAscXlate(850, 20, l, &n), 0);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(QueryCPAscXlate(850, 4, l, &n), 12);
  EXPECT_EQ(QueryCPAscXlate(4242, 20, l, &n), 0);
  EXPECT_EQ(n, 0);
  std::fill(l, l + 20, 7u);
  EXPECT_EQ(QueryCPAscXlate(0, 5, l, &n), 0);
  EXPECT_EQ(l[0], 0u);
  EXPECT_EQ(l[4], 0u);
  EXPECT_EQ(l[5], 7u);
}

TEST(HexDump, ShortAndFullLines) {
  const unsigned char d[] = {0xC1, 0xC2, 0x40, 0x31, 0x00};
  char line[HEX_DUMP_LINE];
  EXPECT_EQ(hex_dump(d, line, 0x1A2B, 5), 0);
  const std::string want = std::string("1A2B C1C24031 00") + std::string(25, ' ') + "*..@1." +
                           std::string(11, ' ') + "* *AB .." + std::string(11, ' ') + "*";
  EXPECT_EQ(std::string(line), want);
  EXPECT_EQ(want.size(), 78u);

  const char* text = "Hello, world! 0~";
  EXPECT_EQ(hex_dump(text, line, 0, 16), 0);
  EXPECT_EQ(std::strlen(line), 78u);
  EXPECT_EQ(std::string(line).substr(0, 42), "0000 48656C6C 6F2C2077 6F726C64 2120307E *");
  EXPECT_EQ(std::string(line).substr(41, 18), "*Hello, world! 0~*");
  EXPECT_EQ(hex_dump(text, line, 0x12345, 40), 0);  // at most 16 bytes
  EXPECT_EQ(std::strlen(line), 79u);
}

// A process that finds no CHRMAPS: a copy of this test program in a
// directory holding every module but CHRMAPS.
TEST(Fallback, MissingChrmaps) {
  if (std::getenv("C3_NO_CHRMAPS") != nullptr) {
    const unsigned char in[] = {'[', 'A', ']'};
    unsigned char out[3];
    EXPECT_EQ(Asc2Ebc(3, in, out, 37), -1);
    EXPECT_EQ(out[0], 0xAD);
    EXPECT_EQ(out[1], 0xC1);
    EXPECT_EQ(out[2], 0xBD);
    unsigned char back[3];
    EXPECT_EQ(Ebc2Asc(3, out, back, 37), -1);
    EXPECT_EQ(std::memcmp(back, in, 3), 0);
    uint32_t a[4], b[4];
    int na, nb;
    EXPECT_EQ(QueryCP(4, a, &na, b, &nb), -1);
    return;
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(vstest::work_dir()) / "nochrmaps";
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(vstest::bin_dir())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("lib", 0) == 0 && n.find(".so") != std::string::npos && n != "libchrmaps.so")
      fs::copy_file(e.path(), dir / n, fs::copy_options::overwrite_existing);
  }
  fs::copy_file(vstest::bin("test_comnlib"), dir / "test_comnlib",
                fs::copy_options::overwrite_existing);
  const vstest::Run r =
      vstest::run({(dir / "test_comnlib").string(), "--gtest_filter=Fallback.*"},
                  vstest::Options().dir(dir.string()).env({"C3_NO_CHRMAPS=1"}).merge_stderr());
  const std::string& log = r.out;
  EXPECT_EQ(r.exit.code, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

}  // namespace
