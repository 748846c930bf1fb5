// Where segments and voice logic modules are found: the segment look-up
// asks a scripted Telephony Server, and what it remembers is counted in the
// requests the server sees; voice logic modules come from a DBIFC store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apmfix.h"
#include "fakets.h"
#include "phapi.h"
#include "stfix.h"

namespace {
namespace locate_test {

using fakets::B;

constexpr int16_t kVoiceFunctions = 4;
constexpr int kCheck = 9;

fakets::Element segment(std::string node, std::string db, std::string key) {
  node.resize(16, ' ');
  db.resize(12, ' ');
  key.resize(16, ' ');
  return fakets::el(122, B().text(node).text(db).text(key).u16(0).u16(1));
}

// The check of one segment, answered present or missing.
fakets::Step check(const std::string& node, const std::string& db, const std::string& key,
                   bool present) {
  std::vector<fakets::Element> reply{fakets::ret(0), fakets::el(241, B().i16(present ? 0 : 1))};
  if (!present) reply.push_back(fakets::el(163, B().text(std::string(44, ' ')).u16(0).u16(1)));
  return fakets::step(kVoiceFunctions, kCheck,
                      {fakets::el(240, B().i16(-1)), segment(node, db, key)}, fakets::reply(reply));
}

class Locate : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    vstest::write_file("VSGBL.CFG", "zoz_name \"OWN\"\n");
  }
  // Opens the line on the scripted server: its session.
  static void open(fakets::Server& ts) {
    int16_t line = 3;
    char number[VA_NUMBERS_SIZE];
    int16_t s = 0;
    ASSERT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0), 0);
    vcb->tel_session = s;
  }
};

TEST_F(Locate, VoiceSegmentsAreAskedForOncePerServerSetting) {
  fakets::Server ts(fakets::open_steps(3, 2, "5551234"));
  ts.expect(
      {check("OWN", "APP_US.SEG", "HELLO", false), check("SYS", "SYSTM_US.SEG", "HELLO", true),
       check("OWN2", "APP_US.SEG", "HELLO", false), check("SYS", "SYSTM_US.SEG", "HELLO", true)});
  open(ts);
  apmfix::Appl a("APP");
  create_put_var("voice_segmt_srvr", "OWN", 4);
  create_put_var("sys_seg_server", "SYS", 4);
  char server[VCB_NAME_LEN] = {};
  char file[16] = {};
  const std::size_t before = ts.requests();
  ASSERT_EQ(vmsmfvsg("HELLO", server, file), 0);
  EXPECT_STREQ(server, "SYS");
  EXPECT_STREQ(file, "SYSTM_US.SEG");
  EXPECT_EQ(ts.requests(), before + 2);
  // Remembered: the own server is not asked again, the system one found.
  std::memset(server, 0, sizeof server);
  ASSERT_EQ(vmsmfvsg("HELLO", server, file), 0);
  EXPECT_STREQ(server, "SYS");
  EXPECT_EQ(ts.requests(), before + 2);
  // Another own server: asked again.
  create_put_var("voice_segmt_srvr", "OWN2", 4);
  ASSERT_EQ(vmsmfvsg("HELLO", server, file), 0);
  EXPECT_EQ(ts.requests(), before + 4);
  EXPECT_EQ(ts.verify(), "");
}

TEST_F(Locate, TextSegmentsAreAskedForEveryTimeAndCanBeNowhere) {
  fakets::Server ts(fakets::open_steps(3, 2, "5551234"));
  ts.expect({check("CMN", "COM_US.TXS", "T1", false), check("SYS", "SYSTM_US.TXS", "T1", false),
             check("CMN", "COM_US.TXS", "T1", true)});
  open(ts);
  apmfix::Appl a("APP");
  create_put_var("cmn_segmt_srvr", "CMN", 4);
  create_put_var("cmn_segmt_appl", "COM", 4);
  create_put_var("sys_segmt_srvr", "SYS", 4);
  char server[VCB_NAME_LEN] = {};
  char file[16] = {};
  EXPECT_EQ(vmsmftsg("T1", server, file), -1);
  EXPECT_EQ(vmsmftsg("T1", server, file), 0);
  EXPECT_STREQ(server, "CMN");
  EXPECT_EQ(ts.verify(), "");
}

TEST_F(Locate, AVoiceLogicModuleIsReadWithItsRepeatAndTimeOut) {
  stfix::log_to_file();
  stfix::Store store;
  apmfix::Appl a("APP");
  // The system's module: a header of type 76 and its record.
  const std::string db = "SYSTM_US.VLM";
  ASSERT_EQ(CreateDA(store.session(), db.c_str(), 15, 200, 0), 0);
  unsigned char common[DBIFC_COMMON_HDR_SIZE] = {};
  unsigned char hdr[109] = {};
  const int32_t fields[][2] = {{8, 40}, {16, 7}, {20, 3}, {24, 1}};
  for (const auto& f : fields) std::memcpy(hdr + f[0], &f[1], 4);
  ASSERT_EQ(AddUpdDBHdrDA(store.session(), db.c_str(), "GREET", 76, DBIFC_HDR_FULL, common, hdr,
                          sizeof hdr),
            0);
  const std::string record(40, 'r');
  ASSERT_EQ(PutRecDA(store.session(), db.c_str(), "GREET", 5, DBIFC_PUT_ADD, 40, record.data()), 0);
  ClsFilDA(store.session(), db.c_str());
  create_put_var("voice_logic_srvr", "NOSUCHND", 4);
  create_put_var("sys_logic_srvr", stfix::kNode, 4);
  char buffer[256] = {};
  int16_t length = 0;
  char server[VCB_NAME_LEN] = {};
  char file[16] = {};
  ASSERT_EQ(vmsmrvld("GREET", buffer, &length, server, file), 0);
  EXPECT_EQ(length, 44);
  int16_t repeat = 0;
  int16_t timeout = 0;
  std::memcpy(&repeat, buffer, 2);
  std::memcpy(&timeout, buffer + 2, 2);
  EXPECT_EQ(repeat, 3);
  EXPECT_EQ(timeout, 7);
  EXPECT_EQ(std::string(buffer + 4, 40), record);
  EXPECT_STREQ(server, stfix::kNode);
  EXPECT_STREQ(file, "SYSTM_US.VLM");
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN3138"), std::string::npos) << log;
  // The unreachable server is remembered: no second message.
  ASSERT_EQ(vmsmrvld("GREET", buffer, &length, server, file), 0);
  EXPECT_EQ(stfix::logged(), "");
  // A module nowhere.
  EXPECT_EQ(vmsmrvld("OTHER", buffer, &length, server, file), -1);
  unsetenv("VS_MSG_PREFIX");
}

}  // namespace locate_test
}  // namespace
