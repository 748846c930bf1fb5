// Variable files read with getgparm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gparm.h"
#include "test_msg_fixture.h"

namespace {

struct Case {
  const char* name;
  int maxlen;
  const char* value;
};

void expect_values(const char* file, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    char out[300];
    std::memset(out, 'q', sizeof out);
    getgparm(file, c.name, out, c.maxlen);
    EXPECT_STREQ(out, c.value) << c.name << " max " << c.maxlen;
  }
}

}  // namespace

TEST(Getgparm, NamesValuesAndComments) {
  c1test::write_file("VSGBL.CFG",
                     "* global settings\n"
                     "  ZOZ_NAME   \"NODE 1\"\n"
                     "screen_lang \"E\"\n"
                     "*commented \"no\"\n"
                     "dup \"first\"\n"
                     "DUP \"second\"\n"
                     "glued\"no blank\"\n"
                     "noquote value\n"
                     "open \"to the end\r\n"
                     "crlf \"windows\"\r\n"
                     "empty \"\"\n"
                     "long \"0123456789abcdefghij\"\n");
  expect_values("VSGBL.CFG", {
                                 {"zoz_name", 8, "NODE 1"},
                                 {"Screen_Lang", 2, "E"},
                                 {"dup", 20, "first"},
                                 {"long", 10, "0123456789"},
                                 {"long", 0, ""},
                                 {"open", 20, "to the end"},
                                 {"crlf", 20, "windows"},
                                 {"empty", 20, ""},
                                 {"noquote", 20, ""},
                                 {"glued\"no", 20, ""},
                                 {"glued", 20, ""},
                                 {"*commented", 20, ""},
                                 {"commented", 20, ""},
                                 {"absent", 20, ""},
                             });
}

TEST(Getgparm, LongLinesAreReadInPiecesOf83) {
  // The first 83 characters form one piece; the rest is read as a line of
  // its own.
  const std::string head = "first \"" + std::string(70, 'v') + "\"";
  const std::string line = head + std::string(83 - head.size(), ' ') + "second \"tail\"";
  c1test::write_file("TMSDEF.CFG", line + "\nthird \"3\"\n");
  expect_values("TMSDEF.CFG", {
                                  {"first", 100, std::string(70, 'v').c_str()},
                                  {"second", 20, "tail"},
                                  {"third", 20, "3"},
                              });
}

TEST(Getgparm, MissingFileOrArgumentsGiveAnEmptyValue) {
  expect_values("NOFILE.CFG", {{"zoz_name", 8, ""}});
  char out[8] = "xxxxxxx";
  getgparm(nullptr, "a", out, 7);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "xxxxxxx");
  getgparm("NOFILE.CFG", nullptr, out, 7);
  EXPECT_STREQ(out, "");
  getgparm("NOFILE.CFG", "a", nullptr, 7);  // no crash
}

TEST(Getgparm, ConfiguredPathsWithBackslashesAndDrive) {
  ASSERT_TRUE(c1test::make_dir("sub"));
  c1test::write_file("sub/T_SYSTEM.SPL", "inst_dir \"C:\\VS\"\n");
  expect_values("sub\\T_SYSTEM.SPL", {{"inst_dir", 40, "C:\\VS"}});
  expect_values("C:sub\\T_SYSTEM.SPL", {{"inst_dir", 40, "C:\\VS"}});
}
