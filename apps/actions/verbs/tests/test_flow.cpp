// Linking to another application and returning from it, on state tables
// of a DBIFC store, and the arguments of Pause and Comment.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actrun.h"
#include "apmfix.h"
#include "stfix.h"
#include "verbs.h"

namespace {
namespace flow_test {

using actrun::Arg;
using actrun::run;

class Flow : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    stfix::log_to_file();
    store_.table("MAIN", std::vector<stfix::Step>{{1, "/01", {}, {}}, {2, "/01", {}, {}}});
    store_.table("SUB", std::vector<stfix::Step>{{10, "/01", {}, {}}, {20, "/01", {}, {}}});
    ASSERT_EQ(vmsfopen(&vcb->state_session, stfix::kNode), 0);
    ASSERT_EQ(vmsmload("MAIN"), 0);
  }
  void TearDown() override {
    while (vcb->appl != nullptr) vmsmdelt();
    apmfix::Apm::TearDown();
  }
  static std::string current() { return vcb->appl != nullptr ? vcb->appl->name : ""; }
  static int32_t step() { return vcb->appl->steps[vcb->appl->current_step]; }
  stfix::Store store_;
};

TEST_F(Flow, LinkMakesTheApplicationCurrentAndReturnGivesBackAnEdge) {
  vmsvcvar("linked_from_appl", 'G');
  EXPECT_EQ(run(Link_to_Appl, {{'C', "sub"}, {'C', "20"}}), 16);
  EXPECT_EQ(current(), "SUB");
  EXPECT_EQ(step(), 20);
  EXPECT_STREQ(vmsvgvar("linked_from_appl"), "MAIN");
  EXPECT_EQ(run(Return_from_Appl, {{'C', "7"}}), 7);
  EXPECT_EQ(current(), "MAIN");

  // Without a start step the first step is current.
  EXPECT_EQ(run(Link_to_Appl, {{'C', "SUB"}}), 16);
  EXPECT_EQ(step(), 10);
  EXPECT_EQ(run(Return_from_Appl, {}), 0);
  EXPECT_EQ(stfix::logged(), "");
}

TEST_F(Flow, ReturnResultsOutsideTheEdgesGiveZero) {
  for (const char* r : {"15", "-1", "abc"}) {
    SCOPED_TRACE(r);
    ASSERT_EQ(run(Link_to_Appl, {{'C', "SUB"}}), 16);
    EXPECT_EQ(run(Return_from_Appl, {{'C', r}}), 0);
    EXPECT_EQ(current(), "MAIN");
  }
  ASSERT_EQ(run(Link_to_Appl, {{'C', "SUB"}}), 16);
  EXPECT_EQ(run(Return_from_Appl, {{'C', "14"}}), 14);
}

TEST_F(Flow, LinkFaultsLeaveTheCallerCurrent) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no argument", {}, "VSN3010"},
      {"a name without value", {{'V', "nosuch"}}, "VSN3012"},
      {"an empty name", {{'C', ""}}, "VSN3011"},
      {"a name of six characters", {{'C', "SIXSIX"}}, "VSN3011"},
      {"a start step without value", {{'C', "SUB"}, {'V', "nosuch"}}, "VSN3015"},
      {"an application that is not there", {{'C', "GONE"}}, "VSN3013"},
      {"a start step the application does not have", {{'C', "SUB"}, {'C', "15"}}, "VSN3014"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(Link_to_Appl, c.args), 15);
    EXPECT_EQ(current(), "MAIN");
    EXPECT_EQ(vcb->appl->link, nullptr);
    const std::string log = stfix::logged();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

TEST_F(Flow, PauseAndCommentAlwaysGiveZero) {
  for (const std::vector<Arg>& args :
       std::vector<std::vector<Arg>>{{}, {{'C', "0"}}, {{'C', "-3"}}, {{'V', "nosuch"}}})
    EXPECT_EQ(run(Pause, args), 0);
  EXPECT_EQ(run(Comment, {{'C', "anything"}}), 0);
}

}  // namespace flow_test
}  // namespace
