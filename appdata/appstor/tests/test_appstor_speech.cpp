// APPSTOR beside the speech server in the sample node: a profile written
// with SetCPContexts2 through the node is the profile the support process
// loads when a client opens its session with it.
#include <gtest/gtest.h>

#include <string>

#include "filereq.h"
#include "gslib.h"
#include "samplenode.h"
#include "spapi.h"
#include "speechinstall.h"
#include "testenv.h"
#include "vadcli.h"

namespace {

using filereq::context;
using vadreq::raw;

// The support process's dump (UTF-16LE of ASCII texts) as its low bytes.
std::string dump_text(const std::string& name) {
  const std::string wide = vstest::read_file(name);
  std::string out;
  for (std::size_t i = 0; i < wide.size(); i += 2) out += wide[i];
  return out;
}

TEST(AppstorSpeech, AProfileWrittenThroughTheServerIsLoadedAtOpen) {
  samplenode::Node node(
      [] {
        samplenode::speech_install(1, "recohost")();
        vstest::write_file("kqt/cfg/kqtcontrol", "log\n");
        vstest::write_file("SSGSI.CFG", vstest::read_file("SSGSI.CFG") +
                                            "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                                            "EXTENDED_INTERFACE QUANTITY=2;\n");
      },
      {"KQT_HOME=" + vstest::work_dir() + "/kqt", "VS_TEST_TIME_SCALE=20"});
  ASSERT_TRUE(node.started()) << node.output();

  VADCPContext2 digits = context("digits", "digits.lst");
  digits.base.min_speech = 25;
  digits.base.init_silence = 3000;
  digits.complete_timeout = 800;
  VADCPContext2 menu = context("menu", "menu.lst");
  menu.reject_threshold = 40;
  {
    vadcli::Client c("VSNODE");
    ASSERT_EQ(c.open_rc(), 0);
    ASSERT_EQ(c.bind(), 0);
    VADRqCP bank;
    vadreq::text(bank.name, "bank");
    ASSERT_EQ(c.rc(VAD_RQ_QUERY_CP_PROPS, raw(bank) + raw(int32_t{2})), VAD_RC_NO_DB);
    ASSERT_EQ(c.rc(VAD_RQ_CREATE_CP, raw(bank)), 0);
    ASSERT_EQ(c.rc(VAD_RQ_SET_CP_CONTEXTS2, raw(bank) + raw(int32_t{2}) + raw(digits) + raw(menu)),
              0);
    ASSERT_EQ(c.unbind(), 0);
  }

  int16_t h = -1;
  ASSERT_EQ(KQopen(&h, "eng1", 0, "bank", "APPX", -1, "SPCLIENT", "VSNODE", GSLIB_ADAPTER_LOCAL, 40,
                   1, 64, nullptr, 0),
            0);
  const std::string calls = vstest::read_file("kqt/kqtcalls.log");
  EXPECT_NE(calls.find("uniKqtTsmAsrStart ch=1 engine=eng1"), std::string::npos) << calls;
  EXPECT_EQ(node.stop(), 16);
  // The stop's dump lists the session's contexts with their parameters.
  const std::string dump = dump_text("ktp00000.dmp");
  const std::size_t first = dump.find("Context digits, hash");
  const std::size_t second = dump.find("Context menu, hash");
  ASSERT_NE(first, std::string::npos) << dump;
  ASSERT_NE(second, std::string::npos) << dump;
  const std::string one = dump.substr(first, second - first);
  for (const char* line : {"  minspeech 250", "  initsil 3000", "completeto 800"})
    EXPECT_NE(one.find(line), std::string::npos) << line << "\n" << one;
  EXPECT_NE(dump.find("data: digits.lst"), std::string::npos) << dump;
  const std::string two = dump.substr(second);
  EXPECT_NE(two.find("  rejectthresh 40"), std::string::npos) << two;
  EXPECT_NE(two.find("  minspeech not set"), std::string::npos) << two;
}

}  // namespace
