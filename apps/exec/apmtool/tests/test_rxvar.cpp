// The REXX variable-pool bridge against Regina: each case runs inside the
// external function of a tiny program, while that program's pool is active,
// and the program's result shows what it sees afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "apm.h"
#include "apmfix.h"
#include "rexxrun.h"
#include "rxvar.h"

namespace {
namespace rxvar_test {

using apmfix::Apm;
using ApmTool = apmfix::Apm;

using apmfix::run_rexx;

std::string got(const char* name) {
  char* v = VarGet(name);
  std::string s = v != nullptr ? v : "<null>";
  VarFreeMem(v, nullptr);
  return s;
}

TEST(RexxNames, MapToSymbols) {
  const std::string longest(127, 'a');
  const struct {
    std::string name;
    const char* symbol;  // null: refused
  } cases[] = {{"2nd_try", "?2ND_TRY"}, {"$$x", "??X"},     {"my.var", "MY!VAR"},
               {"a\xe9z", "A!Z"},       {"x?_9", "X?_9"},   {"$x", "!X"},
               {"a b-c", "A!B!C"},      {longest, nullptr}, {longest + "a", nullptr}};
  for (const auto& c : cases) {
    char out[RX_NAME_MAX + 1] = {};
    const int32_t ok = rx_map_name(c.name.c_str(), out);
    if (c.symbol == nullptr && c.name.size() > RX_NAME_MAX) {
      EXPECT_EQ(ok, 0) << c.name.size();
    } else if (c.symbol != nullptr) {
      EXPECT_EQ(ok, 1) << c.name;
      EXPECT_STREQ(out, c.symbol) << c.name;
    }
  }
  char out[RX_NAME_MAX + 1];
  EXPECT_EQ(rx_map_name(longest.c_str(), out), 1);
  EXPECT_EQ(std::string(out), std::string(127, 'A'));
}

TEST_F(ApmTool, RexxPoolHoldsMappedNamesBothWays) {
  const std::string seen =
      run_rexx("from_prog = 'hello'; call probe; return ?2ND_TRY ??X MY!VAR A!Z", [] {
        EXPECT_EQ(VarPut("2nd_try", "one"), 1);
        EXPECT_EQ(VarPut("$$x", "two"), 1);
        EXPECT_EQ(VarPut("my.var", "three"), 1);
        EXPECT_EQ(VarPut("a\xe9z", "four"), 1);
        EXPECT_EQ(got("from_prog"), "hello");
        EXPECT_EQ(VarPut(std::string(128, 'b').c_str(), "x"), 0);
        EXPECT_EQ(got(std::string(128, 'b').c_str()), "<null>");
      });
  EXPECT_EQ(seen, "one two three four");
}

// Words of a blank-separated list, counted.
std::size_t count_word(const std::string& list, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = list.find(' ' + word); at != std::string::npos;
       at = list.find(' ' + word, at + 1))
    if (at + 1 + word.size() == list.size() || list[at + 1 + word.size()] == ' ') ++n;
  return n;
}

// The list is the process's copy: names of earlier programs stay in it.
TEST_F(ApmTool, RexxCreatedVariablesAreListedOnce) {
  const std::string seen =
      run_rexx("existing = 1; call probe; return symbol('GONE') '['fresh']' rxrun_vars", [] {
        EXPECT_EQ(VarCreate("fresh"), 1);
        EXPECT_EQ(VarCreate("fresh"), 0);
        EXPECT_EQ(VarCreate("existing"), 0);
        EXPECT_EQ(VarPut("newv", "1"), 1);
        EXPECT_EQ(VarPut("newv", "2"), 1);
        EXPECT_EQ(VarPut("existing", "2"), 1);
        EXPECT_EQ(VarPut("gone", "1"), 1);
        VarDelete("gone");
        EXPECT_EQ(got("gone"), "<null>");
      });
  ASSERT_EQ(seen.rfind("LIT [] ", 0), 0u) << seen;
  const std::string list = seen.substr(6);
  for (const auto& [word, times] :
       {std::pair<const char*, std::size_t>{"FRESH", 1}, {"NEWV", 1}, {"EXISTING", 0}, {"GONE", 0}})
    EXPECT_EQ(count_word(list, word), times) << word << " in" << list;
}

TEST_F(ApmTool, RexxUnsetVariableReadsNullAndIsNotLeftBehind) {
  const std::string seen =
      run_rexx("call probe; return symbol('NEVER') symbol('A_NAME_LONGER_THAN_16')", [] {
        EXPECT_EQ(got("never"), "<null>");
        EXPECT_EQ(got("a_name_longer_than_16"), "<null>");
      });
  EXPECT_EQ(seen, "LIT LIT");
}

TEST_F(ApmTool, RexxValuesOfEveryLength) {
  const struct {
    std::size_t length;
    bool readable;
  } cases[] = {{0, true}, {15, true}, {16, true}, {4096, true}, {4097, false}, {5000, false}};
  for (const auto& c : cases) {
    const std::string source =
        "v = copies('x', " + std::to_string(c.length) + "); call probe; return length(w)";
    const std::string seen = run_rexx(source, [&] {
      char* v = VarGet("v");
      if (c.readable) {
        ASSERT_NE(v, nullptr) << c.length;
        EXPECT_EQ(std::string(v), std::string(c.length, 'x'));
      } else {
        EXPECT_EQ(v, nullptr) << c.length;
      }
      VarFreeMem(v, nullptr);
      EXPECT_EQ(VarPut("w", std::string(c.length, 'y').c_str()), 1);
    });
    EXPECT_EQ(seen, std::to_string(c.length));
  }
}

TEST_F(ApmTool, RexxModeCarriesTheVariableInterface) {
  vcb->mode |= VCB_MODE_REXX;
  const std::string seen = run_rexx("p = 'prog'; call probe; return q r system_dow", [] {
    EXPECT_STREQ(vmsvgvar("p"), "prog");
    EXPECT_EQ(vmsvpvar("q", "put"), 0);
    EXPECT_EQ(create_put_var("r", "cpv", 4), 0);
    EXPECT_EQ(vmsvcvar("q", 'L'), -1);
    EXPECT_STREQ(vmsvgvxx("q", 'G'), "put");
    ASSERT_NE(vmsvgvar("system_dow"), nullptr);
    EXPECT_EQ(vmsvdvar("p", 'L'), 0);
    EXPECT_EQ(vmsvgvar("p"), nullptr);
    char* version = VarGetSys("VERSION", vcb);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version).rfind("REXX", 0), 0u) << version;
  });
  const std::string dow = seen.substr(seen.rfind(' ') + 1);
  EXPECT_EQ(seen, "put cpv " + dow);
  EXPECT_GE(std::stoi(dow), 1);
  EXPECT_LE(std::stoi(dow), 7);
  vcb->mode &= ~VCB_MODE_REXX;
}

}  // namespace rxvar_test
}  // namespace
