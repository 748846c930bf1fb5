// Wait_for_Call's arguments and call statistics, and their closing by
// vmsmcsta. The wait hook answers a call at once while the debug word is
// set; the answered call through a real line is the executor's test.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "apmfix.h"
#include "verbs.h"

namespace {
namespace frame_test {

class Frame : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    vcb->debug = 1;
  }
  static int16_t wait(std::vector<std::string> values) {
    std::vector<char*> args;
    for (std::string& v : values) args.push_back(v.data());
    std::string types(values.size(), 'C');
    return Wait_for_Call(static_cast<int16_t>(args.size()), types.c_str(), args.data());
  }
  static std::optional<std::string> global(const char* name) { return apmfix::value('G', name); }
};

TEST_F(Frame, TheMinutesArgumentWaitsThatLongOrForEver) {
  struct Case {
    std::optional<std::string> minutes;
    int32_t seconds;
  };
  create_put_var("five", "5", 4);
  for (const Case& c : {Case{std::nullopt, 0}, Case{"", 0}, Case{"5x", 0}, Case{"-2", 120},
                        Case{"3", 180}, Case{"2147483647", 0}, Case{"-2147483648", 0},
                        Case{"2147483646", INT32_MAX}, Case{"99999999999", 0}}) {
    std::string rings = "2";
    std::string m = c.minutes.value_or("");
    char* args[2] = {rings.data(), m.data()};
    EXPECT_EQ(verbs_wait_seconds(c.minutes ? 2 : 1, "CC", args), c.seconds)
        << c.minutes.value_or("(none)");
  }
  // A variable argument, and one naming no variable.
  std::string name = "five";
  std::string none = "nosuch";
  char* args[2] = {name.data(), name.data()};
  EXPECT_EQ(verbs_wait_seconds(2, "CV", args), 300);
  args[1] = none.data();
  EXPECT_EQ(verbs_wait_seconds(2, "CV", args), 0);
}

TEST_F(Frame, CsRecordBeginningWithYOpensTheStatistics) {
  struct Case {
    std::optional<std::string> record;
    bool opened;
  };
  for (const Case& c : {Case{"Y", true}, Case{"yes", true}, Case{"N", false}, Case{"", false},
                        Case{std::nullopt, false}}) {
    apmfix::release();
    vmsmgetvcb()->debug = 1;
    create_put_var("application_name", "APPX", 4);
    if (c.record) create_put_var("cs_record", c.record->c_str(), 4);
    EXPECT_EQ(wait({}), 0);
    EXPECT_EQ(verbs_call_stats_on(), c.opened ? 1 : 0) << c.record.value_or("(none)");
    EXPECT_EQ(vcb->call_direction, VCB_CALL_IN);
    EXPECT_EQ(global("tone_type"), "");
    EXPECT_EQ(global("ANI_DNIS_data"), "");
    EXPECT_EQ(global("cs_calltype"), c.opened ? std::optional<std::string>("I") : std::nullopt);
    EXPECT_EQ(global("cs_applname"), c.opened ? std::optional<std::string>("APPX") : std::nullopt);
    EXPECT_EQ(global("cs_lineno"), c.opened ? std::optional<std::string>("") : std::nullopt);
    EXPECT_EQ(global("cs_termtype"), c.opened ? std::optional<std::string>("") : std::nullopt);
  }
}

TEST_F(Frame, TheFirstCloseOfACallWins) {
  create_put_var("cs_record", "Y", 4);
  ASSERT_EQ(wait({}), 0);
  ASSERT_EQ(vmsmcsta("C"), 0);
  EXPECT_EQ(global("cs_termtype"), "C");
  const auto duration = global("cs_duration");
  ASSERT_TRUE(duration.has_value());
  EXPECT_FALSE(duration->empty());
  EXPECT_EQ(vcb->call_direction, VCB_CALL_NONE);
  create_put_var("cs_duration", "first", 4);
  vmsmcsta("A");
  EXPECT_EQ(global("cs_termtype"), "C");
  EXPECT_EQ(global("cs_duration"), "first");
  // The switch stays on after the close.
  EXPECT_EQ(verbs_call_stats_on(), 1);
}

TEST_F(Frame, ATerminationTypeOfTheApplicationIsKeptAndTheDurationFilled) {
  create_put_var("cs_record", "Y", 4);
  ASSERT_EQ(wait({}), 0);
  create_put_var("cs_termtype", "Transfer", 4);
  vmsmcsta("C");
  EXPECT_EQ(global("cs_termtype"), "Transfer");
  EXPECT_TRUE(global("cs_duration").has_value());
  EXPECT_NE(global("cs_duration"), "");
  // Without open statistics nothing changes.
  create_put_var("cs_record", "N", 4);
  ASSERT_EQ(wait({}), 0);
  create_put_var("cs_termtype", "", 4);
  vmsmcsta("C");
  EXPECT_EQ(global("cs_termtype"), "");
}

}  // namespace frame_test
}  // namespace
