// The catalogue compiler msgc: the file it writes and the sources it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compile.h"
#include "msgcat.h"
#include "test_msg_fixture.h"
#include "treepaths.h"

namespace {

uint32_t word_at(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(f[at + i]);
  return v;
}

const std::string kEnd = "5999 0 \"End\"\n";

}  // namespace

TEST(MessageCompiler, WritesTheCatalogueLayout) {
  ASSERT_EQ(c1test::msgc("# comment\n\n   # indented comment\r\n"
                         "12 5 \"Path %s, code %u\"\r\n"
                         "7\t#\t\"Number %04ld\"\n"
                         "9 0 \"  \"quoted\" 100% \"\n" +
                             kEnd,
                         "OUT.MFL"),
            0);
  const std::string f = c1test::read_file("OUT.MFL");
  ASSERT_GE(f.size(), MSG_FILE_RECORDS);
  EXPECT_EQ(word_at(f, 0), MSG_FILE_MAGIC);
  for (uint32_t n = 0; n < MSG_FILE_SLOTS; ++n) {
    const uint32_t at = word_at(f, 4 + 4 * n);
    if (n != 7 && n != 9 && n != 12 && n != 5999) {
      EXPECT_EQ(at, 0u) << n;
      continue;
    }
    ASSERT_GE(at, MSG_FILE_RECORDS);
    ASSERT_LT(at, f.size());
    const std::string rec = f.substr(at, f.find('\0', at) - at);
    const std::string expect = n == 7    ? "71Number %04ld"
                               : n == 9  ? "00  \"quoted\" 100% "
                               : n == 12 ? "50Path %s, code %u"
                                         : "00End";
    EXPECT_EQ(rec, expect) << n;
  }
}

TEST(MessageCompiler, RefusesBrokenSources) {
  struct Case {
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"1 1 \"a %s\"\n1 0 \"again\"\n" + kEnd, ":2: message 1 defined twice"},
      {"0 0 \"zero\"\n" + kEnd, ":1: message number 0 outside 1 to 5999"},
      {"6000 0 \"big\"\n" + kEnd, ":1: message number 6000 outside 1 to 5999"},
      {"x1 0 \"x\"\n" + kEnd, ":1: bad message number 'x1'"},
      {"1 D \"x\"\n" + kEnd, ":1: unknown insert type 'D'"},
      {"1 12 \"x\"\n" + kEnd, ":1: bad insert type '12'"},
      {"1 1 no quotes\n" + kEnd, ":1: expected: NUMBER TYPE \"TEXT\""},
      {"1 1 \"x\" trailing\n" + kEnd, ":1: expected: NUMBER TYPE \"TEXT\""},
      {"1 1 \"%s and %s\"\n" + kEnd, ":1: text has 2 conversions, type gives 1 insert(s)"},
      {"1 3 \"%s\"\n" + kEnd, ":1: conversion %s does not fit insert 1 (a number)"},
      {"1 6 \"%u %d\"\n" + kEnd, ":1: conversion %d does not fit insert 2 (a string)"},
      {"1 # \"%s\"\n" + kEnd, ":1: conversion %s does not fit insert 1 (a number)"},
      {"1 0 \"" + std::string(MSG_TEXT_MAX + 1, 'x') + "\"\n" + kEnd,
       ":1: text longer than 127 characters"},
      {"1 0 \"no end\"\n", ": message 5999 of type 0 is required"},
      {"5999 1 \"End %s\"\n", ": message 5999 of type 0 is required"},
  };
  // Each through the compiler in this process; the first and the last
  // through the program too, which then exits 1 and writes no file.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::istringstream in(c.source);
    std::vector<unsigned char> out;
    std::ostringstream errors;
    EXPECT_FALSE(msgc::compile(in, "BAD.MFL.txt", out, errors)) << c.source;
    EXPECT_NE(errors.str().find("BAD.MFL.txt" + c.error), std::string::npos) << errors.str();
    if (i != 0 && i + 1 != cases.size()) continue;
    std::remove("BAD.MFL");
    std::string program_errors;
    EXPECT_EQ(c1test::msgc(c.source, "BAD.MFL", &program_errors), 1) << c.source;
    EXPECT_EQ(program_errors, errors.str());
    EXPECT_FALSE(std::ifstream("BAD.MFL").good()) << c.source;
  }
  // A text of exactly 127 characters is taken.
  EXPECT_EQ(c1test::msgc("1 0 \"" + std::string(MSG_TEXT_MAX, 'x') + "\"\n" + kEnd, "MAX.MFL"), 0);
}

TEST(MessageCompiler, ProductSourceCompiles) {
  // The build compiled it already; the program agrees on a second run.
  ASSERT_EQ(vstest::run({vstest::bin("msgc"), vstest::source_path(C1_EMSG_SOURCE), "AGAIN.MFL"})
                .exit.code,
            0);
  EXPECT_EQ(c1test::read_file("AGAIN.MFL"), c1test::read_file(vstest::bin("EMSG.MFL")));
}
