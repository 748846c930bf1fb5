// ADSI script parameter lists read from a script database through DBIFC:
// the descriptions of the functions, the codes of a script or file that is
// not there, and the lines a list may not hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "adsitls.h"
#include "casedir.h"
#include "dbifc.h"
#include "testenv.h"

namespace {

// Each case with a database directory of its own.
class ScriptDb : public ::testing::Test {
 protected:
  void SetUp() override {
    vstest::write_file("DBNODES.CFG", "ADSNODE " + dir_.path().string() + "\n");
    unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
    ASSERT_EQ(OpnSesDAE(&h_, "ADSTEST", "ADSNODE", 1, 0, 0, 1, 64, data, 0), 0);
    ASSERT_EQ(CreateDA(h_, "app_us.ads", ADSI_KEY_LEN, ADSI_RECORD_LEN, 32), 0);
  }
  void TearDown() override { CloSesDA(h_); }
  vstest::CaseDir dir_;
  void put(const std::string& script, const std::string& list) {
    char key[ADSI_KEY_LEN + 1];
    std::snprintf(key, sizeof key, "%-15.15sPARM", script.c_str());
    ASSERT_EQ(PutRecDA(h_, "app_us.ads", key, ADSI_KEY_LEN, DBIFC_PUT_REPLACE,
                       static_cast<int>(list.size()), list.data()),
              0);
  }
  int16_t h_ = 0;
};

TEST_F(ScriptDb, FunctionsOfAScript) {
  put("MENU", "FDM|1\n\nBAL|1|C|Balance due|0|12|2|V|amount|2|8|1\nOFF|0");
  ADSILIST* list = nullptr;
  ASSERT_EQ(LoadParameterList(&list, h_, "APP_US.ADS", "MENU"), 0);
  ADSIFUNC fn{};
  ASSERT_EQ(FindADSIFunction(list, &fn, "BAL"), 1);
  EXPECT_STREQ(fn.name, "BAL");
  EXPECT_EQ(fn.adsi_flag, 1);
  ASSERT_EQ(fn.count, 2);
  EXPECT_EQ(fn.parms[0].type, 'C');
  EXPECT_STREQ(fn.parms[0].text, "Balance due");
  EXPECT_EQ(fn.parms[0].length, 12);
  EXPECT_EQ(fn.parms[0].alignment, 2);
  EXPECT_EQ(fn.parms[1].type, 'V');
  EXPECT_STREQ(fn.parms[1].text, "amount");
  EXPECT_EQ(fn.parms[1].format, 2);
  ASSERT_EQ(FindADSIFunction(list, &fn, "OFF"), 1);
  EXPECT_EQ(fn.adsi_flag, 0);
  EXPECT_EQ(fn.count, 0);
  ASSERT_EQ(FindADSIFunction(list, &fn, "FDM"), 1);
  EXPECT_EQ(FindADSIFunction(list, &fn, "bal"), 0);
  DeleteParameterList(list);

  EXPECT_EQ(LoadParameterList(&list, h_, "APP_US.ADS", "OTHER"), ADSI_RC_NOT_IN_FILE);
  EXPECT_EQ(LoadParameterList(&list, h_, "APP_US.ADS", "SIXTEENCHARSLONG"), ADSI_RC_NOT_IN_FILE);
  EXPECT_EQ(LoadParameterList(&list, h_, "NONE_US.ADS", "MENU"), DBIFC_RC_NO_FILE);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ScriptDb, ListsThatBreakTheRulesAreUnreadable) {
  const std::string too_many = [] {
    std::string l = "F|1";
    for (int i = 0; i <= ADSI_PARMS_MAX; ++i) l += "|C|x|0|0|0";
    return l;
  }();
  const char* const bad[] = {
      "FDM",                      // no flag
      "FDM|x",                    // a flag that is no number
      "|1",                       // no name
      "TWENTYONECHARACTERSXX|1",  // a name too long
      "F|1|C|x|0|0",              // a parameter short of a field
      "F|1|Q|x|0|0|0",            // a type other than C or V
      "F|1|V||0|0|0",             // a variable without a name
      "F|1|C|x|0|99999|0",        // a length too large
      "F|1|C|x|-1|0|0",           // a negative format
  };
  ADSILIST* list = nullptr;
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    put("S", std::string("FDM|1\n") + line + "\n");
    EXPECT_EQ(LoadParameterList(&list, h_, "app_us.ads", "S"), ADSI_RC_UNREADABLE);
    EXPECT_EQ(list, nullptr);
  }
  put("S", too_many);
  EXPECT_EQ(LoadParameterList(&list, h_, "app_us.ads", "S"), ADSI_RC_UNREADABLE);
  // A constant may be empty; the record ends at its first NUL.
  put("S", std::string("F|1|C||0|0|0\n", 13) + std::string("\0garbage", 8));
  ASSERT_EQ(LoadParameterList(&list, h_, "app_us.ads", "S"), 0);
  ADSIFUNC fn{};
  EXPECT_EQ(FindADSIFunction(list, &fn, "F"), 1);
  EXPECT_EQ(fn.count, 1);
  DeleteParameterList(list);
}

}  // namespace
