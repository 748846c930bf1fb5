// Action tables and their binding, state-table loading, the names of the
// language-dependent files, startup files and the step decoder, against a
// DBIFC store written by the fixture kit.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apmfix.h"
#include "casedir.h"
#include "stfix.h"

namespace {
namespace tables_test {

using stfix::Step;

class ApmintlTables : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    stfix::log_to_file();
  }
  void TearDown() override {
    DeleteActionTable(table_);
    FreeActionFailures(fails_);
    unsetenv("VS_MSG_PREFIX");
    apmfix::Apm::TearDown();
  }
  int16_t load(const char* file) {
    return LoadActionTable(store_.session(), &table_, file, &free_);
  }
  std::string key_at(int i) const {
    return table_->slot[i] != nullptr ? std::string(table_->slot[i]->key) : "";
  }
  vstest::CaseDir dir_;  // its own databases
  stfix::Store store_;
  ACTTABLE* table_ = nullptr;
  ACTFAILS* fails_ = nullptr;
  int16_t free_ = ACT_SLOTS;
};

TEST_F(ApmintlTables, SystemActionsTakeTheirNumbersAndUserActionsTheSlotsAfter) {
  store_.actions("SYSACT.TBe", stfix::system_actions(75));
  store_.actions("USERACT.TBe", {stfix::action("MYACT", "Mine", "TESTACT", "Test_Noop")});
  ASSERT_EQ(load("sysact.tbe"), 0);
  ASSERT_EQ(load("useract.tbe"), 0);
  EXPECT_EQ(key_at(75), "MYACT");
  EXPECT_EQ(free_, 424);
  int32_t at = -1;
  EXPECT_EQ(ActionKeySearch(table_, "/08", &at), 0);
  EXPECT_EQ(at, 7);
  EXPECT_EQ(ActionKeySearch(table_, "MYACT", &at), 0);
  EXPECT_EQ(at, 75);
  EXPECT_EQ(ActionKeySearch(table_, "OTHER", &at), 4);
  EXPECT_EQ(ActionOldNumSearch(table_, 108, &at), 0);
  EXPECT_EQ(at, 7);
}

TEST_F(ApmintlTables, AGapInTheSystemNumbersLetsNoUserActionOverwriteASystemOne) {
  auto sys = stfix::system_actions(10);
  sys.push_back(stfix::action("/20", "Twenty", "TESTACT", "Test_Noop"));
  // Refused keys: outside 1 to 500, or not a number.
  for (const char* bad : {"/0", "/x", "/501", "/"})
    sys.push_back(stfix::action(bad, "Bad", "TESTACT", "Test_Noop"));
  store_.actions("SYSACT.TBe", sys);
  store_.actions("USERACT.TBe", {stfix::action("U1", "U1", "TESTACT", "Test_Noop"),
                                 stfix::action("U2", "U2", "TESTACT", "Test_Noop")});
  ASSERT_EQ(load("SYSACT.TBe"), 0);
  ASSERT_EQ(load("USERACT.TBe"), 0);
  EXPECT_EQ(key_at(19), "/20");
  EXPECT_EQ(key_at(20), "U1");
  EXPECT_EQ(key_at(21), "U2");
  EXPECT_EQ(free_, ACT_SLOTS - 22);
  int used = 0;
  for (const ACTREC* r : table_->slot) used += r != nullptr;
  EXPECT_EQ(used, 13);
  // The searches walk past the free slots of the gap.
  int32_t at = -1;
  EXPECT_EQ(ActionKeySearch(table_, "/20", &at), 0);
  EXPECT_EQ(at, 19);
  EXPECT_EQ(ActionKeySearch(table_, "U2", &at), 0);
  EXPECT_EQ(at, 21);
}

TEST_F(ApmintlTables, AMissingFileOrOneWithoutUsableKeysLoadsNothing) {
  EXPECT_EQ(load("SYSACT.TBe"), DBIFC_RC_NO_FILE);
  store_.actions("USERACT.TBe", {stfix::action("/0", "Bad", "TESTACT", "Test_Noop")});
  EXPECT_EQ(load("USERACT.TBe"), DBIFC_RC_NOT_FOUND);
}

// A table of actions of the test module, of a module that does not exist,
// with an entry the module lacks and with module names holding a path.
TEST_F(ApmintlTables, BindingReportsOneFailurePerModuleAndEntryAndRefusesPaths) {
  store_.actions("SYSACT.TBe", {stfix::action("/01", "Good", "TESTACT", "Test_Script"),
                                stfix::action("/02", "Gone1", "NOSUCHMD", "Any"),
                                stfix::action("/03", "Gone2", "NOSUCHMD", "Other"),
                                stfix::action("/04", "NoEntry", "testact", "No_Entry"),
                                stfix::action("/05", "Up", "../bin", "Test_Noop"),
                                stfix::action("/06", "Path", "a/b", "Test_Noop"),
                                stfix::action("/07", "Back", "a\\b", "Test_Noop")});
  ASSERT_EQ(load("SYSACT.TBe"), 0);
  ASSERT_EQ(ActionDllAddress(table_, &fails_), 0);
  EXPECT_NE(table_->entry[0], nullptr);
  for (int i = 1; i < 7; ++i) EXPECT_EQ(table_->entry[i], nullptr) << i;
  ASSERT_EQ(fails_->count, 5);
  EXPECT_STREQ(fails_->item[0].module, "NOSUCHMD");
  EXPECT_EQ(fails_->item[0].kind, ACT_FAIL_MODULE);
  EXPECT_EQ(fails_->item[1].kind, ACT_FAIL_ENTRY);
  EXPECT_STREQ(fails_->item[1].entry, "No_Entry");
  EXPECT_STREQ(fails_->item[1].key, "/04");
  for (int i = 2; i < 5; ++i) EXPECT_EQ(fails_->item[i].kind, ACT_FAIL_MODULE);
  EXPECT_EQ(fails_->item[2].rc, CS_RC_INVALID_PARAMETER);

  struct Case {
    const char* key;
    int16_t result;
    const char* message;
  };
  for (const Case& c :
       {Case{"/01", 0, nullptr}, Case{"/03", 1, "VSN3260"}, Case{"/04", 1, "VSN3261"}}) {
    auto h = std::make_unique<STHEADER>();
    STEP s = stfix::make_step({1, c.key, {}, {}});
    h->step[0] = &s;
    EXPECT_EQ(checkdll_prod(fails_, table_, h.get()), c.result) << c.key;
    const std::string log = stfix::logged();
    if (c.message == nullptr) {
      EXPECT_EQ(log, "") << c.key;
      continue;
    }
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    const std::string insert = c.result == 1 && c.key[2] == '3' ? "Name NOSUCHMD.dll, return code "
                                                                : "Name No_Entry, return code ";
    EXPECT_NE(log.find(insert), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

// A definition binds a module of the installation directory (the
// executor's own) alone: never a library of the loader's search path, a
// file name, or a module that lies only in the current directory.
TEST_F(ApmintlTables, ModulesAreBoundOnlyFromTheInstallationDirectory) {
  std::filesystem::copy_file(vstest::bin("libtestact.so"), "libcwdact.so");
  struct Case {
    const char* module;
    bool bound;
  };
  const Case cases[] = {{"TESTACT", true},   {"Z", false},       {"libz.so", false},
                        {"LIBZ", false},     {"CWDACT", false},  {"./CWDACT", false},
                        {"testact.", false}, {"TEST ACT", false}};
  std::vector<ACTREC> records;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    records.push_back(stfix::action("/0" + std::to_string(i + 1), "A" + std::to_string(i),
                                    cases[i].module, "Test_Noop"));
  store_.actions("SYSACT.TBe", records);
  ASSERT_EQ(load("SYSACT.TBe"), 0);
  ASSERT_EQ(ActionDllAddress(table_, &fails_), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(table_->entry[i] != nullptr, cases[i].bound) << cases[i].module;
  ASSERT_EQ(fails_->count, static_cast<int32_t>(std::size(cases)) - 1);
  for (int32_t i = 0; i < fails_->count; ++i) EXPECT_EQ(fails_->item[i].kind, ACT_FAIL_MODULE);
}

TEST_F(ApmintlTables, StoreWritesNewAndChangedRecordsBack) {
  store_.actions("SYSACT.TBe", stfix::system_actions(3));
  ASSERT_EQ(load("SYSACT.TBe"), 0);
  table_->slot[1]->changed = 1;
  std::strcpy(table_->slot[1]->name, "Renamed");
  auto added = static_cast<ACTREC*>(std::calloc(1, sizeof(ACTREC)));
  *added = stfix::action("/09", "Added", "TESTACT", "Test_Noop");
  added->is_new = 1;
  table_->slot[8] = added;
  ASSERT_EQ(StoreActionTable(store_.session(), table_, "SYSACT.TBe"), 0);
  EXPECT_EQ(table_->slot[1]->stored, 1);
  EXPECT_EQ(table_->slot[1]->changed, 0);
  EXPECT_GE(table_->slot[1]->stamp[5], 2000);

  ACTTABLE* again = nullptr;
  int16_t free_again = ACT_SLOTS;
  ASSERT_EQ(LoadActionTable(store_.session(), &again, "SYSACT.TBe", &free_again), 0);
  for (int i = 0; i < ACT_SLOTS; ++i) {
    ASSERT_EQ(again->slot[i] == nullptr, table_->slot[i] == nullptr) << i;
    if (again->slot[i] != nullptr) {
      EXPECT_EQ(std::memcmp(again->slot[i], table_->slot[i], sizeof(ACTREC)), 0) << i;
    }
  }
  DeleteActionTable(again);
  // A file not there yet is created.
  EXPECT_EQ(StoreActionTable(store_.session(), table_, "USERACT.TBe"), 0);
}

// ---- State tables -------------------------------------------------------

class Loading : public ApmintlTables {
 protected:
  void SetUp() override {
    ApmintlTables::SetUp();
    ASSERT_EQ(vmsfopen(&vcb->state_session, stfix::kNode), 0);
  }
  void TearDown() override {
    while (vcb->appl != nullptr) vmsmdelt();
    ApmintlTables::TearDown();
  }
  static std::vector<Step> steps(int n, int first = 1) {
    std::vector<Step> v;
    for (int i = 0; i < n; ++i) v.push_back({static_cast<int16_t>(first + i), "/01", {}, {}});
    return v;
  }
};

TEST_F(Loading, ThirtyStepsFillTheFirstBlockAndTheMissingSecondEndsTheTable) {
  store_.table("APP", steps(30, 10));
  ASSERT_EQ(vmsmload("app"), 0);
  const APPLREC* a = vcb->appl;
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "APP");
  EXPECT_EQ(a->step_count, 30);
  EXPECT_EQ(a->steps[29], 39);
  EXPECT_EQ(a->current_step, 0);
  EXPECT_EQ(a->saved_step, -1);
  EXPECT_EQ(apmfix::value('L', "application_name"), "APP");
  EXPECT_EQ(apmfix::value('L', "timeout_value"), "10");
  EXPECT_EQ(apmfix::value('L', "previous_rc"), "0");
}

TEST_F(Loading, TheOldFormatTakesTheKeyOfTheActionWithItsOldNumber) {
  store_.actions("SYSACT.TBe", stfix::system_actions(5));
  ASSERT_EQ(load("SYSACT.TBe"), 0);
  vcb->actions = table_;
  Step matched{1, "", {{'C', "hello"}}, {{0, 2}}, 103};
  Step unmatched{2, "", {}, {}, 999};
  store_.old_table("OLD", {matched, unmatched});
  ASSERT_EQ(vmsmload("OLD"), 0);
  vcb->actions = nullptr;
  const STHEADER* h = vcb->appl->table;
  EXPECT_EQ(h->record.marker, -1);
  EXPECT_STREQ(h->step[0]->key, "/03");
  EXPECT_STREQ(h->step[0]->parm[0].value, "hello");
  EXPECT_EQ(h->step[0]->edge[0], 2);
  EXPECT_STREQ(h->step[1]->key, "");
  EXPECT_EQ(h->step[2], nullptr);
}

TEST_F(Loading, FailuresLeaveTheStackAsItWas) {
  const auto over = steps(ST_MAX_STEPS + 1);
  store_.table("BIG", over);
  store_.table("FULL", steps(ST_MAX_STEPS));
  // A block that is not a whole number of steps.
  store_.table("ODD", steps(2));
  store_.put("ODD.st", "0", std::string(ST_STEP_SIZE + 1, 'x'));
  // A file without ".hd" and without block "0".
  store_.put("NONE.st", "7", std::string(ST_OLD_STEP_SIZE, 'x'));
  struct Case {
    const char* name;
    int32_t rc;
  };
  for (const Case& c : {Case{"NONE", DBIFC_RC_NOT_FOUND}, Case{"NOFILE", DBIFC_RC_NO_FILE},
                        Case{"BIG", ST_RC_DAMAGED}, Case{"ODD", ST_RC_DAMAGED},
                        Case{"../X", DBIFC_RC_NO_FILE}, Case{"A/B", DBIFC_RC_NO_FILE}}) {
    EXPECT_EQ(vmsmload(c.name), c.rc) << c.name;
    EXPECT_EQ(vcb->appl, nullptr) << c.name;
  }
  EXPECT_NE(stfix::logged().find("VSN3133"), std::string::npos);
  ASSERT_EQ(vmsmload("FULL"), 0);
  EXPECT_EQ(vcb->appl->step_count, ST_MAX_STEPS);
}

TEST_F(Loading, TextsWithoutTheirEndAreCutWithinTheirWidth) {
  STEP s = stfix::make_step({5, "/01", {{'C', "x"}}, {}});
  std::memset(s.comment, 'c', sizeof s.comment);
  std::memset(s.parm[0].value, 'v', sizeof s.parm[0].value);
  std::memset(s.parm[1].value, 'w', sizeof s.parm[1].value);
  s.parm[1].type = 'C';
  store_.table("RAW", std::vector<STEP>{s});
  ASSERT_EQ(vmsmload("RAW"), 0);
  const STEP* got = vcb->appl->table->step[0];
  EXPECT_EQ(std::string(got->parm[0].value), std::string(ST_VALUE_LEN - 1, 'v'));
  EXPECT_EQ(std::string(got->comment), std::string(ST_COMMENT_LEN - 1, 'c'));
  int16_t count = 0;
  char types[5] = {};
  char* args[4] = {};
  vmsmdcod(vcb->appl->table->step[0], &count, types, args);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::strlen(args[1]), static_cast<std::size_t>(ST_VALUE_LEN - 1));
}

TEST_F(Loading, AnApplicationLoadedFromAnotherGivesItBackWhenReleased) {
  store_.table("A", steps(3));
  store_.table("B", steps(2, 50));
  ASSERT_EQ(vmsmload("A"), 0);
  APPLREC* a = vcb->appl;
  a->current_step = 2;
  ASSERT_EQ(vmsmload("B"), 0);
  EXPECT_EQ(vcb->appl->link, a);
  EXPECT_EQ(vcb->appl->steps[0], 50);
  EXPECT_EQ(vmsmdelt(), 0);
  EXPECT_EQ(vcb->appl, a);
  EXPECT_EQ(a->current_step, 2);
  EXPECT_EQ(apmfix::value('L', "application_name"), "A");
}

TEST_F(Loading, AVoiceLogicServerThatCannotBeOpenedPopsTheApplication) {
  store_.table("A", steps(1));
  store_.table("B", steps(1));
  ASSERT_EQ(vmsmload("A"), 0);
  APPLREC* a = vcb->appl;
  create_put_var("voice_logic_srvr", "NOSUCHND", 4);
  EXPECT_EQ(vmsmload("B"), DBIFC_RC_UNKNOWN_NODE);
  EXPECT_EQ(vcb->appl, a);
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN3052"), std::string::npos) << log;
  EXPECT_NE(log.find("NOSUCHND"), std::string::npos) << log;
}

TEST_F(Loading, TheApplicationsStartupFileFillsItsLocalPool) {
  store_.table("A", steps(1));
  std::filesystem::create_directory("su");
  create_put_var("appl_su_path", "su/", 4);
  stfix::startup("su/A.su", {{"greeting", "Hello there"}, {"timeout_value", "99"}});
  ASSERT_EQ(vmsmload("A"), 0);
  EXPECT_EQ(apmfix::value('L', "greeting"), "Hello there");
  // The loader's own locals come after the file.
  EXPECT_EQ(apmfix::value('L', "timeout_value"), "10");
}

// ---- Names of language-dependent files ----------------------------------

TEST(LanguageFiles, NamesFollowTypeLanguageAndForm) {
  struct Case {
    int16_t type;
    const char* language;
    int16_t form;
    int16_t rc;
    const char* name;
  };
  for (const Case& c :
       {Case{2, "US", 0, 0, "ABC_US.VLM"}, Case{2, "e", 0, 0, "ABC.PRe"},
        Case{0, "US", 2, 0, "ABCUS"}, Case{1, "FR", 1, 0, "ABC.SGf"},
        Case{3, "german", 2, 0, "ABC_GE.TXS"}, Case{4, "US", 2, 0, "ABC_US.ADS"},
        Case{5, "US", 2, 1, "ABC"}, Case{2, "US", 3, 1, "ABC"}, Case{2, "USA", 0, 1, "ABC"},
        Case{2, "QQ", 1, 2, "ABC"}, Case{2, "#xx", 2, 2, "ABC"}}) {
    char name[32] = "ABC";
    EXPECT_EQ(GetVoiceLangFilename(name, c.type, c.language, c.form), c.rc) << c.language;
    EXPECT_STREQ(name, c.name) << c.type << " " << c.language << " " << c.form;
  }
  char out[4] = {};
  EXPECT_EQ(GetVoiceLangCodeVer(out, "9z", 2), 0);
  EXPECT_STREQ(out, "9z");
  EXPECT_EQ(GetVoiceLangCodeVer(out, "fl", 1), 0);
  EXPECT_STREQ(out, "x");
}

TEST(LanguageFiles, TheOwnNodeTakesTheLongFormAndAFailureRetriesInUsEnglish) {
  char name[32] = "ABC";
  EXPECT_EQ(GetNodeVoiceLangFilename(name, 1, "e", ""), 0);
  EXPECT_STREQ(name, "ABC_e.SEG");
  char retry[32] = "ABC";
  EXPECT_EQ(GetNodeVoiceLangFilename(retry, 9, "QQQ", ""), 0);
  EXPECT_STREQ(retry, "ABC_UK.VLM");
}

// ---- Startup files and the step decoder ---------------------------------

TEST_F(ApmintlTables, StartupLinesSetVariablesAndLaterLinesOverride) {
  vstest::write_file("s.cfg",
                     "* a comment\n"
                     "greeting \"Hello there\"\n"
                     "quoted 'single one'\n"
                     "abcdefghijklmnopqrest of line\n"
                     "\n"
                     "greeting again\n"
                     "plain value more\n");
  ASSERT_EQ(vmsmstup("s.cfg", 'G'), 0);
  EXPECT_EQ(apmfix::value('G', "greeting"), "again");
  EXPECT_EQ(apmfix::value('G', "quoted"), "single one");
  EXPECT_EQ(apmfix::value('G', "abcdefghijklmnop"), "qrest");
  EXPECT_EQ(apmfix::value('G', "plain"), "value");
  const std::string log = stfix::logged();
  EXPECT_EQ(log.find("VSN3055"), log.rfind("VSN3055")) << log;
  EXPECT_NE(log.find("VSN3055"), std::string::npos) << log;

  EXPECT_EQ(vmsmstup("", 'G'), -1);
  EXPECT_EQ(vmsmstup("missing.cfg", 'L'), -1);
  EXPECT_EQ(vmsmstup("missing.cfg", 'G'), -1);
  const std::string missing = stfix::logged();
  EXPECT_NE(missing.find("VSN3053"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("VSN3054"), missing.rfind("VSN3054")) << missing;
  EXPECT_NE(missing.find("missing.cfg"), std::string::npos) << missing;
}

TEST(StepDecoder, EmptySlotsBeforeTheLastParameterKeepTheirPlace) {
  STEP s = stfix::make_step({1, "/01", {{'C', "one"}, {0, ""}, {'V', "var"}}, {}});
  int16_t count = -1;
  char types[5] = {};
  char* args[4] = {};
  ASSERT_EQ(vmsmdcod(&s, &count, types, args), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(types[0], 'C');
  EXPECT_EQ(types[1], 0);
  EXPECT_EQ(types[2], 'V');
  EXPECT_STREQ(args[0], "one");
  EXPECT_EQ(args[1], nullptr);
  EXPECT_STREQ(args[2], "var");
  EXPECT_EQ(args[3], nullptr);
  STEP empty = stfix::make_step({2, "/01", {}, {}});
  vmsmdcod(&empty, &count, types, args);
  EXPECT_EQ(count, 0);
}

}  // namespace tables_test
}  // namespace
