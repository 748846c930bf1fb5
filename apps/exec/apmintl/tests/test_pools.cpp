// The voice control block, work areas, variable pools, the variable
// interface with its system variables, the voice languages, the step
// look-up and the debug word.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "apm.h"
#include "apmfix.h"
#include "casedir.h"
#include "in_child.h"
#include "testenv.h"

namespace {
namespace pools_test {

using apmfix::Apm;
using apmfix::Appl;
using apmfix::value;
using Value = std::optional<std::string>;

TEST_F(Apm, TheBlockIsAllocatedOnceAndKeptAsItIs) {
  VCB* first = vmsmgetvcb();
  first->calls = 7;
  EXPECT_EQ(vmsmgetvcb(), first);
  EXPECT_EQ(vcb, first);
  EXPECT_EQ(vcb->calls, 7);
}

TEST_F(Apm, WorkAreasAreZeroedLinkedInOrderAndFreed) {
  WALIST list;
  WALIST other;
  vmsgiwa(&list);
  vmsgiwa(&other);
  auto* a = static_cast<unsigned char*>(vmsggwa(&list, 10));
  void* b = vmsggwa(&list, 20);
  void* foreign = vmsggwa(&other, 4);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(a, a + 10), std::vector<unsigned char>(10, 0));
  EXPECT_EQ(list.first + 1, static_cast<void*>(a));
  EXPECT_EQ(list.last + 1, b);
  EXPECT_EQ(vmsgfwa(&list, foreign), -1);
  EXPECT_EQ(vmsgfwa(&list, nullptr), 0);
  EXPECT_EQ(vmsgfwa(&list, a), 0);
  EXPECT_EQ(list.first + 1, b);
  EXPECT_EQ(list.first->prev, nullptr);
  EXPECT_EQ(vmsgtwa(&list), 0);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  vmsgtwa(&other);
}

TEST_F(Apm, AValueBufferIsReplacedOnlyWhenTheValueDoesNotFit) {
  const struct {
    std::size_t length;
    int32_t capacity;
    bool same_buffer;
    std::size_t stored;
  } cases[] = {{0, 33, true, 0},
               {32, 33, true, 32},
               {33, 34, false, 33},
               {4096, 4097, false, 4096},
               {5000, 4097, false, 4096}};
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "v" + std::to_string(i++);
    ASSERT_EQ(vmsvcvar(name.c_str(), 'G'), 0);
    VARNODE* n = apm_var_find(apm_pool_of('G'), name.c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->capacity, 33);
    const char* before = n->value;
    const std::string text(c.length, 'x');
    ASSERT_EQ(vmsvpvar(name.c_str(), text.c_str()), 0);
    EXPECT_EQ(n->capacity, c.capacity) << c.length;
    EXPECT_EQ(n->value == before, c.same_buffer) << c.length;
    EXPECT_EQ(std::string(n->value), std::string(c.stored, 'x')) << c.length;
  }
  // A shorter value after a longer one leaves no tail behind.
  ASSERT_EQ(vmsvpvar("v2", "abc"), 0);
  EXPECT_EQ(value('G', "v2"), "abc");
  // A variable set from its own value, whole or in part.
  ASSERT_EQ(vmsvpvar("v2", vmsvgvar("v2")), 0);
  EXPECT_EQ(value('G', "v2"), "abc");
  ASSERT_EQ(vmsvpvar("v2", vmsvgvar("v2") + 1), 0);
  EXPECT_EQ(value('G', "v2"), "bc");
  ASSERT_EQ(vmsvpvar("v1", std::string(40, 'q').c_str()), 0);
  ASSERT_EQ(create_put_var("v3", vmsvgvar("v1"), 4), 0);
  EXPECT_EQ(value('G', "v3"), std::string(40, 'q'));
}

TEST_F(Apm, NamesAreOneTo16CharactersAndUnique) {
  const struct {
    std::string name;
    int16_t rc;
  } cases[] = {
      {"", -1}, {"a", 0}, {std::string(16, 'n'), 0}, {std::string(17, 'n'), -1}, {"a", -1}};
  for (const auto& c : cases) EXPECT_EQ(vmsvcvar(c.name.c_str(), 'g'), c.rc) << c.name;
  EXPECT_EQ(vmsvpvar(std::string(17, 'n').c_str(), "x"), -1);
  EXPECT_EQ(vmsvdvar("a", 'G'), 0);
  EXPECT_EQ(vmsvdvar("a", 'G'), -1);
  EXPECT_EQ(vmsvgvar("a"), nullptr);
}

TEST_F(Apm, APoolKeepsItsNamesInByteOrderAndDumpsThem) {
  for (const char* n : {"b", "a", "C", "ab"}) ASSERT_EQ(vmsvcvar(n, 'G'), 0);
  ASSERT_EQ(vmsvpvar("ab", "x y"), 0);
  testing::internal::CaptureStdout();
  vmsvdump('G', "globals");
  const std::string stars(59, '*');
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n" + stars + "\n* Pool dump - globals\n" + stars + "\n" +
                "C                = ||\n"
                "a                = ||\n"
                "ab               = |x y|\n"
                "b                = ||\n" +
                stars + "\n* Pool dump end\n" + stars + "\n\n");
  // A local dump without a current application prints nothing.
  testing::internal::CaptureStdout();
  vmsvdump('L', "locals");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Apm, TheLocalVariableGoesBeforeTheGlobalOneForGetAndPut) {
  Appl app("MAIN");
  ASSERT_EQ(create_put_var("x", "global", 4), 0);
  EXPECT_STREQ(vmsvgvar("x"), "global");
  ASSERT_EQ(create_put_var("x", "local", 3), 0);
  EXPECT_STREQ(vmsvgvar("x"), "local");
  ASSERT_EQ(vmsvpvar("x", "changed"), 0);
  EXPECT_EQ(value('L', "x"), "changed");
  EXPECT_EQ(value('G', "x"), "global");
  EXPECT_EQ(vmsvpvar("missing", "v"), -1);
  EXPECT_STREQ(vmsmgprm('V', "x"), "changed");
  EXPECT_STREQ(vmsmgprm('C', "x"), "x");
  EXPECT_EQ(vmsmgprm('V', std::string(17, 'x').c_str()), nullptr);
  EXPECT_EQ(vmsmgprm('Q', "x"), nullptr);
}

TEST_F(Apm, CreatePutVarChoosesThePoolByItsMode) {
  enum Setup { local_only, global_only, both, neither };
  const struct {
    int16_t mode;
    Setup setup;
    Value local, global;
  } cases[] = {
      {1, local_only, "v", {}},    {1, global_only, {}, "v"}, {1, both, "v", "g0"},
      {1, neither, "v", {}},       {2, local_only, "v", ""},  {2, global_only, {}, "v"},
      {2, both, "v", "g0"},        {2, neither, {}, "v"},     {3, local_only, "v", {}},
      {3, global_only, "v", "g0"}, {3, both, "v", "g0"},      {3, neither, "v", {}},
      {4, local_only, "l0", "v"},  {4, global_only, {}, "v"}, {4, both, "l0", "v"},
      {4, neither, {}, "v"},
  };
  for (const auto& c : cases) {
    Appl app("MODES");
    vmsvdvar("n", 'G');
    if (c.setup == local_only || c.setup == both) {
      ASSERT_EQ(create_put_var("n", "l0", 3), 0);
    }
    if (c.setup == global_only || c.setup == both) {
      ASSERT_EQ(create_put_var("n", "g0", 4), 0);
    }
    EXPECT_EQ(create_put_var("n", "v", c.mode), 0);
    EXPECT_EQ(value('L', "n"), c.local) << "mode " << c.mode << " setup " << c.setup;
    EXPECT_EQ(value('G', "n"), c.global) << "mode " << c.mode << " setup " << c.setup;
  }
  EXPECT_EQ(create_put_var("n", "v", 5), -1);
  EXPECT_EQ(create_put_var("n", "v", 0), -1);
}

TEST_F(Apm, WithoutACurrentApplicationLocalOperationsFail) {
  EXPECT_EQ(vmsvcvar("x", 'L'), -1);
  EXPECT_EQ(vmsvdvar("x", 'L'), -1);
  EXPECT_EQ(vmsvpvxx("x", 'L', "v"), -1);
  EXPECT_EQ(create_put_var("x", "v", 3), -1);
  EXPECT_EQ(create_put_var("x", "v", 1), -1);
  EXPECT_EQ(vmsvgvxx("x", 'L'), nullptr);
}

TEST_F(Apm, SystemDateTimeAndDayOfWeekAreComputedOnRead) {
  std::string date;
  std::string dow;
  // Read twice so that a change of day between the two reads is seen.
  for (int i = 0; i < 2 && date != vmsdgdat(); ++i) {
    date = vmsvgvar("system_date");
    dow = vmsvgvar("system_dow");
  }
  EXPECT_EQ(date, vmsdgdat());
  EXPECT_EQ(dow, std::to_string(vmsdwgi(date.c_str())));
  const std::string time = vmsvgvar("system_time");
  ASSERT_EQ(time.size(), 6u);
  EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(value('G', "system_date"), date);  // stored as a global
}

TEST_F(Apm, StopApplicationTurnsYesOnceAndStaysSo) {
  ASSERT_EQ(create_put_var("stop_application", "no", 4), 0);
  EXPECT_STREQ(vmsvgvar("stop_application"), "no");  // stand-alone
  SESSBLK block{};
  sessblk_post16(&block, SESSBLK_STATUS, SESSBLK_RUNNING);
  ptmec = &block;
  EXPECT_STREQ(vmsvgvar("stop_application"), "no");
  sessblk_post16(&block, SESSBLK_QUIESCE, 1);
  EXPECT_STREQ(vmsvgvar("stop_application"), "yes");
  EXPECT_EQ(appl_soft_stop, 1);
  sessblk_post16(&block, SESSBLK_QUIESCE, 0);
  EXPECT_STREQ(vmsvgvar("stop_application"), "yes");
  // Once taken over, a quiesce does not set it again.
  ASSERT_EQ(create_put_var("stop_application", "no", 4), 0);
  sessblk_post16(&block, SESSBLK_QUIESCE, 1);
  EXPECT_STREQ(vmsvgvar("stop_application"), "no");
}

TEST_F(Apm, TermApplicationIsYesWhileAStopIsRequestedOrTheStatusIsStopped) {
  const struct {
    int16_t status, stop_request;
    const char* want;
  } cases[] = {
      {SESSBLK_RUNNING, 0, "no"}, {SESSBLK_RUNNING, 1, "yes"}, {SESSBLK_STOPPED, 0, "yes"}};
  for (const auto& c : cases) {
    ASSERT_EQ(create_put_var("term_application", "no", 4), 0);
    SESSBLK block{};
    sessblk_post16(&block, SESSBLK_STATUS, c.status);
    sessblk_post16(&block, SESSBLK_STOP_REQUEST, c.stop_request);
    ptmec = &block;
    EXPECT_STREQ(vmsvgvar("term_application"), c.want) << c.status << " " << c.stop_request;
    ptmec = nullptr;
  }
}

TEST_F(Apm, FindLooksTheStepNumberUp) {
  const struct {
    std::vector<int32_t> steps;
    int32_t number, index;
  } cases[] = {
      {{10, 20, 30}, 30, 2},  {{10, 20, 30}, 10, 0}, {{10, 20, 30}, 25, -1}, {{10, 20, 30}, 5, -1},
      {{10, 20, 30}, 31, -1}, {{5}, 5, 0},           {{5}, 6, -1},           {{}, 0, -1}};
  EXPECT_EQ(vmsmfind(10), -1);  // no application
  for (const auto& c : cases) {
    Appl app("FIND", c.steps);
    EXPECT_EQ(vmsmfind(c.number), c.index) << c.number;
  }
}

TEST_F(Apm, WithTheDebugWordSetTheHooksDoNothing) {
  vcb->debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vmsmlog("vms0108", nullptr), 0);
  EXPECT_EQ(vmsmwcal(1, nullptr, 30), 0);  // at once, without a line
  EXPECT_EQ(vmsulog("KEY", nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  int16_t flag = 0;
  checkindebug(&flag);
  EXPECT_EQ(flag, 1);
}

TEST_F(Apm, TheWaitForACallEndsBeforeItAsksTheLineWhenTheSessionStops) {
  const struct {
    int32_t soft_stop;
    int16_t status, stop_request, quiesce, result;
  } cases[] = {{1, SESSBLK_RUNNING, 0, 0, 2},
               {0, SESSBLK_RUNNING, 1, 0, 18},
               {0, SESSBLK_RUNNING, 0, 1, 18},
               {0, SESSBLK_STOPPED, 0, 0, 18}};
  for (const auto& c : cases) {
    SESSBLK block{};
    sessblk_post16(&block, SESSBLK_STATUS, c.status);
    sessblk_post16(&block, SESSBLK_STOP_REQUEST, c.stop_request);
    sessblk_post16(&block, SESSBLK_QUIESCE, c.quiesce);
    ptmec = &block;
    appl_soft_stop = c.soft_stop;
    char numbers[128] = "old";
    EXPECT_EQ(vmsmwcal(1, numbers, 0), c.result) << c.result;
    ptmec = nullptr;
  }
}

TEST_F(Apm, TheVariableTraceWritesA100CharacterValueInFourLines) {
  std::FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  vmstrace = trace;
  appl_trace = 1;
  std::string v;
  for (int i = 0; i < 100; ++i) v += static_cast<char>('a' + i % 26);
  ASSERT_EQ(create_put_var("caller", v.c_str(), 4), 0);
  vcb->mode |= VCB_MODE_NO_TRACE;
  ASSERT_EQ(create_put_var("caller", "hidden", 4), 0);
  vcb->mode &= ~VCB_MODE_NO_TRACE;
  appl_trace = 2;
  ASSERT_EQ(create_put_var("caller", "steps only", 4), 0);
  const std::string out = apmfix::contents(trace);
  vmstrace = nullptr;
  const std::string blanks(29, ' ');
  const std::regex want("V \\d\\d:\\d\\d:\\d\\d G caller           " + v.substr(0, 32) + "\n" +
                        "V" + blanks + v.substr(32, 32) + "\n" + "V" + blanks + v.substr(64, 32) +
                        "\n" + "V" + blanks + v.substr(96) + std::string(28, ' ') + "\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

// The language list is read once per process: each case in a copy, and
// in a directory of its own (the language file has a fixed name).
class VoiceLanguage : public ::testing::Test {
  vstest::CaseDir dir_;
};

TEST_F(VoiceLanguage, WithoutTheFileEveryLanguageIsUsEnglish) {
  vstest::in_child([] {
    apmfix::release();
    ASSERT_EQ(create_put_var("voice_language", "German", 4), 0);
    for (const char* lang : {"German", "Klingon", "US_English"}) {
      ASSERT_EQ(vmsvpvar("voice_language", lang), 0);
      const VLANG* e = vmsvgvlc();
      ASSERT_NE(e, nullptr) << lang;
      EXPECT_STREQ(e->code, "US");
      EXPECT_STREQ(e->name, "US_English");
    }
  });
}

TEST_F(VoiceLanguage, TheFileIsReadOnceAndOverlongLinesAndFieldsAreSkipped) {
  vstest::in_child([] {
    apmfix::release();
    vstest::write_file("tamdlang.nme",
                       "* languages\n"
                       "EN  US_English\n"
                       "TOOLONG Toolong\n" +
                           std::string("XX ") + std::string(51, 'n') + "\n" + "DE German\n" +
                           "FR " + std::string(3000, 'f') + "\n" + "ZZ" + std::string(2200, ' ') +
                           "QQ Quenya\n" + "IT  Italian  more words\n");
    ASSERT_EQ(create_put_var("voice_language", "german", 4), 0);
    const VLANG* de = vmsvgvlc();
    ASSERT_NE(de, nullptr);
    EXPECT_STREQ(de->code, "DE");
    EXPECT_STREQ(de->name, "German");
    EXPECT_EQ(vmsvgvlc(), de);  // the entry found last
    ASSERT_EQ(vmsvpvar("voice_language", "ITALIAN"), 0);
    ASSERT_NE(vmsvgvlc(), nullptr);
    EXPECT_STREQ(vmsvgvlc()->code, "IT");
    for (const char* missing : {"Toolong", "Klingon", "Quenya"}) {
      ASSERT_EQ(vmsvpvar("voice_language", missing), 0);
      EXPECT_EQ(vmsvgvlc(), nullptr) << missing;
    }
    // The list is in reverse file order.
    ASSERT_EQ(vmsvpvar("voice_language", "US_English"), 0);
    const VLANG* en = vmsvgvlc();
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(en->next, nullptr);
    vmsvdvar("voice_language", 'G');
    EXPECT_EQ(vmsvgvlc(), nullptr);
  });
}

}  // namespace pools_test
}  // namespace
