// Branch by the keypad rule and by mappings; resources attached and
// detached through the real telephony client API on the scripted
// Telephony Server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgids.h"
#include "online.h"

namespace {
namespace branch_test {

using online::Arg;
using online::run;

constexpr int16_t kFax = 13;  // the server components of the resource types
constexpr int16_t kTdd = 9;
constexpr int16_t kEc = 14;

class Branching : public online::OnLine {};

TEST_F(Branching, KeypadRuleAndMappings) {
  const std::string wide(60, 'a');
  const std::string fits = std::string(49, 'q') + "=4";
  const struct {
    std::vector<Arg> args;
    int16_t rc;
    const char* logged;
  } cases[] = {
      {{{'C', "7"}}, 7, ""},
      {{{'C', "#"}}, 12, ""},
      {{{'C', "t"}}, 11, ""},
      {{{'C', "t"}, {'C', "Y"}}, 12, ""},
      {{{'C', "T"}, {'C', "y"}}, 11, ""},
      {{{'C', "h"}}, 10, ""},
      {{{'C', "C"}, {'C', "N"}}, 10, ""},
      {{{'C', "x"}}, 12, ""},
      {{{'C', "34"}}, 3, ""},  // only the first character counts
      // Mappings: the groups for edges 1 and 2, with and without case.
      {{{'C', "b"}, {'C', ""}, {'C', "abc=1:xyz=2"}}, 1, ""},
      {{{'C', "B"}, {'C', ""}, {'C', "abc=1:xyz=2"}}, 1, ""},
      {{{'C', "B"}, {'C', "Y"}, {'C', "abc=1:xyz=2"}}, 12, ""},
      {{{'C', "y"}, {'C', "N"}, {'C', " a b c = 1 : x y z = 2 "}}, 2, ""},
      {{{'C', "3"}, {'C', ""}, {'C', "12=1:3=2"}}, 2, ""},
      {{{'C', "5"}, {'C', ""}, {'C', "12=1:3=2"}}, 12, ""},
      {{{'C', "k"}, {'C', ""}, {'C', "k=*:m=#"}}, 10, ""},
      {{{'C', "m"}, {'C', ""}, {'C', "k=*:m=#"}}, 11, ""},
      // A character in the groups for edges 1 and 3: the last match wins.
      {{{'C', "a"}, {'C', ""}, {'C', "ab=3:ca=1"}}, 3, ""},
      {{{'C', "a"}, {'C', ""}, {'C', ""}}, 12, ""},
      {{{'C', "q"}, {'C', ""}, {'C', fits}}, 4, ""},
      // Faults: no value, a bad last character, no '=', a group too long.
      {{}, 13, "VSN3096"},
      {{{'V', "nosuch"}}, 13, "VSN3096"},
      {{{'C', "1"}, {'C', ""}, {'C', "12=1:3=x"}}, 13, "VSN3098"},
      {{{'C', "1"}, {'C', ""}, {'C', "12=1:"}}, 13, "VSN3098"},
      {{{'C', "1"}, {'C', ""}, {'C', "121"}}, 13, "VSN3098"},
      {{{'C', "a"}, {'C', ""}, {'C', wide + "=1"}}, 13, "VSN3098"},
      {{{'C', "q"}, {'C', ""}, {'C', "q" + fits}}, 13, "VSN3098"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(run(Branch, c.args), c.rc);
    EXPECT_EQ(msgids::logged(), c.logged);
  }
  // A later mapping replaces the table; a mapping-free call ignores it.
  EXPECT_EQ(run(Branch, {{'C', "9"}, {'C', ""}, {'C', "9=5"}}), 5);
  EXPECT_EQ(run(Branch, {{'C', "9"}}), 9);
  EXPECT_EQ(run(Branch, {{'C', "a"}, {'C', ""}, {'C', "9=5"}}), 12);
}

TEST_F(Branching, AssignResourceAnswers) {
  const struct {
    std::vector<Arg> args;
    fakets::Step step;
    int16_t rc;
    const char* logged;
  } cases[] = {
      {{{'C', "fax"}}, fakets::attach(kFax, 1), 0, ""},
      {{{'C', "Tdd"}, {'C', ""}}, fakets::attach(kTdd, 1), 0, ""},
      {{{'C', "EC"}, {'C', "card3"}}, fakets::attach(kEc, 1, {fakets::device("card3")}), 0, ""},
      {{{'C', "fax"}}, fakets::attach(kFax, 1, {}, "", true), 0, ""},  // detail 21
      {{{'C', "fax"}}, fakets::attach_refused(kFax, 14), 1, ""},
      {{{'C', "fax"}}, fakets::attach_refused(kFax, -5), 2, "VSN3150"},
      {{{'C', "fax"}}, fakets::attach_refused(kFax, 3), 2, "VSN0601"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    script({c.step});
    EXPECT_EQ(run(Assign_Resource, c.args), c.rc);
    EXPECT_EQ(ts_->verify(), "");
    const std::string log = stfix::logged();
    if (c.logged[0] == '\0')
      EXPECT_EQ(log.find("VSN"), std::string::npos) << log;
    else
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  // Names outside the table and missing values reach no server.
  const std::size_t before = ts_->requests();
  EXPECT_EQ(run(Assign_Resource, {{'C', "SPEECH"}}), 2);
  EXPECT_EQ(msgids::logged(), "VSN3093");
  EXPECT_EQ(run(Assign_Resource, {}), 3);
  EXPECT_EQ(msgids::logged(), "VSN3093");
  EXPECT_EQ(run(Assign_Resource, {{'V', "nosuch"}}), 3);
  EXPECT_EQ(msgids::logged(), "VSN3093");
  EXPECT_EQ(ts_->requests(), before);
}

TEST_F(Branching, FreeResourceAnswers) {
  script({fakets::attach(kTdd, 1), fakets::detach(kTdd)});
  EXPECT_EQ(run(Assign_Resource, {{'C', "TDD"}}), 0);
  EXPECT_EQ(run(Free_Resource, {{'C', "tdd"}}), 0);
  EXPECT_EQ(ts_->verify(), "");
  // Nothing attached any more: detail 14 without asking the server.
  const std::size_t before = ts_->requests();
  EXPECT_EQ(run(Free_Resource, {{'C', "TDD"}}), 1);
  EXPECT_EQ(ts_->requests(), before);
  script({fakets::attach(kFax, 1), fakets::detach(kFax, 3)});
  EXPECT_EQ(run(Assign_Resource, {{'C', "FAX"}}), 0);
  EXPECT_EQ(run(Free_Resource, {{'C', "FAX"}}), 2);
  EXPECT_EQ(ts_->verify(), "");
  EXPECT_NE(stfix::logged().find("VSN0601"), std::string::npos);
  const std::size_t after = ts_->requests();
  for (const std::vector<Arg>& args :
       std::vector<std::vector<Arg>>{{}, {{'V', "nosuch"}}, {{'C', "SPEECH"}}}) {
    EXPECT_EQ(run(Free_Resource, args), 2);
    EXPECT_EQ(msgids::logged(), "VSN3092");
  }
  EXPECT_EQ(ts_->requests(), after);
}

}  // namespace branch_test
}  // namespace
