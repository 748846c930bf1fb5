// Session monitor log: the 32-line history of the session block beside the
// session's log file, the reset line, the size limit and the alert.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "alarmlib.h"
#include "casedir.h"
#include "nmlog.h"
#include "sessblk.h"
#include "sysk.h"
#include "test_wraplog_util.h"

namespace {

using wltest::read_file;

constexpr const char* kFullText = "Session log %s cannot be written";
constexpr const char* kResetText = "Log reset by the operator";

// A session block in named shared memory, as the session monitor keeps it.
class SessionBlock {
 public:
  SessionBlock(const char* session, int32_t largest) {
    EXPECT_EQ(cs_shmem_create(&addr_, "QX0.MEC", 0, SESSBLK_SIZE), CS_RC_OK);
    std::memcpy(bytes() + SESSBLK_SESSION_NAME, session, std::strlen(session));
    std::memcpy(bytes() + SESSBLK_LOG_MAX, &largest, sizeof largest);
  }
  ~SessionBlock() { cs_shmem_destroy(addr_); }
  SessionBlock(const SessionBlock&) = delete;
  SessionBlock& operator=(const SessionBlock&) = delete;

  void* get() { return addr_; }
  unsigned char* bytes() { return static_cast<unsigned char*>(addr_); }
  int16_t i16(size_t at) {
    int16_t v;
    std::memcpy(&v, bytes() + at, sizeof v);
    return v;
  }
  void set_i16(size_t at, int16_t v) { std::memcpy(bytes() + at, &v, sizeof v); }
  std::string line(int i) {
    return reinterpret_cast<const char*>(bytes() + SESSBLK_LOG_RING +
                                         static_cast<size_t>(i) * SESSBLK_LOG_LINE_LEN);
  }

  // The executor's logging hook: clear the current line, fill it, write
  // it, advance (wrapping from 31 to 0 and setting the wrapped flag).
  int32_t log(const std::string& text) {
    const int16_t pos = i16(SESSBLK_LOG_POS);
    char* l = reinterpret_cast<char*>(bytes() + SESSBLK_LOG_RING +
                                      static_cast<size_t>(pos) * SESSBLK_LOG_LINE_LEN);
    std::memset(l, 0, SESSBLK_LOG_LINE_LEN);
    std::memcpy(l, text.data(), std::min<size_t>(text.size(), SESSBLK_LOG_TEXT_MAX));
    const int32_t rc = SessMonWriteLog(addr_);
    const int16_t next = i16(SESSBLK_LOG_POS) + 1;
    if (next == SESSBLK_LOG_LINES) {
      set_i16(SESSBLK_LOG_POS, 0);
      set_i16(SESSBLK_LOG_WRAPPED, 1);
    } else {
      set_i16(SESSBLK_LOG_POS, next);
    }
    return rc;
  }

 private:
  void* addr_ = nullptr;
};

// "MM/DD hh:mm:ss.hh *********** " and the text of message 2300.
bool is_reset_line(const std::string& line, const std::string& text = kResetText) {
  return wltest::has_shape(line, "99/99 99:99:99.99 *********** ") &&
         wltest::ends_with(line, text) && line.find('\n') == std::string::npos;
}

// Each case in a directory of its own: the logs have fixed names.
class SessionLog : public ::testing::Test {
 protected:
  vstest::CaseDir dir_;
  void SetUp() override {
    wltest::write_catalogue("EMSG.MFL", {{SESSLOG_MSG_NO_SPACE, {'1', kFullText}},
                                         {SESSLOG_MSG_RESET, {'0', kResetText}}});
    wltest::write_catalogue("GMSG.MFL", {{SESSLOG_MSG_NO_SPACE, {'1', kFullText}},
                                         {SESSLOG_MSG_RESET, {'0', "Protokoll geloescht"}}});
  }
};

TEST_F(SessionLog, HistoryWrapsAndTheFileKeepsEveryLine) {
  SessionBlock b("SESS1", -1);
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(b.log("line " + std::to_string(i)), 0);
    expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(b.i16(SESSBLK_LOG_WRAPPED), i >= 31 ? 1 : 0) << i;
  }
  EXPECT_EQ(read_file("SESS1.LOG"), expected);
  EXPECT_EQ(b.i16(SESSBLK_LOG_POS), 8);
  for (int k = 0; k < SESSBLK_LOG_LINES; ++k)
    EXPECT_EQ(b.line(k), "line " + std::to_string(k < 8 ? k + 32 : k));
  EXPECT_EQ(b.i16(SESSBLK_LOG_ALERT), 0);
  EXPECT_FALSE(std::filesystem::exists(ALARMLIB_LOG));

  // A line of 150 characters is written whole.
  const std::string full(SESSBLK_LOG_TEXT_MAX, 'w');
  ASSERT_EQ(b.log(full), 0);
  EXPECT_EQ(read_file("SESS1.LOG"), expected + full + "\n");
}

TEST_F(SessionLog, ResetEmptiesHistoryAndFile) {
  SessionBlock b("SESS2", -1);
  for (int i = 0; i < 35; ++i) ASSERT_EQ(b.log("old " + std::to_string(i)), 0);
  ASSERT_EQ(SessMonResetLog(b.get(), nullptr), 0);
  EXPECT_EQ(b.i16(SESSBLK_LOG_POS), 1);
  EXPECT_EQ(b.i16(SESSBLK_LOG_WRAPPED), 0);
  EXPECT_TRUE(is_reset_line(b.line(0))) << b.line(0);
  for (int k = 1; k < SESSBLK_LOG_LINES; ++k) EXPECT_EQ(b.line(k), "") << k;
  EXPECT_EQ(read_file("SESS2.LOG"), b.line(0) + "\n");

  ASSERT_EQ(b.log("new"), 0);
  EXPECT_EQ(read_file("SESS2.LOG"), b.line(0) + "\nnew\n");

  // A given path, and the language of ZOZ_LANGUAGE.
  setenv("ZOZ_LANGUAGE", "G", 1);
  ASSERT_EQ(SessMonResetLog(b.get(), "OTHER.LOG"), 0);
  unsetenv("ZOZ_LANGUAGE");
  EXPECT_TRUE(is_reset_line(b.line(0), "Protokoll geloescht")) << b.line(0);
  EXPECT_EQ(read_file("OTHER.LOG"), b.line(0) + "\n");
  EXPECT_NE(read_file("SESS2.LOG").find("new\n"), std::string::npos);
  // A configured path: backslashes, a drive prefix.
  std::filesystem::create_directory("logs");
  ASSERT_EQ(SessMonResetLog(b.get(), "c:logs\\CFG.LOG"), 0);
  EXPECT_EQ(read_file("logs/CFG.LOG"), b.line(0) + "\n");

  EXPECT_EQ(SessMonResetLog(nullptr, nullptr), WRAP_RC_NULL_PARM);
  EXPECT_EQ(SessMonWriteLog(nullptr), WRAP_RC_NULL_PARM);
}

TEST_F(SessionLog, FileLargerThanTheLimitStartsAgain) {
  SessionBlock b("SESS3", 100);
  const std::string text(30, 'x');  // 31 bytes a line
  for (int i = 0; i < 4; ++i) ASSERT_EQ(b.log(text), 0);
  EXPECT_EQ(read_file("SESS3.LOG").size(), 124u);  // 93 bytes were not above the limit
  ASSERT_EQ(b.log(text), 0);
  // Reset first, then the current line, which the reset emptied.
  const std::string log = read_file("SESS3.LOG");
  const std::string first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(is_reset_line(first)) << first;
  EXPECT_EQ(log, first + "\n\n");
  EXPECT_EQ(b.i16(SESSBLK_LOG_POS), 2);
  EXPECT_EQ(b.line(0), first);
  EXPECT_EQ(b.i16(SESSBLK_LOG_ALERT), 0);
}

TEST_F(SessionLog, WriteFailureAlertsOncePerFlag) {
  ASSERT_EQ(symlink("/dev/full", "FULL.LOG"), 0);
  int32_t msg_log = -1;
  ASSERT_EQ(OpnNodeMgrLog(&msg_log, WRAP_TYPE_SHORT, 12800, "NODEMSG.LOG"), 0);
  int16_t registered = static_cast<int16_t>(msg_log);
  rur_init(&registered);

  SessionBlock b("FULL", -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(b.log("first"), WRAP_RC_OPEN_FAILED);
  EXPECT_EQ(b.log("second"), WRAP_RC_OPEN_FAILED);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.i16(SESSBLK_LOG_ALERT), 1);

  // One message on the screen, one line in the node message log, one alert.
  const std::string text = "Session log FULL.LOG cannot be written";
  size_t shown = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++shown;
  EXPECT_EQ(shown, 1u) << out;
  EXPECT_NE(out.find("2299 "), std::string::npos) << out;
  char buf[64 * 244];
  int32_t len = 0, n = 0;
  ASSERT_EQ(GetWrapSessTop(msg_log, 64, buf, &len, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_NE(std::string(buf, static_cast<size_t>(len)).find(text), std::string::npos);
  const std::string alerts1 = read_file(ALARMLIB_LOG);
  EXPECT_TRUE(wltest::has_shape(alerts1, "9999-99-99 99:99:99||| |B000|5001|3100|") &&
              wltest::ends_with(alerts1, text + "\n") &&
              std::count(alerts1.begin(), alerts1.end(), '\n') == 1)
      << alerts1;

  // Once the owner clears the flag, the next failure alerts again.
  b.set_i16(SESSBLK_LOG_ALERT, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(b.log("third"), WRAP_RC_OPEN_FAILED);
  testing::internal::GetCapturedStdout();
  const std::string alerts = read_file(ALARMLIB_LOG);
  EXPECT_EQ(std::count(alerts.begin(), alerts.end(), '\n'), 2);
  rur_init(nullptr);
  EXPECT_EQ(ClsNodeMgrLog(msg_log), 0);
}

TEST_F(SessionLog, NearlyFullDiskAlertsOnceAndKeepsResetting) {
  // A private mount of a 16 KB file system needs user namespaces.
  if (vstest::run({"unshare", "-rm", "true"}, vstest::Options().stderr_to("/dev/null")).exit.code !=
      0)
    GTEST_SKIP() << "no user namespaces";
  const std::string dir = vstest::work_dir() + "/small";
  std::filesystem::create_directory(dir);
  const vstest::Run r =
      vstest::run({"unshare", "-rm", "sh", "-c",
                   "mount -t tmpfs -o size=16k tmpfs \"$0\" && exec \"$1\" lowdisk \"$0\"", dir,
                   wltest::child()},
                  vstest::Options().merge_stderr());
  ASSERT_EQ(r.exit.code, 0) << r.out;
  const std::string& out = r.out;
  EXPECT_NE(out.find("alert flag=1"), std::string::npos) << out;
  const std::string text = "Session log LOWDISK.LOG cannot be written";
  size_t shown = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++shown;
  EXPECT_EQ(shown, 1u) << out;

  const std::string alerts = read_file("lowdisk.alerts");
  EXPECT_EQ(std::count(alerts.begin(), alerts.end(), '\n'), 1) << alerts;
  EXPECT_NE(alerts.find("|B000|5001|3100|"), std::string::npos) << alerts;
  EXPECT_NE(alerts.find(text), std::string::npos) << alerts;

  // Every write reset the log: the reset line and the emptied current line.
  const std::string log = read_file("lowdisk.log");
  const std::string first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(is_reset_line(first)) << log;
  EXPECT_EQ(log, first + "\n\n");

  // The node message log got the message once.
  int32_t h = -1;
  ASSERT_EQ(OpnWrapSess(&h, WRAP_TYPE_SHORT, 12800, "NODEMSG.LOG"), 0);
  char buf[64 * 244];
  int32_t len = 0, n = 0;
  ASSERT_EQ(GetWrapSessTop(h, 64, buf, &len, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_NE(std::string(buf, static_cast<size_t>(len)).find(text), std::string::npos);
  EXPECT_EQ(ClsWrapSess(h), 0);
}

}  // namespace
