// The message log: identifiers to catalogue messages, where the lines go,
// the telephony error messages, the user message log and the log ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "apm.h"
#include "apmfix.h"
#include "nmlog.h"
#include "rexxrun.h"
#include "sysk_guard.h"
#include "sysk_sem.h"
#include "testenv.h"

namespace {

using apmfix::Appl;

const std::string kStamp = R"(\d\d/\d\d \d\d:\d\d:\d\d\.\d\d)";

// Lines logged to the file "apm.log" with the message numbers shown.
class Log : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    // The catalogue, and the system data that gives the message prefix.
    for (const char* f : {"EMSG.MFL", "SYSDATA.SYS"})
      if (!std::filesystem::exists(f)) std::filesystem::copy_file(vstest::bin(f), f);
    std::filesystem::remove("apm.log");
    std::strcpy(vcb->log_file, "apm.log");
    setenv("VS_MSG_PREFIX", "Y", 1);
  }
  void TearDown() override {
    unsetenv("VS_MSG_PREFIX");
    apmfix::Apm::TearDown();
  }
  // The logged lines after the time stamp and one blank, each checked for
  // the stamp.
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(vstest::read_file("apm.log"));
    const std::regex stamped(kStamp + " (.*)");
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(l, m, stamped)) << l;
      out.push_back(m.size() > 1 ? m[1].str() : l);
    }
    std::filesystem::remove("apm.log");
    return out;
  }
  // Only the message numbers of the logged lines (without a location).
  static std::vector<std::string> numbers() {
    std::vector<std::string> out;
    for (const std::string& l : lines()) out.push_back(l.substr(15, 4));
    return out;
  }
};

const std::string kNoPlace(11, ' ');
const std::string kPrefix = "VSN";  // the sample's message prefix

TEST_F(Log, IdentifiersSelectTheirCatalogueMessage) {
  const struct {
    const char* id;
    const char* insert;
    std::string text;
  } cases[] = {
      {"vms0108", nullptr, "3108 Executor started under the session monitor"},
      {"vms0005", "X.TXT", "3005 User message file X.TXT cannot be opened"},
      // 3028 and 3032 are the node's and the speech server's: the executor's own texts.
      {"vms0028", "DEMO", "3928 The initial application DEMO cannot be loaded"},
      {"vms32", "7 (appl=DEMO step=5 return code=0)",
       "3932 An edge leads to a step that is not in the table: edge 7 (appl=DEMO step=5 return "
       "code=0)"},
      {"gerr0654", nullptr,
       "0654 Telephony request ended unexpectedly: a terminating tone ended "
       "the input"},
      {"gerr612", nullptr, "0612 Telephony server failure: an argument or request was refused"},
      {"Caller hung up", "ignored", "3270 Caller hung up"},
      {"vmsX12", nullptr, "3270 vmsX12"},
      {"gerr12345", nullptr, "3270 gerr12345"},
      {"VMS0108", nullptr, "3270 VMS0108"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vmsmlog(c.id, c.insert), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{kNoPlace + " " + kPrefix + c.text}) << c.id;
  }
}

TEST_F(Log, TheLineNamesTheApplicationAndItsStep) {
  Appl app("ORDERS", {10, 20, 30});
  app.rec().current_step = 1;
  vmsmlog("vms0108", nullptr);
  app.rec().current_step = APPL_NO_STEP;
  vmsmlog("vms0108", nullptr);
  unsetenv("VS_MSG_PREFIX");
  vmsmlog("vms0108", nullptr);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "ORDER(0020) VSN3108 Executor started under the session monitor",
                         kNoPlace + " VSN3108 Executor started under the session monitor",
                         kNoPlace + " Executor started under the session monitor"}));
}

TEST_F(Log, WithoutAFileTheLineGoesToStandardOutputAndModeBitZeroSilencesIt) {
  const struct { const char* file; } cases[] = {{""}, {"nodir/apm.log"}};
  for (const auto& c : cases) {
    std::strcpy(vcb->log_file, c.file);
    testing::internal::CaptureStdout();
    vmsmlog("vms0108", nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex(kStamp + " {13}VSN3108 Executor started under the "
                                                          "session monitor\n")))
        << out;
  }
  vcb->mode |= VCB_MODE_NO_LOG;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vmsmlog("vms0108", nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Once the node's stop has begun (it made "VS_NODEENDS"), the node refuses
// the application's requests: one line says the node is stopping, and the
// failures the refusals bring are not written while it stops.
TEST_F(Log, OnceTheNodeIsStoppingOneLineSaysSoAndNoFailureFollows) {
  vmsmlog("vms0108", nullptr);
  void* ending = nullptr;
  ASSERT_EQ(cs_shmem_create(&ending, "VS_NODEENDS", 0, 4), CS_RC_OK);
  vmsmlog("vms0137", "VLM(WELCOME) Seg(GREETING)");
  vmsmlog("gerr0649", nullptr);
  vmsmlog("vms0034", "appl=DEMO step=3");
  cs_shmem_destroy(ending);
  // Once the stop's name is gone (a node started later), they are again.
  vmsmlog("vms0004", nullptr);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         kNoPlace + " VSN3108 Executor started under the session monitor",
                         kNoPlace + " VSN3933 The node is stopping: the application ends with it",
                         kNoPlace + " VSN3004 The action ended with an error"}));
}

TEST_F(Log, TelephonyFailuresGiveTheirMessagesAndTheClosingOneUnlessHandled) {
  const struct {
    int32_t result, detail;
    const char* handle_acterr;  // null: no variable
    bool rexx;
    std::vector<std::string> logged;
  } cases[] = {
      {-1, 12, nullptr, false, {"0612", "3004"}},
      {-1, 12, "20", false, {"0612"}},
      {-1, 12, "25", false, {"0612", "3004"}},  // no such step
      {-1, 12, "20x", false, {"0612", "3004"}},
      {-1, 0, nullptr, false, {"0600", "3004"}},
      {-1, 49, nullptr, false, {"0649", "3004"}},
      {-1, 77, nullptr, false, {"3094", "3004"}},
      {350, 0, nullptr, false, {"0350", "3004"}},
      {250, 0, nullptr, false, {"0250", "3004"}},
      {200, 0, nullptr, false, {"0200", "3004"}},
      {0, 0, nullptr, false, {"3094", "3004"}},
      {5, 0, nullptr, false, {"0655", "3004"}},
      {29, 0, nullptr, false, {"0679", "3004"}},
      {30, 0, nullptr, false, {"3094", "3004"}},
      {-2, 0, nullptr, false, {"3094", "3004"}},
      {-1, 12, "1", true, {"0612"}},
      {-1, 12, "20", true, {"0612", "3004"}},
  };
  for (const auto& c : cases) {
    Appl app("VERR", {10, 20, 30});
    // In REXX mode the variable is the running program's.
    auto step = [&] {
      if (c.handle_acterr != nullptr) {
        ASSERT_EQ(create_put_var("handle_acterr", c.handle_acterr, 4), 0);
      }
      EXPECT_EQ(vmsmverr(c.result, c.detail), 0);
    };
    if (c.rexx) {
      vcb->mode |= VCB_MODE_REXX;
      apmfix::run_rexx("call probe; return 0", step);
      vcb->mode &= ~VCB_MODE_REXX;
    } else {
      step();
      vmsvdvar("handle_acterr", 'G');
    }
    EXPECT_EQ(numbers(), c.logged) << c.result << " " << c.detail;
  }
  // The inserts of the two texts of our own.
  vmsmverr(-1, 77);
  vmsmverr(0, 0);
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], kNoPlace + " VSN3094 Telephony request failed: -1 reason: 77");
  EXPECT_EQ(l[2], kNoPlace + " VSN3094 Telephony request failed: received: 0");
}

// User messages from "usrlogms.ere".
class UserLog : public Log {
 protected:
  void SetUp() override {
    Log::SetUp();
    unsetenv("VS_MSG_PREFIX");
    vstest::write_file("usrlogms.ere",
                       "* user messages\n"
                       "*GREET commented out\n"
                       "GREET Hello %s, welcome\n"
                       "PLAIN Text only\n"
                       "HOSTILE %n%s%s%n %x\n"
                       "LONG " +
                           std::string(140, 'l') + "\n" + "FULL " + std::string(120, 'f') + "%s\n" +
                           "WIDE " + std::string(300, 'w') + " TAIL continued\n" +
                           std::string("NUL before\0 hidden\n", 19) + "AFTER the nul\n" +
                           "LAST no new-line");
  }
};

TEST_F(UserLog, TheKeyedLineWithTheInsertInPlaceOfTheFirstPercentS) {
  const std::string l128(128, 'l');
  const std::string i128(128, 'i');  // a line holds 128 characters of text
  const struct {
    const char* key;
    std::string insert;
    int32_t rc;
    std::vector<std::string> logged;
  } cases[] = {
      {"GREET", "Bob", 0, {"Hello Bob, welcome"}},
      {"greet", "Bob", 0, {"Hello Bob, welcome"}},
      {"PLAIN", "unused", 0, {"Text only"}},
      {"HOSTILE", "I", 0, {"%nI%s%n %x"}},
      {"LONG", "", 0, {"User message LONG was cut to fit the log line", l128}},
      {"GREET",
       std::string(200, 'i'),
       0,
       {"User message GREET was cut to fit the log line", "Hello " + i128.substr(6)}},
      {"WIDE", "", 0, {"User message WIDE was cut to fit the log line", std::string(128, 'w')}},
      {"TAIL", "", 1, {"User message TAIL is not in the user message file"}},
      {"LAST", "", 0, {"User message LAST was cut to fit the log line", "no new-line"}},
      {"NOKEY", "", 1, {"User message NOKEY is not in the user message file"}},
      {"NUL", "", 0, {"before"}},
      {"AFTER", "", 0, {"the nul"}},
      {"GRE", "", 1, {"User message GRE is not in the user message file"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vmsulog(c.key, c.insert.c_str()), c.rc) << c.key;
    std::vector<std::string> want;
    for (const std::string& w : c.logged) want.push_back(kNoPlace + " " + w);
    EXPECT_EQ(lines(), want) << c.key;
  }
}

TEST_F(UserLog, ALineLongerThan158CharactersIsCut) {
  // 17 + 1 + 11 + 1 + 120 + 128 characters before the cut.
  EXPECT_EQ(vmsulog("FULL", std::string(128, 'i').c_str()), 0);
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], kNoPlace + " User message FULL was cut to fit the log line");
  EXPECT_EQ(l[1], kNoPlace + " " + std::string(120, 'f') + std::string(158 - 30 - 120, 'i'));
  // With the prefix the key leads the text and the line may be longer by it.
  setenv("VS_MSG_PREFIX", "y", 1);
  EXPECT_EQ(vmsulog("GREET", "Ann"), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{kNoPlace + " GREET Hello Ann, welcome"});
}

TEST_F(UserLog, AMissingFileIsReportedWithItsName) {
  std::filesystem::remove("usrlogms.ere");
  EXPECT_EQ(vmsulog("GREET", "x"), 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         kNoPlace + " User message file usrlogms.ere cannot be opened",
                         kNoPlace + " User message GREET is not in the user message file"}));
  // A file spelled in another case is the same file.
  vstest::write_file("USRLOGMS.ERE", "GREET Hi\n");
  EXPECT_EQ(vmsulog("GREET", "x"), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{kNoPlace + " Hi"});
}

// The ring of a session block in this process, "QX_TMEC.SEM" made here.
class LogRing : public Log {
 protected:
  void SetUp() override {
    Log::SetUp();
    ASSERT_EQ(cs_mutexsem_create(mutex_.out(), SESSBLK_MUTEX, 0, CS_MUTEX_FREE), CS_RC_OK);
    std::strcpy(block_.session_name, "RING");
    sessblk_put32(&block_, SESSBLK_LOG_MAX, 100000);
    std::filesystem::remove("RING.LOG");
  }
  std::vector<std::string> in_order() const {
    int32_t order[SESSBLK_LOG_LINES];
    std::vector<std::string> out;
    for (int32_t i = 0, n = apm_ring_order(&block_, order); i < n; ++i)
      out.push_back(block_.log_ring[order[i]]);
    return out;
  }
  SESSBLK block_{};
  vstest::MutexGuard mutex_;
};

TEST_F(LogRing, The33rdLineAfterAResetLandsInLineZeroAndTheRingWraps) {
  ASSERT_EQ(SessMonResetLog(&block_, nullptr), 0);
  const std::string reset = block_.log_ring[0];
  std::vector<std::string> written{reset};
  for (int i = 1; i <= 31; ++i) {
    written.push_back("line " + std::to_string(i));
    apm_ring_append(&block_, written.back().c_str());
  }
  EXPECT_EQ(sessblk_get16(&block_, SESSBLK_LOG_POS), 0);
  EXPECT_EQ(sessblk_get16(&block_, SESSBLK_LOG_WRAPPED), 1);
  EXPECT_EQ(in_order(), written);
  apm_ring_append(&block_, "line 32");
  EXPECT_EQ(sessblk_get16(&block_, SESSBLK_LOG_POS), 1);
  EXPECT_STREQ(block_.log_ring[0], "line 32");
  written.erase(written.begin());
  written.push_back("line 32");
  EXPECT_EQ(in_order(), written);
  std::string file;
  for (const std::string& l : std::vector<std::string>{reset}) file += l + "\n";
  for (int i = 1; i <= 32; ++i) file += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(vstest::read_file("RING.LOG"), file);
}

TEST_F(LogRing, ALineIsCutAt150CharactersAndAtItsNewLine) {
  const struct {
    std::string text, stored;
  } cases[] = {{std::string(200, 'x'), std::string(150, 'x')},
               {std::string(150, 'y'), std::string(150, 'y')},
               {"first\nsecond", "first"},
               {"", ""}};
  for (const auto& c : cases) {
    std::memset(block_.log_ring[sessblk_get16(&block_, SESSBLK_LOG_POS)], 'z',
                SESSBLK_LOG_LINE_LEN);
    const int16_t at = sessblk_get16(&block_, SESSBLK_LOG_POS);
    apm_ring_append(&block_, c.text.c_str());
    EXPECT_EQ(std::string(block_.log_ring[at]), c.stored);
    EXPECT_EQ(block_.log_ring[at][SESSBLK_LOG_TEXT_MAX], '\0');
  }
  EXPECT_EQ(in_order().size(), 4u);
}

TEST_F(LogRing, UnderTheMonitorTheLogGoesToTheRing) {
  ptmec = &block_;
  htmecsem = mutex_.get();
  vcb->monitor_mode = 1;
  vmsmlog("vms0108", nullptr);
  EXPECT_EQ(sessblk_get16(&block_, SESSBLK_LOG_POS), 1);
  EXPECT_TRUE(std::regex_match(
      std::string(block_.log_ring[0]),
      std::regex(kStamp + " {13}VSN3108 Executor started under the session monitor")))
      << block_.log_ring[0];
  EXPECT_FALSE(std::filesystem::exists("apm.log"));
  EXPECT_EQ(vstest::read_file("RING.LOG"), std::string(block_.log_ring[0]) + "\n");
  htmecsem = nullptr;
}

}  // namespace
