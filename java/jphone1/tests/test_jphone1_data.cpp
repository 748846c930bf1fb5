// The voice data and action natives in a real JVM (-Xcheck:jni) on a DBIFC
// store of this node: the global settings name the node, the node table
// its data directory, which holds the action databases (the six database
// actions of the real VERBS among other system actions, user actions of
// the test action module TESTACT) and a user database. The Java cases
// (DataCases.java) check what the natives answer and trace; the test
// checks the files and the test action module's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dbifc.h"
#include "javakit.h"
#include "stfix.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDataJar[] = "jphone1_cases.jar";
constexpr char kDataCases[] = "jphone1test.DataCases";
constexpr char kNode[] = "JNODE";

class Jphone1Data : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vstest::work_dir() + "/data";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::remove("TESTACT.LOG");
    vstest::write_file("VSGBL.CFG", std::string("zoz_name \"") + kNode + "\"\ndb_path \"data\"\n");
    vstest::write_file(DBIFC_NODE_FILE, std::string(kNode) + " " + dir_ + "\n");
    ASSERT_EQ(OpnSesDAE(&h_, "TEST", kNode, 1, 0, 0, 1, 0, nullptr, 0), 0);
    write_actions();
    ASSERT_EQ(CreateDA(h_, "CALLERS.DAT", 4, 64, 0), 0);
    ASSERT_EQ(PutRecDA(h_, "CALLERS.DAT", "K001", 4, DBIFC_PUT_ADD, 5, "hello"), 0);
    ASSERT_EQ(ClsFilDA(h_, "CALLERS.DAT"), 0);
  }
  void TearDown() override { CloSesDA(h_); }

  void put_actions(const char* file, const std::vector<ACTREC>& records) {
    ASSERT_EQ(CreateDA(h_, file, ACT_KEY_LEN, ACT_RECORD_SIZE, 0), 0);
    for (const ACTREC& r : records)
      ASSERT_EQ(PutRecDA(h_, file, r.key, static_cast<int>(strnlen(r.key, ACT_KEY_LEN)),
                         DBIFC_PUT_ADD, sizeof r, &r),
                0);
    ASSERT_EQ(ClsFilDA(h_, file), 0);
  }
  // System actions in key order: two others around the six database
  // actions; user actions of the test module.
  void write_actions() {
    std::vector<ACTREC> system;
    const char* names[] = {"Play_Prompt",   "Get_Record",      "Add_Record",    "Close_Database",
                           "Delete_Record", "Get_Next_Record", "Update_Record", "Wait_for_Call"};
    int key = 1;
    for (const char* n : names) {
      const bool verbs = std::string(n) != "Play_Prompt" && std::string(n) != "Wait_for_Call";
      system.push_back(stfix::action("/" + std::to_string(10 + key++), n,
                                     verbs ? "VERBS" : "TESTACT", verbs ? n : "Test_Script"));
    }
    put_actions("sysact.tbe", system);
    put_actions("useract.tbe", {stfix::action("JNOOP", "Java_Noop", "TESTACT", "Test_Noop"),
                                stfix::action("JSCRIPT", "Java_Script", "TESTACT", "Test_Script")});
  }

  vstest::JavaRun run(const std::vector<std::string>& cases) {
    return vstest::run_java(kDataJar, kDataCases, cases, vstest::Options());
  }

  std::string dir_;
  int16_t h_ = 0;
};

TEST_F(Jphone1Data, DatabasesAreCheckedCreatedAndTheDataPathAnswered) {
  const vstest::JavaRun r = run({"databases"});
  ASSERT_TRUE(r.ok()) << r.out;
  EXPECT_FALSE(fs::exists(dir_ + "/MISSING"));
  EXPECT_FALSE(fs::exists(vstest::work_dir() + "/OUTSIDE"));
  unsigned char stats[DBIFC_STATS_SIZE] = {};
  ASSERT_EQ(GetStats(h_, "NEWDB", stats), 0);
  int16_t key_len = 0, record_len = 0, create_value = 0;
  std::memcpy(&key_len, stats + DBIFC_ST_KEY_LEN, 2);
  std::memcpy(&record_len, stats + DBIFC_ST_RECORD_LEN, 2);
  std::memcpy(&create_value, stats + DBIFC_ST_CREATE_VALUE, 2);
  EXPECT_EQ(key_len, 19);
  EXPECT_EQ(record_len, 4096);
  EXPECT_EQ(create_value, 32);
  EXPECT_EQ(r.value("path"), dir_);
}

TEST_F(Jphone1Data, WithoutASessionOnThisNodeNothingIsOpened) {
  vstest::write_file("VSGBL.CFG", "zoz_name \"NOWHERE\"\ndb_path \"data\"\n");
  const vstest::JavaRun r = run({"noDatabaseSession"});
  EXPECT_TRUE(r.ok()) << r.out;
}

TEST_F(Jphone1Data, ActionTableHoldsTheDatabaseAndUserActionsOnce) {
  const vstest::JavaRun r = run({"actionTable"});
  EXPECT_TRUE(r.ok()) << r.out;
}

TEST_F(Jphone1Data, ActionsGetTheirArgumentsAndVariables) {
  const vstest::JavaRun r = run({"invocations"});
  ASSERT_TRUE(r.ok()) << r.out;
  const std::string log = vstest::read_file("TESTACT.LOG");
  EXPECT_NE(log.find("Test_Script 2 [3 9] [4 5]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Test_Script 1 [8]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Play_Prompt"), std::string::npos) << log;
  // Three calls logged: 103 and 104 called nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST_F(Jphone1Data, StaleAndMadeUpHandlesAreRefused) {
  const vstest::JavaRun r = run({"staleHandles"});
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_FALSE(fs::exists("TESTACT.LOG"));
}

TEST_F(Jphone1Data, TwoThreadsWithTwoBlocksKeepTheirOwnVariables) {
  const vstest::JavaRun r = run({"twoThreads"});
  EXPECT_TRUE(r.ok()) << r.out;
}

TEST(Jphone1Exports, ExactlyTheNativesTheClassesDeclare) {
  const std::set<std::string> names = vstest::exported_names("libjphone1.so");
  const std::vector<std::pair<std::string, std::vector<std::string>>> classes = {
      {"QXISession",
       {"nativeInitialise",
        "nativeClose",
        "nativeAnswerCall",
        "nativeMakeCall",
        "nativeDisconnectCall",
        "nativeRecordVoiceSegment",
        "nativeInitialiseSegmentList",
        "nativeAddToSegmentList",
        "nativePlayVoiceSegments",
        "nativePlayDTMFString",
        "nativeClearDTMFBuffer",
        "nativeGetDTMFString",
        "nativeConsultCall",
        "nativeTransferCall",
        "nativeConferenceCall",
        "nativeHoldCall",
        "nativeRetrieveCall",
        "nativeWaitEvent",
        "nativeCountDTMFs",
        "nativeStartAsyncPlayVoiceSegments",
        "nativeStopAsyncPlay"}},
      {"RecoPSPIntel",
       {"nativeAttachResource", "nativeDetachResource", "nativeGetRecoInfo",
        "nativePlayAndRecognise", "nativeGetDiscreteVoiceResponse",
        "nativeGetContinuousVoiceResponse"}},
      {"TTSPlayLHNT", {"nativeAttachTTS", "nativeDetachTTS", "nativePlayTTS"}},
      {"QXIVoiceDataMap", {"nativeCreateDB"}},
      {"QXIVoiceManager",
       {"nativeCheckForDB", "nativeGetDataPath", "nativeCopySegment", "nativeDeleteSegment",
        "nativeImport"}},
      {"QXIAction",
       {"nativeInitialiseClass", "nativeInitialiseVCB", "nativeInvokeAction", "nativeSetVariable",
        "nativeGetVariable", "nativeReleaseVCB"}}};
  std::set<std::string> expected;
  for (const auto& [cls, natives] : classes)
    for (const std::string& n : natives)
      expected.insert("Java_com_vantrel_telephony_calbrix_" + cls + "_" + n);
  EXPECT_EQ(names, expected);
}

}  // namespace
