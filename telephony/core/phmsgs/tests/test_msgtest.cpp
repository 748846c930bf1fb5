// The message-system test harness: the script reader's messages, and
// two-party scripts run by two control instances of a started Telephony
// Server (each test in a process of its own), started from the host's
// management path: a script through every put and get variant without
// errors, failed checks and the on-error settings, parameter errors,
// refused script names and files outside the test directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boothost.h"
#include "casedir.h"
#include "msgscript.h"
#include "msgtest.h"

namespace msgtest_test {

namespace {

using namespace boothost;

// ---- the reader ----------------------------------------------------------------

TEST(MsgScript, ReaderRefusals) {
  std::string many;
  for (int i = 0; i < 501; ++i) many += "A PAUSE 0\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"* nothing\n", "No test operations in T.SCR"},
      {"D\n", "Test file T.SCR line 1 has no action"},
      {"\nD PUTMOVE 1 2 3\n", "Test file T.SCR line 2 invalid action PUTMOVE"},
      {"D PUTMOV 1 2 3 4 5 6\n", "Test file T.SCR line 1 too many parameters"},
      {"R GETMOV 1 2 : 0 1 2 3 4 5 6\n", "Test file T.SCR line 1 too many results"},
      {"L 101\nA EXIT\n", "Test file T.SCR line 1 invalid label 101"},
      {"L 0\n", "Test file T.SCR line 1 invalid label 0"},
      {"L 7\nA EXIT\nL 7\n", "Test file T.SCR line 3 duplicate label 7"},
      {many, "Test file T.SCR has too many steps"},
  };
  for (const auto& c : cases) {
    msgscript::Script s;
    std::string error;
    EXPECT_FALSE(msgscript::read(c.text.data(), c.text.size(), "T.SCR", &s, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(MsgScript, ReaderBuildsTheControlBuffer) {
  const std::string text =
      "* comment line\r\n"
      "x ignored line\n"
      "d putmov 1 256 msg_priority_med : MSG_OK\n"
      "L 3\n"
      "R\tGETMOV\t5000 32768 : 0 256 1\n"
      "A ONERROR MSG_IGNORE_DUMP\n"
      "A SETID 0x10 junk\n"
      "L 4\n";
  msgscript::Script s;
  std::string error;
  ASSERT_TRUE(msgscript::read(text.data(), text.size(), "T.SCR", &s, &error)) << error;
  ASSERT_EQ(s.steps.size(), 4u);
  const auto& put = s.steps[0];
  EXPECT_EQ(put.party, 'D');
  EXPECT_EQ(put.action, msgscript::kPutMov);
  EXPECT_EQ(put.p[2], MSG_PRIORITY_MED);
  EXPECT_TRUE(put.has_rc);
  EXPECT_EQ(put.rc, MSG_OK);
  EXPECT_FALSE(put.has_p[3]);
  const auto& get = s.steps[1];
  EXPECT_EQ(get.party, 'R');
  EXPECT_EQ(get.r[0], 256);
  EXPECT_EQ(get.r[1], 1);
  EXPECT_FALSE(get.has_r[2]);
  EXPECT_EQ(s.steps[2].p[0], msgscript::kIgnoreDump);
  EXPECT_EQ(s.steps[3].p[0], 16);
  // A parameter that is neither a number nor a word counts as not given.
  EXPECT_FALSE(s.steps[3].has_p[1]);
  EXPECT_EQ(s.labels[3], 1);
  EXPECT_EQ(s.labels[4], 4);
  EXPECT_EQ(s.labels[5], -1);
  EXPECT_EQ(s.onerror, msgscript::kIgnore);
}

// ---- runs in a Telephony Server -------------------------------------------------

// Boots the fixture (three sessions: control instances 0 to 2) in a
// directory of its own (the output files have fixed names), starts it,
// runs `body`, stops it.
void with_server(const std::function<void(Host&)>& body) {
  vstest::CaseDir dir;
  in_child([&] {
    catalogue();
    fixture("BOOT.CFG");
    std::filesystem::create_directory(MSGTEST_DIR);
    Host h(3, 4, "BOOT.CFG");
    ASSERT_EQ(h.boot(), 0);
    h.start();
    body(h);
    h.stop();
  });
}

void script(const std::string& name, const std::string& text) {
  std::ofstream(std::string(MSGTEST_DIR) + "/" + name) << text;
}

MSGTEST_CMD command(const char* name, int16_t driver, int16_t responder, uint32_t flags) {
  MSGTEST_CMD c{};
  std::snprintf(c.szScript, sizeof c.szScript, "%s", name);
  c.ulDriver = MSG_ADDR(COMP_CS, driver);
  c.ulResponder = MSG_ADDR(COMP_CS, responder);
  c.ulFlags = flags;
  return c;
}

// Starts a test through control instance 0, from the host's management
// path (the initialiser's block).
Reply start_test(Host& h, const MSGTEST_CMD& c) {
  return h.ask(0, request(CSF_MSGTEST, {{TSID_TESTDRIVER, bytes_of(c)}}), h.init());
}

std::string read_file(const std::string& name) {
  std::ifstream f(name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int count(const std::string& in, const std::string& text) {
  int n = 0;
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
  return n;
}

// Waits until the output file of control instance `inst` holds `text`
// `times` times; its text.
std::string wait_for(int16_t inst, const std::string& text, int times = 1) {
  char name[32];
  std::snprintf(name, sizeof name, "mt%02d%04d.out", COMP_CS, inst);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
  std::string got;
  while (count(got = read_file(name), text) < times && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  return got;
}

constexpr uint32_t kFile = MSGTEST_F_FILE;
constexpr uint32_t kChatty = MSGTEST_F_FILE | MSGTEST_F_VERBOSITY(12);

TEST(MsgTest, TwoPartiesWithoutErrors) {
  with_server([](Host& h) {
    script("TWO.SCR",
           "* Every put and get between two parties.\n"
           "A ONERROR MSG_END\n"
           "D PUTMOV 1 256 MSG_PRIORITY_MED : MSG_OK\n"
           "R GETMOV 5000 32768 : MSG_OK 256 1\n"
           "R PUTLOC 2 1024 MSG_PRIORITY_HIGH : MSG_OK\n"
           "D GETLOC 5000 : MSG_OK 1024 2\n"
           "D GETLOCDISP : MSG_OK\n"
           "D SETID 4242\n"
           "D PUTMOV 3 64 MSG_PRIORITY_LOW : MSG_OK\n"
           "R GETMOVFROML 5000 100 : MSG_OK 64 3 4242\n"
           "A SYNC\n"
           "D SETSIG 2\n"
           "R GETMOVSIG 5000 100 1 2 : MSG_GET_SIGNAL 2\n"
           "A SYNC\n"
           "D SETVAR 1 3\n"
           "L 1\n"
           "D PUTMOV 4 8 50 : 0\n"
           "D TESTVAR 1 1\n"
           "R SETVAR 2 3\n"
           "L 2\n"
           "R GETMOV 5000 8 : 0 8 4\n"
           "R TESTVAR 2 2\n"
           "R GETMOV 0 8 : MSG_NO_MSG_FOUND\n"
           "D GETLOCSIG 0 3 : MSG_NO_MSG_FOUND\n"
           "A CLEARQ\n"
           "D DUMP\n"
           "A SYNC\n"
           "A EXIT\n"
           "A PAUSE 100000\n");
    const Reply r = start_test(h, command("TWO.SCR", 0, 1, kChatty));
    EXPECT_EQ(r.rc, MSG_OK);
    EXPECT_EQ(r.ret.sFunRc, 0);
    const std::string d = wait_for(0, "Test complete");
    const std::string resp = wait_for(1, "Test complete");
    EXPECT_NE(d.find("Start of message test - script TWO.SCR, party D, to 1:1"), std::string::npos)
        << d;
    EXPECT_NE(d.find("Test Control Buffer at"), std::string::npos);
    EXPECT_NE(d.find("  label   1 = step 14"), std::string::npos) << d;
    EXPECT_NE(d.find("Starting Test"), std::string::npos);
    EXPECT_NE(d.find("Dump of Message System Data"), std::string::npos);
    EXPECT_NE(d.find("Test complete; number errors = 0"), std::string::npos) << d;
    EXPECT_NE(resp.find("result msg length OK"), std::string::npos) << resp;
    EXPECT_NE(resp.find("msg word OK"), std::string::npos) << resp;
    EXPECT_NE(resp.find("result msg id OK"), std::string::npos) << resp;
    EXPECT_NE(resp.find("result signal number OK"), std::string::npos) << resp;
    EXPECT_NE(resp.find("Test complete; number errors = 0"), std::string::npos) << resp;
    EXPECT_EQ(d.find("FAILED"), std::string::npos) << d;
    EXPECT_EQ(resp.find("FAILED"), std::string::npos) << resp;
    // The instances serve their sessions again.
    EXPECT_EQ(h.attach(1, COMP_NIF).ret.sFunRc, 0);
  });
}

TEST(MsgTest, FailedChecksAndOnError) {
  with_server([](Host& h) {
    // A wrong pattern, length and return code are three errors; the run
    // goes on (MSG_IGNORE) and the dump comes with MSG_IGNORE_DUMP.
    script("BAD.SCR",
           "D PUTMOV 1 16 50\n"
           "R GETMOV 5000 100 : 0 12 2\n"
           "R GETMOV 0 100 : MSG_OK\n"
           "R ONERROR MSG_IGNORE_DUMP\n"
           "R ONERROR 5\n"
           "R LOOP 9\n"
           "R PUTMOV 6 1 50\n"
           "A SYNC\n");
    EXPECT_EQ(start_test(h, command("BAD.SCR", 0, 2, kFile)).ret.sFunRc, 0);
    const std::string resp = wait_for(2, "Test complete");
    EXPECT_NE(resp.find("result msg length FAILED CHECK expected 12 got 16"), std::string::npos)
        << resp;
    EXPECT_NE(resp.find("msg word 0 FAILED CHECK expected 01000200 got 01000100"),
              std::string::npos)
        << resp;
    EXPECT_NE(resp.find("message rc 912 (FAILED CHECK expected 0 )"), std::string::npos) << resp;
    EXPECT_NE(resp.find("SCRIPT PARAMETER ERROR - step 4, action ONERROR, parameter 1"),
              std::string::npos)
        << resp;
    EXPECT_NE(resp.find("SCRIPT PARAMETER ERROR - step 5, action LOOP, parameter 1"),
              std::string::npos);
    EXPECT_NE(resp.find("SCRIPT PARAMETER ERROR - step 6, action PUTMOV, parameter 1"),
              std::string::npos);
    EXPECT_NE(resp.find("Dump of Message System Data"), std::string::npos);
    EXPECT_NE(resp.find("Test complete; number errors = 6"), std::string::npos) << resp;

    // Trap: the file ends with the trap line, nothing after it.
    // The driver waits at SYNC until the responder stops.
    script("TRAP.SCR", "D SYNC\nR ONERROR MSG_TRAP\nR GETMOV 0 10 : 0\nR EXIT\n");
    EXPECT_EQ(start_test(h, command("TRAP.SCR", 1, 2, kFile)).ret.sFunRc, 0);
    wait_for(1, "Test complete");
    std::string trap = wait_for(2, "!!!!! TRAPPING ON ERROR !!!!!\n");
    trap = trap.substr(trap.rfind("Start of message test"));
    EXPECT_EQ(trap.find("Test complete"), std::string::npos) << trap;
    EXPECT_EQ(trap.rfind("!!!!! TRAPPING ON ERROR !!!!!\n"),
              trap.size() - std::strlen("!!!!! TRAPPING ON ERROR !!!!!\n"));
  });
}

TEST(MsgTest, ResponderOnlyScriptEndsBothParties) {
  with_server([](Host& h) {
    script("RONLY.SCR", "R GETMOV 60000 10\nR GETMOV 60000 10\n");
    EXPECT_EQ(start_test(h, command("RONLY.SCR", 0, 1, kFile)).ret.sFunRc, 0);
    const std::string d = wait_for(0, "Test complete");
    EXPECT_NE(d.find("Test complete; number errors = 0"), std::string::npos) << d;
    // The responder ends at its next step once the driver stopped (its
    // first get waits until a message or the time-out).
    PIB* other = h.session(1);
    const char msg[4] = {1, 2, 3, 4};
    EXPECT_EQ(TSMsgPut(MSG_ADDR(COMP_CS, 1), other, MSG_PRIORITY_HIGH, 4, msg), MSG_OK);
    const std::string r = wait_for(1, "Test complete");
    EXPECT_NE(r.find("Test completing - other party stopped"), std::string::npos) << r;
  });
}

TEST(MsgTest, ScriptsOnlyFromTheTestDirectory) {
  with_server([](Host& h) {
    std::ofstream("OUTSIDE.SCR") << "A EXIT\n";
    script("GOOD.SCR", "A EXIT\n");
    ASSERT_EQ(::symlink("../OUTSIDE.SCR", (std::string(MSGTEST_DIR) + "/LINK.SCR").c_str()), 0);
    // Names with a path, empty, led by "." or unterminated are refused at
    // the request; so is a driver that is its own responder.
    MSGTEST_CMD full = command("X", 0, 1, kFile);
    std::memset(full.szScript, 'A', sizeof full.szScript);
    const struct {
      MSGTEST_CMD cmd;
      int16_t funrc;
      int32_t aux;
    } refused[] = {
        {command("../OUTSIDE.SCR", 0, 1, kFile), -5, TSID_TESTDRIVER},
        {command("/etc/passwd", 0, 1, kFile), -5, TSID_TESTDRIVER},
        {command("SUB\\X.SCR", 0, 1, kFile), -5, TSID_TESTDRIVER},
        {command("..", 0, 1, kFile), -5, TSID_TESTDRIVER},
        {command("", 0, 1, kFile), -5, TSID_TESTDRIVER},
        {full, -5, TSID_TESTDRIVER},
        {command("GOOD.SCR", 1, 1, kFile), -5, TSID_TESTRESPONDER},
    };
    for (const auto& c : refused) {
      const Reply r = start_test(h, c.cmd);
      const int16_t funrc = r.ret.sFunRc;
      const int32_t aux = r.ret.lAux;
      EXPECT_EQ(funrc, c.funrc) << c.cmd.szScript;
      EXPECT_EQ(aux, c.aux) << c.cmd.szScript;
    }
    // No command element.
    EXPECT_EQ(h.ask(0, request(CSF_MSGTEST, {}), h.init()).ret.sFunRc, -4);
    // A session may not start a test.
    EXPECT_EQ(h.ask(0, request(CSF_MSGTEST,
                               {{TSID_TESTDRIVER, bytes_of(command("GOOD.SCR", 0, 1, kFile))}}))
                  .ret.sFunRc,
              -5);
    // A link out of the directory and a missing file are not opened.
    EXPECT_EQ(start_test(h, command("LINK.SCR", 0, 1, kFile)).ret.sFunRc, 0);
    std::string d = wait_for(0, "Test complete");
    EXPECT_NE(d.find("Unable to open LINK.SCR"), std::string::npos) << d;
    EXPECT_NE(d.find("Test complete; number errors = 1"), std::string::npos) << d;
    wait_for(1, "Test complete");
    EXPECT_EQ(start_test(h, command("NONE.SCR", 2, 1, kFile)).ret.sFunRc, 0);
    d = wait_for(2, "Test complete");
    EXPECT_NE(d.find("Unable to open NONE.SCR"), std::string::npos) << d;
    wait_for(1, "Test complete", 2);
    // A script of the directory runs.
    EXPECT_EQ(start_test(h, command("GOOD.SCR", 1, 2, kFile)).ret.sFunRc, 0);
    d = wait_for(1, "Test complete", 3);
    EXPECT_NE(d.substr(d.rfind("Start of message test")).find("Starting Test"), std::string::npos)
        << d;
    EXPECT_EQ(count(d, "Starting Test"), 1) << d;
  });
}

}  // namespace

}  // namespace msgtest_test
