// A Java voice application end to end through real processes: the sample
// installation's node (Telephony Server host, simulated boards), a JVM
// running the Java case CallCases.call on line 1 through the natives, and
// simcaller ringing line 1, pressing keys and recording what it hears.
// The test checks that the two prompts reached the caller byte for byte,
// the keys came back, the message went into a database the recording
// created, and the database action read its record.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "dbifc.h"
#include "javakit.h"
#include "samplenode.h"
#include "stfix.h"
#include "testenv.h"
#include "voicesegs.h"
#include "waves.h"

namespace {

constexpr long kArmWait = 120000;  // ms

// Get_Record of the real VERBS as the only action, and a user database,
// in the node's voice database directory.
void install() {
  std::filesystem::remove_all("VOICEDB/NEWVOICE");
  std::filesystem::remove("heard.wav");
  // The sample's demonstration keeps an action table and a CALLERS.DAT of
  // its own there: this test's take their place.
  for (const auto& e : std::filesystem::directory_iterator("VOICEDB")) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "sysact.tbe" || name == "callers.dat") std::filesystem::remove(e.path());
  }
  int16_t h = 0;
  ASSERT_EQ(OpnSesDAE(&h, "E2E", "VSNODE", 1, 0, 0, 1, 0, nullptr, 0), 0);
  const ACTREC get = stfix::action("/13", "Get_Record", "VERBS", "Get_Record");
  ASSERT_EQ(CreateDA(h, "sysact.tbe", ACT_KEY_LEN, ACT_RECORD_SIZE, 0), 0);
  ASSERT_EQ(PutRecDA(h, "sysact.tbe", "/13", 3, DBIFC_PUT_ADD, sizeof get, &get), 0);
  ASSERT_EQ(CreateDA(h, "CALLERS.DAT", 4, 64, 0), 0);
  ASSERT_EQ(PutRecDA(h, "CALLERS.DAT", "K001", 4, DBIFC_PUT_ADD, 5, "hello"), 0);
  CloSesDA(h);
}

TEST(Jphone1Call, AJavaApplicationAnswersPlaysCollectsRecordsAndCallsOut) {
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  vstest::Child jvm(vstest::java_command("jphone1_cases.jar", "jphone1test.CallCases", {"call"}),
                    vstest::java_options());
  ASSERT_EQ(acusim_wait_armed(0, 1, kArmWait), 0) << jvm.output();
  vstest::Child caller({vstest::bin("simcaller"), "--ring", "5550101", "100", "--digits", "12#",
                        "--after", "1000", "--record", "heard.wav", "--seconds", "60", "1"},
                       vstest::Options().merge_stderr());
  vstest::JavaRun r;
  r.out = jvm.output(std::chrono::milliseconds(kArmWait));
  r.exit = jvm.wait();
  r.passed = r.out.find("JAVA CASES: 1 passed, 0 failed") != std::string::npos ? 1 : 0;
  r.failed = r.passed == 1 ? 0 : 1;
  EXPECT_TRUE(r.ok()) << r.out << node.output();
  EXPECT_EQ(caller.wait().code, 0) << caller.output();
  acusim_disconnect();

  EXPECT_EQ(r.value("node"), "VSNODE");
  EXPECT_EQ(r.value("anidnis"), "5550101:100");
  EXPECT_EQ(r.value("keys"), "12#");
  const waves::Audio heard = waves::samples("heard.wav");
  ASSERT_FALSE(heard.empty());
  std::size_t at = 0;
  for (const char* key : {"GREETING", "GOODBYE"}) {
    const waves::Audio prompt = waves::said(key);
    ASSERT_FALSE(prompt.empty()) << key;
    at = waves::find(heard, prompt, at);
    ASSERT_NE(at, std::string::npos) << key;
  }
  EXPECT_TRUE(std::filesystem::exists("VOICEDB/NEWVOICE"));
  EXPECT_GT(voicesegs::stored("NEWVOICE", "MESSAGE").size(), 8000u);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
