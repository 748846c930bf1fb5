// File operations with validation on (CS_VALIDATE set): the refused
// arguments, their log lines, and outputs left untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sysk.h"
#include "validate_log.h"

namespace {

TEST(FileValidate, RefusedArgumentsAndTheirLines) {
  ASSERT_NE(getenv("CS_VALIDATE"), nullptr);
  std::ofstream("src.txt") << "x";
  const std::string long_name(261, 'n');
  std::string name_260;
  while (name_260.size() < 258) name_260 += "d/";
  name_260 += "nn";
  valtest::Tail log;
  char name[CS_MAX_FILENAME];
  CS_FINDHANDLE h = 0;
  uint32_t flag = 7;
  double free = -3;

  EXPECT_EQ(cs_file_copy("sr*.txt", "dst.txt", 1), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_copy: Invalid source file\n"), std::string::npos);
  EXPECT_EQ(cs_file_copy("src.txt", "dst#.txt", 1), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_copy: Invalid target file\n"), std::string::npos);
  EXPECT_EQ(cs_file_copy("", long_name.c_str(), 1), CS_RC_INVALID_PARAMETER);
  std::string both = log.fresh();
  EXPECT_NE(both.find("Invalid source file"), std::string::npos);
  EXPECT_NE(both.find("Invalid target file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("dst.txt"));
  // A name of exactly 260 characters passes validation (and is then not found).
  EXPECT_EQ(cs_file_copy(name_260.c_str(), "dst.txt", 1), CS_RC_NOT_FOUND);
  EXPECT_EQ(log.fresh(), "");
  // The mode is checked after validation, without a line.
  EXPECT_EQ(cs_file_copy("src.txt", "dst.txt", 5), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(log.fresh(), "");

  EXPECT_EQ(cs_file_findfirst("*", &h, name, 100), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_file_findfirst(long_name.c_str(), &h, name, sizeof name), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_file_findfirst("*", nullptr, name, sizeof name), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(h, 0u);
  EXPECT_NE(log.fresh().find("cs_file_findfirst: Invalid parameter\n"), std::string::npos);
  ASSERT_EQ(cs_file_findfirst("src.*", &h, name, sizeof name), CS_RC_OK);
  EXPECT_EQ(cs_file_findnext(h, name, 10), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_findnext: Invalid parameter\n"), std::string::npos);
  EXPECT_EQ(cs_file_findclose(h), CS_RC_OK);

  EXPECT_EQ(cs_file_getfreediskspace(27, &free), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_file_getfreediskspace(0, nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(free, -3);
  EXPECT_NE(log.fresh().find("cs_file_getfreediskspace: "), std::string::npos);
  EXPECT_EQ(cs_file_getfreediskspace(26, &free), CS_RC_OK);

  EXPECT_EQ(cs_file_queryattr("src.txt", 5, &flag), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_queryattr: Invalid attribute\n"), std::string::npos);
  EXPECT_EQ(cs_file_queryattr("", CS_ATTR_HIDDEN, &flag), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_queryattr: Invalid filename\n"), std::string::npos);
  EXPECT_EQ(flag, 7u);

  EXPECT_EQ(cs_file_setattr("", CS_ATTR_READONLY, 1), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_setattr: Invalid filename\n"), std::string::npos);
  EXPECT_EQ(cs_file_setattr("src.txt", CS_ATTR_DIRECTORY, 1), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_setattr: Invalid attribute\n"), std::string::npos);
  EXPECT_EQ(cs_file_setattr("src.txt", CS_ATTR_READONLY, 2), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_setattr: Invalid attribute value\n"), std::string::npos);
  ASSERT_EQ(cs_file_queryattr("src.txt", CS_ATTR_READONLY, &flag), CS_RC_OK);
  EXPECT_EQ(flag, 0u);

  EXPECT_EQ(cs_file_searchpath(long_name.c_str(), "src.txt", name, sizeof name),
            CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_searchpath: Invalid path\n"), std::string::npos);
  EXPECT_EQ(cs_file_searchpath(nullptr, "", name, sizeof name), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_file_searchpath: Invalid filename\n"), std::string::npos);
}

}  // namespace
