// Variables, comparisons, arithmetic and strings, called as an executor
// calls them, with a current application for the local pool.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actrun.h"
#include "apmfix.h"
#include "msgids.h"
#include "stfix.h"
#include "testenv.h"
#include "verbs.h"

namespace {
namespace strings_test {

using actrun::Arg;
using actrun::run;

class VerbStrings : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    stfix::log_to_file();
    appl_.emplace("MAIN");
  }
  void TearDown() override {
    appl_.reset();
    apmfix::Apm::TearDown();
  }
  static std::optional<std::string> local(const char* name) { return apmfix::value('L', name); }
  std::optional<apmfix::Appl> appl_;
};

struct Case {
  const char* name;
  ACTION_FN action;
  std::vector<Arg> args;
  int16_t rc;
  std::optional<std::string> stored;  // the value of "r" afterwards
  const char* logged;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vmsvdvar("r", 'L');
    EXPECT_EQ(run(c.action, c.args), c.rc);
    EXPECT_EQ(apmfix::value('L', "r"), c.stored);
    const std::string log = stfix::logged();
    if (c.logged[0] == '\0')
      EXPECT_EQ(log.find("VSN"), std::string::npos) << log;
    else
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

TEST_F(VerbStrings, CalculateTable) {
  vmsvcvar("blank", 'L');
  vmsvpvar("blank", "12 ");
  const std::vector<Case> cases = {
      {"sum", Calculate, {{'V', "r"}, {'C', "40"}, {'C', "+"}, {'C', "2"}}, 0, "42", ""},
      {"sum at the top",
       Calculate,
       {{'V', "r"}, {'C', "2147483645"}, {'C', "+"}, {'C', "1"}},
       0,
       "2147483646",
       ""},
      {"sum past the top",
       Calculate,
       {{'V', "r"}, {'C', "2147483646"}, {'C', "+"}, {'C', "1"}},
       1,
       std::nullopt,
       "VSN3123"},
      {"difference past the bottom",
       Calculate,
       {{'V', "r"}, {'C', "-2147483647"}, {'C', "-"}, {'C', "1"}},
       1,
       std::nullopt,
       "VSN3123"},
      {"product", Calculate, {{'V', "r"}, {'C', "-6"}, {'C', "*"}, {'C', "7"}}, 0, "-42", ""},
      {"remainder has the sign of a",
       Calculate,
       {{'V', "r"}, {'C', "7"}, {'C', "%"}, {'C', "-2"}},
       0,
       "1",
       ""},
      {"quotient towards zero",
       Calculate,
       {{'V', "r"}, {'C', "-7"}, {'C', "/"}, {'C', "2"}},
       0,
       "-3",
       ""},
      {"division by zero",
       Calculate,
       {{'V', "r"}, {'C', "5"}, {'C', "/"}, {'C', "0"}},
       1,
       std::nullopt,
       "VSN3075"},
      {"remainder by zero",
       Calculate,
       {{'V', "r"}, {'C', "5"}, {'C', "%"}, {'C', "0"}},
       1,
       std::nullopt,
       "VSN3075"},
      {"trailing blank",
       Calculate,
       {{'V', "r"}, {'V', "blank"}, {'C', "+"}, {'C', "0"}},
       0,
       "12",
       ""},
      {"trailing letter",
       Calculate,
       {{'V', "r"}, {'C', "12a"}, {'C', "+"}, {'C', "0"}},
       1,
       std::nullopt,
       "VSN3072"},
      {"empty a",
       Calculate,
       {{'V', "r"}, {'C', ""}, {'C', "+"}, {'C', "0"}},
       1,
       std::nullopt,
       "VSN3072"},
      {"a at the 32-bit limit",
       Calculate,
       {{'V', "r"}, {'C', "2147483647"}, {'C', "-"}, {'C', "1"}},
       1,
       std::nullopt,
       "VSN3072"},
      {"b missing",
       Calculate,
       {{'V', "r"}, {'C', "1"}, {'C', "+"}, {'V', "nosuch"}},
       1,
       std::nullopt,
       "VSN3073"},
      {"unknown operator",
       Calculate,
       {{'V', "r"}, {'C', "1"}, {'C', "^"}, {'C', "2"}},
       1,
       std::nullopt,
       "VSN3074"},
      {"three arguments",
       Calculate,
       {{'V', "r"}, {'C', "1"}, {'C', "+"}},
       1,
       std::nullopt,
       "VSN3070"},
      {"empty result name",
       Calculate,
       {{'V', ""}, {'C', "1"}, {'C', "+"}, {'C', "2"}},
       1,
       std::nullopt,
       "VSN3071"},
  };
  check(cases);
  EXPECT_EQ(apmfix::value('L', "blank"), "12 ");
}

TEST_F(VerbStrings, SubstringLengthAndSearchTables) {
  const std::vector<Case> cases = {
      {"substring to the end",
       Get_Substring,
       {{'V', "r"}, {'C', "hello"}, {'C', "4"}, {'C', "10"}},
       0,
       "lo",
       ""},
      {"substring in the middle",
       Get_Substring,
       {{'V', "r"}, {'C', "hello"}, {'C', "2"}, {'C', "3"}},
       0,
       "ell",
       ""},
      {"substring just past the end",
       Get_Substring,
       {{'V', "r"}, {'C', "hello"}, {'C', "6"}, {'C', "1"}},
       0,
       "",
       ""},
      {"substring beyond the end",
       Get_Substring,
       {{'V', "r"}, {'C', "hello"}, {'C', "60"}, {'C', "1"}},
       0,
       "",
       ""},
      {"substring from 0",
       Get_Substring,
       {{'V', "r"}, {'C', "hello"}, {'C', "0"}, {'C', "1"}},
       1,
       std::nullopt,
       "VSN3121"},
      {"substring start a word",
       Get_Substring,
       {{'V', "r"}, {'C', "hello"}, {'C', "x"}, {'C', "1"}},
       1,
       std::nullopt,
       "VSN3121"},
      {"substring length a word",
       Get_Substring,
       {{'V', "r"}, {'C', "hello"}, {'C', "1"}, {'C', "-1"}},
       1,
       std::nullopt,
       "VSN3122"},
      {"substring text missing",
       Get_Substring,
       {{'V', "r"}, {'V', "nosuch"}, {'C', "1"}, {'C', "1"}},
       1,
       std::nullopt,
       "VSN3120"},
      {"substring three arguments",
       Get_Substring,
       {{'V', "r"}, {'C', "a"}, {'C', "1"}},
       1,
       std::nullopt,
       "VSN3118"},
      {"length", Get_Length, {{'V', "r"}, {'C', "hello"}}, 0, "5", ""},
      {"length of nothing", Get_Length, {{'V', "r"}, {'C', ""}}, 0, "0", ""},
      {"length without text",
       Get_Length,
       {{'V', "r"}, {'V', "nosuch"}},
       1,
       std::nullopt,
       "VSN3126"},
      {"length without result name",
       Get_Length,
       {{'V', ""}, {'C', "a"}},
       1,
       std::nullopt,
       "VSN3125"},
      {"pattern fits at the end",
       Search_String,
       {{'V', "r"}, {'C', "abcd"}, {'C', "cd"}, {'C', "1"}},
       0,
       "3",
       ""},
      {"pattern no longer fits",
       Search_String,
       {{'V', "r"}, {'C', "abcd"}, {'C', "cd"}, {'C', "4"}},
       1,
       std::nullopt,
       ""},
      {"start beyond the end",
       Search_String,
       {{'V', "r"}, {'C', "abcd"}, {'C', "d"}, {'C', "9"}},
       1,
       std::nullopt,
       ""},
      {"without case",
       Search_String,
       {{'V', "r"}, {'C', "abCD"}, {'C', "Cd"}, {'C', "1"}},
       0,
       "3",
       ""},
      {"not found", Search_String, {{'V', "r"}, {'C', "abcd"}, {'C', "x"}, {'C', "1"}}, 1, "0", ""},
      {"found before the start only",
       Search_String,
       {{'V', "r"}, {'C', "abab"}, {'C', "ab"}, {'C', "2"}},
       0,
       "3",
       ""},
      {"empty pattern",
       Search_String,
       {{'V', "r"}, {'C', "abcd"}, {'C', ""}, {'C', "2"}},
       0,
       "2",
       ""},
      {"start 0",
       Search_String,
       {{'V', "r"}, {'C', "abcd"}, {'C', "a"}, {'C', "0"}},
       2,
       std::nullopt,
       "VSN3131"},
      {"pattern missing",
       Search_String,
       {{'V', "r"}, {'C', "abcd"}, {'V', "nosuch"}, {'C', "1"}},
       2,
       std::nullopt,
       "VSN3130"},
      {"search three arguments",
       Search_String,
       {{'V', "r"}, {'C', "abcd"}, {'C', "a"}},
       2,
       std::nullopt,
       "VSN3127"},
  };
  check(cases);

  vmsvcvar("case_sensitive", 'G');
  vmsvpvar("case_sensitive", "yes");
  check({{"with case",
          Search_String,
          {{'V', "r"}, {'C', "abCDcd"}, {'C', "cd"}, {'C', "1"}},
          0,
          "5",
          ""}});
}

TEST_F(VerbStrings, ConcatenateCutsAt4096AndStoresAllTheSame) {
  const std::string a(4000, 'a'), b(200, 'b'), whole(5000, 'w');
  const std::vector<Case> cases = {
      {"fits", Concatenate, {{'V', "r"}, {'C', "ab"}, {'C', "cd"}}, 0, "abcd", ""},
      {"b cut", Concatenate, {{'V', "r"}, {'C', a}, {'C', b}}, 1, a + b.substr(0, 96), "VSN3117"},
      {"a cut",
       Concatenate,
       {{'V', "r"}, {'C', whole}, {'C', "x"}},
       1,
       whole.substr(0, 4096),
       "VSN3117"},
      {"b missing",
       Concatenate,
       {{'V', "r"}, {'C', "a"}, {'V', "nosuch"}},
       1,
       std::nullopt,
       "VSN3115"},
      {"two arguments", Concatenate, {{'V', "r"}, {'C', "a"}}, 1, std::nullopt, "VSN3113"},
  };
  check(cases);
}

TEST_F(VerbStrings, ComparisonTables) {
  const std::vector<Case> cases = {
      {"greater", Compare_Numbers, {{'C', "10"}, {'C', "9"}}, 2, std::nullopt, ""},
      {"equal", Compare_Numbers, {{'C', "-3"}, {'C', "-3"}}, 1, std::nullopt, ""},
      {"less", Compare_Numbers, {{'C', "-2147483647"}, {'C', "2147483646"}}, 0, std::nullopt, ""},
      {"a empty", Compare_Numbers, {{'C', ""}, {'C', "9"}}, 3, std::nullopt, "VSN3088"},
      {"b not a number", Compare_Numbers, {{'C', "1"}, {'C', "9x"}}, 3, std::nullopt, "VSN3089"},
      {"a at the limit",
       Compare_Numbers,
       {{'C', "-2147483648"}, {'C', "9"}},
       3,
       std::nullopt,
       "VSN3088"},
      {"one number", Compare_Numbers, {{'C', "1"}}, 3, std::nullopt, "VSN3060"},
      {"same word without case",
       Compare_Chars,
       {{'C', "hello"}, {'C', "HELLO"}},
       1,
       std::nullopt,
       ""},
      {"same word with case",
       Compare_Chars,
       {{'C', "hello"}, {'C', "HELLO"}, {'C', "y"}},
       2,
       std::nullopt,
       ""},
      {"third argument not Y",
       Compare_Chars,
       {{'C', "abc"}, {'C', "ABD"}, {'C', "N"}},
       0,
       std::nullopt,
       ""},
      {"a missing", Compare_Chars, {{'V', "nosuch"}, {'C', "a"}}, 3, std::nullopt, "VSN3090"},
      {"b missing", Compare_Chars, {{'C', "a"}, {'V', "nosuch"}}, 3, std::nullopt, "VSN3091"},
      {"one text", Compare_Chars, {{'C', "a"}}, 3, std::nullopt, "VSN3061"},
  };
  check(cases);
}

TEST_F(VerbStrings, VariablesAreCreatedSetAndDeletedInTheirPools) {
  EXPECT_EQ(run(Create_Variable, {{'V', "loc"}, {'C', "l"}}), 0);
  EXPECT_EQ(run(Create_Variable, {{'V', "glo"}}), 0);
  EXPECT_EQ(local("loc"), "");
  EXPECT_EQ(apmfix::value('G', "glo"), "");
  EXPECT_EQ(run(Create_Variable, {{'V', "loc"}, {'C', "L"}}), 1);

  EXPECT_EQ(run(Set_Variable, {{'V', "loc"}, {'C', "v1"}}), 0);
  EXPECT_EQ(run(Set_Variable, {{'V', "glo"}, {'V', "loc"}}), 0);
  EXPECT_EQ(apmfix::value('G', "glo"), "v1");
  EXPECT_EQ(run(Set_Variable, {{'V', "loc"}}), 0);
  EXPECT_EQ(local("loc"), "");
  EXPECT_EQ(msgids::logged(), "");

  EXPECT_EQ(run(Set_Variable, {{'V', "glo"}, {'V', "nosuch"}}), 1);
  EXPECT_EQ(apmfix::value('G', "glo"), "v1");
  EXPECT_EQ(run(Set_Variable, {{'V', "nosuch"}, {'C', "x"}}), 1);
  EXPECT_EQ(msgids::logged(), "VSN3133 VSN3134");

  EXPECT_EQ(run(Delete_Variable, {{'V', "glo"}}), 1);  // local by default
  EXPECT_EQ(run(Delete_Variable, {{'V', "glo"}, {'C', "g"}}), 0);
  EXPECT_EQ(run(Delete_Variable, {{'V', "loc"}}), 0);
  EXPECT_EQ(apmfix::value('G', "glo"), std::nullopt);
  EXPECT_EQ(local("loc"), std::nullopt);

  EXPECT_EQ(run(Create_Variable, {}), 15);
  EXPECT_EQ(run(Delete_Variable, {{'V', ""}}), 15);
  EXPECT_EQ(run(Set_Variable, {}), 15);
  EXPECT_EQ(msgids::logged(), "VSN3016 VSN3017 VSN3036");
}

TEST_F(VerbStrings, ResultVariablesPreferAnExistingGlobal) {
  vmsvcvar("shared", 'G');
  EXPECT_EQ(run(Get_Length, {{'V', "shared"}, {'C', "abc"}}), 0);
  EXPECT_EQ(apmfix::value('G', "shared"), "3");
  EXPECT_EQ(local("shared"), std::nullopt);
}

TEST_F(VerbStrings, LogAMessageHandsTheInsertToTheUserLog) {
  vstest::write_file("usrlogms.ere", "GREET Hello %s, welcome\n");
  EXPECT_EQ(run(Log_a_Message, {{'C', "GREET"}, {'C', "%s%n"}}), 0);
  EXPECT_NE(stfix::logged().find("Hello %s%n, welcome"), std::string::npos);
  EXPECT_EQ(run(Log_a_Message, {{'C', "GREET"}}), 0);
  EXPECT_NE(stfix::logged().find("Hello , welcome"), std::string::npos);

  EXPECT_EQ(run(Log_a_Message, {{'C', "NOSUCH"}}), 1);
  EXPECT_EQ(run(Log_a_Message, {{'C', "NINECHARS"}}), 1);
  EXPECT_EQ(run(Log_a_Message, {}), 1);
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN3294"), std::string::npos) << log;
  EXPECT_NE(log.find("VSN3244"), std::string::npos) << log;
  std::filesystem::remove("usrlogms.ere");
}

}  // namespace strings_test
}  // namespace
