// Parameter files: look-ups per channel, card and default along the NIF
// statement of a Telephony Server configuration, the "CHAN=" structure,
// broken files and their messages, allocation failures, and look-ups on
// many threads.
#include <atomic>
#include <fstream>
#include <thread>

#include "parmfix.h"
#include "phmem.h"
#include "scramble.h"

using namespace parmfix;

namespace {

class ParmFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install(); }
  void SetUp() override {
    std::memset(&pib_, 0, sizeof pib_);
    phsubr_set_log_hook(log_hook);
    take_log();
    nif_ = statement("NIF");
  }
  void TearDown() override {
    prmcfgend(&pib_, &cfg_);
    phsubr_set_log_hook(nullptr);
  }

  PIB pib_;
  PRM_CFG cfg_{};
  std::string nif_;
};

struct Lookup {
  enum Kind { Chan, Card } kind;
  uint16_t channel;
  const char* id;
  int16_t rc;
  const char* value;  // null: none
};

// Which file answers: the channel's own file, the all-channel file, then
// the default (definition) file; for the card, the card file, the
// all-card file, then the default.
TEST_F(ParmFiles, ChannelThenCardThenDefault) {
  ASSERT_EQ(prmcfginit(&pib_, 8, nif_.c_str(), 1, &cfg_), PRM_RC_OK);
  const Lookup cases[] = {
      {Lookup::Chan, 1, "RNGC", 0, "1"},       // channel file PARM0004
      {Lookup::Chan, 4, "rngc", 0, "1"},       // ids ignore case
      {Lookup::Chan, 8, "RNGC", 0, "1"},       // PARM0004 again, for channel 8
      {Lookup::Chan, 5, "RNGC", 0, "3"},       // PARM0005 lacks it: all-channel file
      {Lookup::Chan, 7, "RNGC", 0, "3"},       // no channel file
      {Lookup::Chan, 5, "GAIN", 0, "-2"},      // PARM0005 ("gain")
      {Lookup::Chan, 2, "GAIN", 0, "3"},       // all-channel file
      {Lookup::Chan, 1, "TONE", 0, "MF R2"},   // quoted, with its blank
      {Lookup::Chan, 7, "TONE", 0, "DTMF"},    // default
      {Lookup::Chan, 1, "PROT", 0, "ETS300"},  // never a card file
      {Lookup::Chan, 1, "CLKS", 0, "SLAVE"},   // never the all-card file
      {Lookup::Chan, 3, "NONE", 3, nullptr},
      {Lookup::Card, 0, "PROT", 0, "QSIG"},  // card file
      {Lookup::Card, 0, "IDLE", 0, "0xD5"},
      {Lookup::Card, 0, "CLKS", 0, "MASTER"},  // all-card file
      {Lookup::Card, 0, "RNGC", 0, "2"},       // never channel files: default
      {Lookup::Card, 0, "GAIN", 0, "0"},       // never the all-channel file
      {Lookup::Card, 0, "NONE", 3, nullptr},
  };
  for (const auto& c : cases) {
    const char* value = "unset";
    const int16_t rc = c.kind == Lookup::Chan
                           ? prmgetchanvalue(&pib_, &cfg_, c.channel, c.id, PRM_MODE_QUIET, &value)
                           : prmgetcardvalue(&pib_, &cfg_, c.id, PRM_MODE_QUIET, &value);
    const std::string what = std::string(c.kind == Lookup::Chan ? "channel " : "card ") +
                             std::to_string(c.channel) + " " + c.id;
    EXPECT_EQ(rc, c.rc) << what;
    if (c.value != nullptr) {
      ASSERT_NE(value, nullptr) << what;
      EXPECT_STREQ(value, c.value) << what;
    } else {
      EXPECT_EQ(value, nullptr) << what;
    }
  }
  EXPECT_TRUE(take_log().empty());

  // Channels outside 1 to the count.
  const char* value = nullptr;
  EXPECT_EQ(prmgetchanvalue(&pib_, &cfg_, 9, "RNGC", PRM_MODE_ERROR, &value), PRM_RC_FAILED);
  EXPECT_EQ(prmgetchanvalue(&pib_, &cfg_, 0, "RNGC", PRM_MODE_ERROR, &value), PRM_RC_FAILED);
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"E bad channel 9 passed to prmgetchanvalue, max = 8",
                                      "E bad channel 0 passed to prmgetchanvalue, max = 8"}));
}

TEST_F(ParmFiles, ChannelStructure) {
  ASSERT_EQ(prmcfginit(&pib_, 8, nif_.c_str(), 1, &cfg_), PRM_RC_OK);
  EXPECT_EQ(cfg_.usChannels, 8);
  // PARM0004 serves channels 1 to 4 and 8 and is loaded once.
  EXPECT_EQ(cfg_.usChanFiles, 2);
  const int16_t files[8] = {0, 0, 0, 0, 1, 1, -1, 0};
  const int32_t shared[8] = {0, 1, 1, 1, 0, 1, 0, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(cfg_.pChan[i].sFileIndex, files[i]) << i;
    EXPECT_EQ(cfg_.pChan[i].lShared, shared[i]) << i;
    EXPECT_EQ(cfg_.pChan[i].pszSubStmt == nullptr, i == 6) << i;
  }
  EXPECT_EQ(cfg_.pChan[1].pszSubStmt, cfg_.pChan[0].pszSubStmt);
  EXPECT_STREQ(cfg_.pChan[0].pszSubStmt,
               "CHAN=(1 TO 4) CHAN_FILE=PARM0004.DTA NIF_RANGE=(1 TO 4) ");
  EXPECT_NE(cfg_.hntDefault, nullptr);
  EXPECT_NE(cfg_.hntAllCard, nullptr);
  EXPECT_NE(cfg_.hntCard, nullptr);
  EXPECT_NE(cfg_.hntAllChan, nullptr);
  int16_t n = 0;
  ASSERT_EQ(NT_Size(&pib_, cfg_.hntDefault, &n), 0);
  EXPECT_EQ(n, 6);  // every parameter of the definition file
  char* name = nullptr;
  ASSERT_EQ(NT_GetData(&pib_, cfg_.hntFileNames, 1, &name, nullptr), 0);
  EXPECT_STREQ(name, "PARM0005.DTA");

  // The context is the caller's: prmcfgend clears it.
  EXPECT_EQ(prmcfgend(&pib_, &cfg_), 0);
  EXPECT_EQ(cfg_.pChan, nullptr);
  EXPECT_EQ(cfg_.hntDefault, nullptr);
  EXPECT_EQ(cfg_.usChannels, 0);
}

TEST_F(ParmFiles, KeywordsOfTheStatement) {
  // The configuration pass's use: the structure only, no files.
  const std::string vp = statement("VP");
  ASSERT_EQ(prmcfginit(&pib_, 8, vp.c_str(), 0, &cfg_), PRM_RC_OK);
  EXPECT_EQ(cfg_.hntDefault, nullptr);
  EXPECT_EQ(cfg_.hntFileNames, nullptr);
  struct {
    uint16_t channel;
    const char* keyword;
    int16_t rc;
    const char* value;
  } cases[] = {
      {1, "NIF_RANGE=", 0, "1 TO 2"},  // its own sub-statement
      {2, "NIF_RANGE=", 0, "1 TO 2"},
      {3, "NIF_RANGE=", 0, "1 TO 8"},  // the statement's
      {8, "DEV_NAME=", 0, "dxxxB1"},
      {9, "DLL=", 0, "DLGVOICE"},  // no such channel: the statement alone
      {1, "CHAN_FILE=", 3, nullptr},
  };
  for (const auto& c : cases) {
    const char* value = nullptr;
    EXPECT_EQ(prmgetcfgvalue(&pib_, &cfg_, c.channel, c.keyword, PRM_MODE_QUIET, &value), c.rc)
        << c.channel << " " << c.keyword;
    if (c.value != nullptr) {
      EXPECT_STREQ(value, c.value) << c.channel << " " << c.keyword;
    }
  }
  // An answer stays valid across later look-ups.
  const char* first = nullptr;
  const char* second = nullptr;
  ASSERT_EQ(prmgetcfgvalue(&pib_, &cfg_, 1, "NIF_RANGE=", PRM_MODE_QUIET, &first), 0);
  ASSERT_EQ(prmgetcfgvalue(&pib_, &cfg_, 3, "NIF_RANGE=", PRM_MODE_QUIET, &second), 0);
  EXPECT_STREQ(first, "1 TO 2");
  EXPECT_STREQ(second, "1 TO 8");
  prmcfgend(&pib_, &cfg_);

  // A channel without its own keyword takes the first one of the whole
  // statement, even from another channel's sub-statement.
  ASSERT_EQ(prmcfginit(&pib_, 8, nif_.c_str(), 0, &cfg_), PRM_RC_OK);
  const char* value = nullptr;
  ASSERT_EQ(prmgetcfgvalue(&pib_, &cfg_, 6, "NIF_RANGE=", PRM_MODE_QUIET, &value), 0);
  EXPECT_STREQ(value, "1 TO 4");
  ASSERT_EQ(prmgetcfgvalue(&pib_, &cfg_, 5, "CHAN_FILE=", PRM_MODE_QUIET, &value), 0);
  EXPECT_STREQ(value, "PARM0005.DTA");
  ASSERT_EQ(prmgetcfgvalue(&pib_, &cfg_, 7, "CHAN_FILE=", PRM_MODE_QUIET, &value), 0);
  EXPECT_STREQ(value, "PARM0004.DTA");

  // A missing keyword, by mode.
  EXPECT_EQ(messages([&] {
              EXPECT_EQ(prmgetcfgvalue(&pib_, &cfg_, 1, "NONE=", PRM_MODE_ERROR, &value), 3);
              EXPECT_EQ(prmgetcfgvalue(&pib_, &cfg_, 1, "NONE=", PRM_MODE_WARNING, &value), 3);
              EXPECT_EQ(prmgetcfgvalue(&pib_, &cfg_, 1, "NONE=", PRM_MODE_QUIET, &value), 3);
            }),
            (std::vector<std::string>{
                "Required keyword NONE= is missing from the configuration statement",
                "Keyword NONE= is not in the configuration statement"}));
}

TEST_F(ParmFiles, MissingParameterByMode) {
  ASSERT_EQ(prmcfginit(&pib_, 8, nif_.c_str(), 1, &cfg_), PRM_RC_OK);
  const char* value = nullptr;
  EXPECT_EQ(prmgetchanvalue(&pib_, &cfg_, 1, "XYZ", PRM_MODE_ERROR, &value), 3);
  EXPECT_EQ(prmgetcardvalue(&pib_, &cfg_, "XYZ", PRM_MODE_WARNING, &value), 3);
  EXPECT_EQ(prmgetcardvalue(&pib_, &cfg_, "XYZ", 0, &value), 3);
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"E Error - cannot find value for parameter XYZ",
                                      "W Warning - cannot find value for parameter XYZ"}));
  // Arguments that ask nothing go the not-found way.
  EXPECT_EQ(prmgetvalue(&pib_, "RNGC", nullptr, nullptr, nullptr, PRM_MODE_QUIET, &value), 3);
  EXPECT_EQ(prmgetvalue(&pib_, "RNGC", cfg_.hntDefault, nullptr, nullptr, 0, nullptr), 3);
  EXPECT_EQ(prmgetvalue(&pib_, "", cfg_.hntDefault, nullptr, nullptr, PRM_MODE_ERROR, &value), 3);
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"E prmgetvalue no name tables",
                                      "E prmgetvalue no value address", "E prmgetvalue no parm id",
                                      "E Error - cannot find value for parameter "}));
  // Null tables are skipped.
  EXPECT_EQ(prmgetvalue(&pib_, "RNGC", nullptr, nullptr, cfg_.hntDefault, 0, &value), 0);
  EXPECT_STREQ(value, "2");
}

TEST_F(ParmFiles, StatementErrors) {
  // No "DEF_FILE=": fine for the structure, an error when files load.
  const std::string nodef = "TYPE=NIF QUANTITY=4 DLL=ACUTRNK CHAN=(1 TO 2) CHAN_FILE=PARM0004.DTA:";
  EXPECT_EQ(prmcfginit(&pib_, 4, nodef.c_str(), 0, &cfg_), PRM_RC_OK);
  prmcfgend(&pib_, &cfg_);
  EXPECT_EQ(messages([&] { EXPECT_EQ(prmcfginit(&pib_, 4, nodef.c_str(), 1, &cfg_), 2); }),
            (std::vector<std::string>{
                "Required keyword DEF_FILE= is missing from the configuration statement"}));
  EXPECT_EQ(cfg_.pChan, nullptr);  // released

  // A range beyond the channels.
  const std::string wide = "TYPE=VP QUANTITY=4 DEF_FILE=ACUE1.DEF CHAN=(3 TO 5) NIF_RANGE=1:";
  EXPECT_EQ(
      messages([&] { EXPECT_EQ(prmcfginit(&pib_, 4, wide.c_str(), 0, &cfg_), 1); }),
      (std::vector<std::string>{"A CHAN= range ends at channel 5; its channels must be below 5"}));

  // A range that is not one, and one below channel 1.
  const std::string bad = "TYPE=VP QUANTITY=4 CHAN=(A TO B) NIF_RANGE=1:";
  const auto lines = messages([&] { EXPECT_EQ(prmcfginit(&pib_, 4, bad.c_str(), 0, &cfg_), 1); });
  EXPECT_EQ(lines, (std::vector<std::string>{"Configuration error",
                                             "A number is missing, empty or not numeric"}));
  const std::string low = "TYPE=VP QUANTITY=4 CHAN=(0 TO 2) NIF_RANGE=1:";
  messages([&] { EXPECT_EQ(prmcfginit(&pib_, 4, low.c_str(), 0, &cfg_), 1); });
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"E prmcfginit CHAN= range 0 TO 2 starts below channel 1"}));

  // A later range overrides the channels it names; texts are released once.
  const std::string over =
      "TYPE=VP QUANTITY=6 DEF_FILE=ACUE1.DEF CHAN=(1 TO 4) NIF_RANGE=1: CHAN=(1 TO 2) "
      "NIF_RANGE=2: CHAN=(3 TO 6) NIF_RANGE=3:";
  ASSERT_EQ(prmcfginit(&pib_, 6, over.c_str(), 0, &cfg_), PRM_RC_OK);
  const char* value = nullptr;
  for (uint16_t ch = 1; ch <= 6; ++ch) {
    ASSERT_EQ(prmgetcfgvalue(&pib_, &cfg_, ch, "NIF_RANGE=", PRM_MODE_QUIET, &value), 0);
    EXPECT_STREQ(value, ch <= 2 ? "2" : "3") << ch;
  }
}

// One broken parameter file as the channel file of channel 1.
struct Broken {
  const char* name;
  std::string bytes;  // the file as it stands on disk
  std::vector<std::string> messages;
  std::vector<std::string> log;
};

std::string scrambled(const std::vector<std::string>& lines) {
  FILE* f = slf_open("MAKE.TMP", "w");
  for (const auto& l : lines) slf_putline(f, l.c_str());
  slf_close(f);
  std::string s = vstest::read_file("MAKE.TMP");
  std::filesystem::remove("MAKE.TMP");
  return s;
}

TEST_F(ParmFiles, BrokenFilesGiveTheirMessages) {
  const std::vector<std::string> good = {"PARM_ID=RNGC", "  VALUE=7",  ";",
                                         "PARM_ID=TONE", "  VALUE=MF", ";"};
  std::string crc = scrambled(good);
  crc[crc.size() - 10] ^= 0x01;  // a byte of the second statement
  const std::string whole = scrambled(good);
  const std::string cut = whole.substr(0, whole.size() - 6);  // inside the last lines
  const std::vector<Broken> cases = {
      {"NONE.DTA",
       "",
       {"Configuration error in file NONE.DTA at line 0",
        "The configuration file cannot be opened"},
       {}},
      {"PLAIN.DTA",
       "PARM_ID=RNGC\n  VALUE=7\n;\n",
       {"Configuration error in file PLAIN.DTA at line 0",
        "The configuration file cannot be opened"},
       {}},
      {"CRC.DTA",
       crc,
       {"Configuration error in file CRC.DTA at line 5", "The configuration file cannot be read"},
       {}},
      {"CUT.DTA",
       cut,
       {"Configuration error in file CUT.DTA at line 5", "The configuration file cannot be read"},
       {}},
      {"DUP.DTA",
       scrambled({"PARM_ID=RNGC", "  VALUE=7", ";", "PARM_ID=rngc", "  VALUE=8", ";"}),
       {"Error in the statement of file DUP.DTA starting at line 4"},
       {"E Duplicate PARM_ID=rngc statements"}},
      {"NOVAL.DTA",
       scrambled({"PARM_ID=RNGC", "  VALUE=7", ";", "PARM_ID=TONE", ";"}),
       {"Error in the statement of file NOVAL.DTA starting at line 4",
        "Keyword VALUE= was not found in the statement"},
       {}},
      {"SEMI.DTA",
       scrambled({"PARM_ID=RNGC", "  VALUE=7", "PARM_ID=TONE", "  VALUE=MF", ";"}),
       {"Statement error in file SEMI.DTA at line 2",
        "A \";\" is missing before the next statement or the end of the file"},
       {}},
      {"QUOTE.DTA",
       scrambled({"PARM_ID=RNGC", "  VALUE=\"7", ";"}),
       {"Configuration error in file QUOTE.DTA at line 2",
        "Quotes are not closed on their line or at the end of the file"},
       {}},
  };
  for (const auto& c : cases) {
    if (!c.bytes.empty()) vstest::write_file(c.name, c.bytes);
    const std::string stmt = std::string("TYPE=NIF DEF_FILE=ACUE1.DEF CHAN=(1 TO 2) CHAN_FILE=") +
                             c.name + ": CHAN=(3 TO 4) CHAN_FILE=PARM0004.DTA:";
    take_log();
    EXPECT_EQ(messages([&] { EXPECT_EQ(prmcfginit(&pib_, 4, stmt.c_str(), 1, &cfg_), 1); }),
              c.messages)
        << c.name;
    EXPECT_EQ(take_log(), c.log) << c.name;
    EXPECT_EQ(cfg_.pChan, nullptr) << c.name;

    // The file alone: no table is left.
    HNT table = reinterpret_cast<HNT>(&cfg_);
    messages([&] { EXPECT_NE(prmload(&pib_, c.name, &table), 0) << c.name; });
    EXPECT_EQ(table, nullptr) << c.name;
  }
  // A duplicate is 2 for the file itself.
  HNT table = nullptr;
  messages([&] { EXPECT_EQ(prmload(&pib_, "DUP.DTA", &table), PRM_RC_DUPLICATE); });

  // An empty scrambled file is an empty table.
  vstest::write_file("EMPTY.DTA", scrambled({}));
  ASSERT_EQ(prmload(&pib_, "EMPTY.DTA", &table), 0);
  int16_t n = -1;
  EXPECT_EQ(NT_Size(&pib_, table, &n), 0);
  EXPECT_EQ(n, 0);
  NT_Destroy(&pib_, table);
}

std::atomic<int> g_fail_at{0};
int fail_hook(PIB*, size_t) { return g_fail_at.fetch_sub(1) == 1 ? 1 : 0; }

// Every allocation of a full set-up may fail: the result is a failure and
// nothing is left behind (the leak checker watches), until none fails.
TEST_F(ParmFiles, EveryAllocationMayFail) {
  int failures = 0;
  for (int n = 1; n < 2000; ++n) {
    g_fail_at = n;
    phmem_set_fail_hook(fail_hook);
    int16_t rc = 0;
    messages([&] { rc = prmcfginit(&pib_, 8, nif_.c_str(), 1, &cfg_); });
    phmem_set_fail_hook(nullptr);
    if (g_fail_at.load() > 0) {  // nothing was refused: done
      EXPECT_EQ(rc, 0);
      break;
    }
    ++failures;
    EXPECT_NE(rc, 0) << n;
    EXPECT_EQ(cfg_.pChan, nullptr) << n;
    prmcfgend(&pib_, &cfg_);
  }
  EXPECT_GT(failures, 40);
  const char* value = nullptr;
  EXPECT_EQ(prmgetchanvalue(&pib_, &cfg_, 1, "RNGC", 0, &value), 0);
  EXPECT_STREQ(value, "1");
}

// Instance threads share one context: look-ups of all three kinds at once.
TEST_F(ParmFiles, LookupsOnManyThreads) {
  ASSERT_EQ(prmcfginit(&pib_, 8, nif_.c_str(), 1, &cfg_), PRM_RC_OK);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (uint16_t ch = 1; ch <= 8; ++ch)
    threads.emplace_back([&, ch] {
      PIB own{};
      own.sInst = static_cast<int16_t>(ch - 1);
      for (int i = 0; i < 200; ++i) {
        const char* v = nullptr;
        if (prmgetchanvalue(&own, &cfg_, ch, "RNGC", 0, &v) != 0 ||
            std::strcmp(v, (ch <= 4 || ch == 8) ? "1" : "3") != 0)
          ++wrong;
        if (prmgetcardvalue(&own, &cfg_, "PROT", 0, &v) != 0 || std::strcmp(v, "QSIG") != 0)
          ++wrong;
        if (prmgetcfgvalue(&own, &cfg_, ch, "DLL=", 0, &v) != 0 || std::strcmp(v, "ACUTRNK") != 0)
          ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
