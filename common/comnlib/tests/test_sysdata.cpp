// Scrambled line files and the system data file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gparm.h"
#include "scramble.h"
#include "test_msg_fixture.h"

using c1test::read_file;
using c1test::write_file;

namespace {

std::vector<std::string> read_lines(const std::string& path, int* last_rc = nullptr,
                                    int* err = nullptr) {
  std::vector<std::string> lines;
  FILE* f = slf_open(path.c_str(), "r");
  if (f == nullptr) return lines;
  char buf[SLF_LINE_BUF];
  int rc;
  while ((rc = slf_getline(f, buf)) > 0) {
    EXPECT_EQ(static_cast<size_t>(rc), std::strlen(buf));
    lines.emplace_back(buf);
  }
  if (last_rc != nullptr) *last_rc = rc;
  if (err != nullptr) *err = slf_error();
  slf_close(f);
  return lines;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  FILE* f = slf_open(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const auto& l : lines) ASSERT_EQ(slf_putline(f, l.c_str()), 0);
  ASSERT_EQ(slf_close(f), 0);
}

}  // namespace

TEST(ScrambledLines, TableIsAPermutationThatKeepsMarkersOutOfText) {
  std::set<int> seen;
  for (int b = 0; b < 256; ++b) {
    unsigned char c = static_cast<unsigned char>(b);
    slf_encode(&c, 1);
    seen.insert(c);
    if (b != 0 && b != '\n') {
      EXPECT_NE(c, SLF_END_FILE) << b;
      EXPECT_NE(c, SLF_END_LINE) << b;
    }
    slf_decode(&c, 1);
    EXPECT_EQ(c, b);
  }
  EXPECT_EQ(seen.size(), 256u);
  // The published CRC-16/ARC check value.
  EXPECT_EQ(slf_crc16(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xBB3D);
}

TEST(ScrambledLines, TwoLinesRoundTripInTheDocumentedLayout) {
  write_lines("two.slf", {"a[1]", "b[2]\nignored after the line feed"});
  const std::string raw = read_file("two.slf");
  ASSERT_EQ(raw.size(), 16u);
  EXPECT_EQ(raw[0], SLF_LEAD);
  EXPECT_EQ(raw[15], SLF_END_FILE);
  // Record 1: substituted bytes reversed, 0x06, CRC of the substituted
  // bytes in line order, low byte first.
  unsigned char sub[4];
  std::memcpy(sub, "a[1]", 4);
  slf_encode(sub, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(raw[1 + i]), sub[3 - i]);
  EXPECT_EQ(raw[5], SLF_END_LINE);
  const uint16_t crc = slf_crc16(sub, 4);
  EXPECT_EQ(static_cast<unsigned char>(raw[6]), crc & 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(raw[7]), crc >> 8);

  int rc = 99;
  EXPECT_EQ(read_lines("two.slf", &rc), (std::vector<std::string>{"a[1]\n", "b[2]\n"}));
  EXPECT_EQ(rc, 0);
}

TEST(ScrambledLines, EveryByteValueAndTheLongestLineSurvive) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != '\n') all += static_cast<char>(b);
  const std::string longest(SLF_MAX_LINE, 'x');
  write_lines("bytes.slf", {all, "", longest});
  EXPECT_EQ(read_lines("bytes.slf"), (std::vector<std::string>{all + "\n", "\n", longest + "\n"}));

  FILE* f = slf_open("long.slf", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(slf_putline(f, std::string(SLF_MAX_LINE + 1, 'y').c_str()), 1);
  EXPECT_EQ(slf_error(), SLF_ERR_WRITE);
  slf_close(f);
  EXPECT_TRUE(read_lines("long.slf").empty());
}

TEST(ScrambledLines, OpenFailuresSetTheErrorCode) {
  EXPECT_EQ(slf_open("x.slf", "a"), nullptr);
  EXPECT_EQ(slf_error(), SLF_ERR_MODE);
  EXPECT_EQ(slf_open("missing.slf", "r"), nullptr);
  EXPECT_EQ(slf_error(), SLF_ERR_OPEN);
  EXPECT_EQ(slf_open("no/such/dir/x.slf", "w"), nullptr);
  EXPECT_EQ(slf_error(), SLF_ERR_OPEN);
  write_file("lead2.slf", std::string("\x02\x05", 2));
  EXPECT_EQ(slf_open("lead2.slf", "r"), nullptr);
  EXPECT_EQ(slf_error(), SLF_ERR_LEAD);
  write_file("empty.slf", "");
  EXPECT_EQ(slf_open("empty.slf", "r"), nullptr);
  EXPECT_EQ(slf_error(), SLF_ERR_LEAD);
  // A good open starts again from "no failure".
  write_lines("good.slf", {"k[v]"});
  FILE* f = slf_open("good.slf", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(slf_error(), SLF_ERR_NONE);
  slf_close(f);
  // Configured names with backslashes and a drive prefix.
  f = slf_open("C:.\\good.slf", "r");
  ASSERT_NE(f, nullptr);
  slf_close(f);
}

TEST(ScrambledLines, DamagedAndCutFilesAreReported) {
  write_lines("d.slf", {"first[1]", "second[2]"});
  const std::string good = read_file("d.slf");
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
    int last_rc;
  };
  std::string flipped = good;
  flipped[2] ^= 0x01;  // inside record 1
  std::string no_end = good.substr(0, good.size() - 1);
  std::string cut = good.substr(0, good.size() - 4);      // inside record 2's CRC
  std::string cut_bytes = good.substr(0, 1 + 8 + 3 + 4);  // inside record 2's bytes
  std::string end_inside = cut_bytes + '\x05';
  const std::vector<Case> cases = {
      {"flipped byte", flipped, {}, -1},
      {"no end byte", no_end, {"first[1]\n", "second[2]\n"}, 0},
      {"cut in the CRC", cut, {"first[1]\n"}, -1},
      {"cut in the bytes", cut_bytes, {"first[1]\n"}, -1},
      {"end byte inside a record", end_inside, {"first[1]\n"}, -1},
  };
  for (const auto& c : cases) {
    write_file("case.slf", c.bytes);
    int rc = 99, err = 99;
    EXPECT_EQ(read_lines("case.slf", &rc, &err), c.lines) << c.what;
    EXPECT_EQ(rc, c.last_rc) << c.what;
    if (c.last_rc < 0) {
      EXPECT_EQ(err, SLF_ERR_CRC) << c.what;
    }
  }
}

TEST(ScrambledLines, ClosingAReaderNeverWritesWhileAWriterIsOpen) {
  write_lines("r.slf", {"x[1]"});
  const std::string before = read_file("r.slf");
  FILE* w = slf_open("w.slf", "w");
  ASSERT_NE(w, nullptr);
  FILE* r = slf_open("r.slf", "r");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(slf_putline(w, "y[2]"), 0);
  EXPECT_EQ(slf_close(r), 0);
  EXPECT_EQ(slf_close(w), 0);
  EXPECT_EQ(read_file("r.slf"), before);
  EXPECT_EQ(read_lines("w.slf"), std::vector<std::string>{"y[2]\n"});
  EXPECT_EQ(read_file("w.slf").back(), SLF_END_FILE);
}

TEST(ScrambleTool, WritesWhatTheLineRoutinesRead) {
  ASSERT_EQ(
      c1test::scramble({"MsgPrefix[XYZ]", ".* comment", "ProdName[Voice System]"}, "tool.slf"), 0);
  write_lines("lib.slf", {"MsgPrefix[XYZ]", ".* comment", "ProdName[Voice System]"});
  EXPECT_EQ(read_file("tool.slf"), read_file("lib.slf"));

  // CR LF text gives the same file.
  write_file("crlf.txt", "MsgPrefix[XYZ]\r\n.* comment\r\nProdName[Voice System]\r\n");
  ASSERT_EQ(vstest::run({vstest::bin("scramble"), "crlf.txt", "crlf.slf"}).exit.code, 0);
  EXPECT_EQ(read_file("crlf.slf"), read_file("lib.slf"));

  EXPECT_EQ(c1test::scramble({"ok", std::string(256, 'z')}, "bad.slf"), 1);
  EXPECT_NE(read_file("bad.slf.err").find(":2:"), std::string::npos);
  EXPECT_FALSE(std::ifstream("bad.slf").good());
  EXPECT_EQ(vstest::run({vstest::bin("scramble"), "missing.txt", "out.slf"},
                        vstest::Options().stderr_to("/dev/null"))
                .exit.code,
            1);
}

namespace {

struct SysCase {
  const char* key;
  int rc;
  const char* value;
};

void expect_sysdata(const std::vector<SysCase>& cases) {
  for (const auto& c : cases) {
    char out[SYSDATA_OUT_SIZE];
    std::memset(out, 'q', sizeof out);
    EXPECT_EQ(GetSysData(c.key, out), c.rc) << (c.key ? c.key : "(null)");
    EXPECT_STREQ(out, c.value) << (c.key ? c.key : "(null)");
  }
}

}  // namespace

TEST(SysData, KeysAreFoundIgnoringCase) {
  ASSERT_EQ(c1test::scramble({".* product identity", "MsgPrefix[XYZ]", "no bracket line",
                              ".*Hidden[comment]", "ProdName[Voice System 5]", "Empty[]",
                              "Open[runs to the end", "Company[First]", "company[Second]"},
                             SYSDATA_FILE),
            0);
  expect_sysdata({
      {"MsgPrefix", 0, "XYZ"},
      {"MSGPREFIX", 0, "XYZ"},
      {"prodname", 0, "Voice System 5"},
      {"Empty", 0, ""},
      {"Open", 0, "runs to the end"},
      {"Company", 0, "First"},
      {".*Hidden", -1, " "},
      {"no bracket line", -1, " "},
      {"Missing", -1, " "},
      {"", -1, " "},
      {nullptr, -1, " "},
  });
  EXPECT_EQ(GetSysData("MsgPrefix", nullptr), -1);
}

TEST(SysData, FileFaults) {
  // No file: every key gives 0 and the single blank.
  std::remove(SYSDATA_FILE);
  expect_sysdata({{"MsgPrefix", 0, " "}, {"ProdName", 0, " "}, {"", -1, " "}});

  write_file(SYSDATA_FILE, std::string("\x02\x05", 2));
  expect_sysdata({{"MsgPrefix", 2, " "}});

  ASSERT_EQ(c1test::scramble({"First[1]", "Middle[2]", "Last[3]"}, SYSDATA_FILE), 0);
  std::string bytes = read_file(SYSDATA_FILE);
  const size_t middle = 1 + (8 + 3) + 2;  // a byte inside the second record
  bytes[middle] ^= 0x40;
  write_file(SYSDATA_FILE, bytes);
  expect_sysdata({{"First", 0, "1"}, {"Last", 4, " "}, {"Middle", 4, " "}});
}

TEST(Environment, DllGetenvSeesTheProcessEnvironment) {
  setenv("C1_TEST_VARIABLE", "value 1", 1);
  ASSERT_NE(dll_getenv("C1_TEST_VARIABLE"), nullptr);
  EXPECT_STREQ(dll_getenv("C1_TEST_VARIABLE"), "value 1");
  unsetenv("C1_TEST_VARIABLE");
  EXPECT_EQ(dll_getenv("C1_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(dll_getenv(nullptr), nullptr);
}
