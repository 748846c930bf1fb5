// The sample installation's demonstration application as its README has a
// person call it: the node on the whole sample installation runs DEMO on
// line 1 as a state table and on line 2 as its REXX twin; a simulated
// caller rings each line, presses its keys and talks. The caller hears the greeting and the number
// 42, its keys are kept in CALLERS.DAT, and its message is recorded and played back.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "acusim.h"
#include "alarmlib.h"
#include "child.h"
#include "dbifc.h"
#include "javakit.h"
#include "linee2e.h"
#include "readme.h"
#include "samplenode.h"
#include "shmnames.h"
#include "voicesegs.h"
#include "wave.h"
#include "waves.h"

namespace {

using linee2e::Audio;

constexpr char kSegments[] = "SYSTM_US.SEG";

// The whole installation's sessions on lines 1 and 2 (S2 the REXX twin)
// running application `appl`.
void lines_run(const std::string& appl) {
  vstest::write_file("MENU.trx", vstest::read_file(samplenode::staged("MENU.trx")));
  for (const char* f : {"LINE1.CTL", "LINE2.CTL"})
    vstest::write_file(f, std::regex_replace(vstest::read_file(samplenode::staged(f)),
                                             std::regex("initial_appl \"DEMO\""),
                                             "initial_appl \"" + appl + "\""));
  // The executors waiting for the next call see the node's stop within 2 s.
  samplenode::call_wait_cycle(2);
}

// The record of CALLERS.DAT under `key`, "(none)" when there is none.
std::string caller_record(const std::string& key) {
  int16_t h = 0;
  unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
  if (OpnSesDAE(&h, "DEMOTEST", "VSNODE", 1, 0, 0, 1, 64, data, 0) != 0) return "(no session)";
  char rec[64] = {};
  int16_t length = 0;
  const int16_t rc = GetRecDA(h, "CALLERS.DAT", "==", key.c_str(), static_cast<int>(key.size()),
                              DBIFC_LOCK_NONE, sizeof rec, &length, rec);
  CloSesDA(h);
  return rc == 0 ? std::string(rec, static_cast<std::size_t>(length)) : "(none)";
}

bool contains_from(const Audio& in, const Audio& what, std::size_t* at) {
  if (what.empty()) return false;
  const auto it = std::search(in.begin() + static_cast<std::ptrdiff_t>(*at), in.end(), what.begin(),
                              what.end());
  if (it == in.end()) return false;
  *at = static_cast<std::size_t>(it - in.begin());
  return true;
}

// A call on `line` by simcaller with `args` (what follows its path): the
// caller presses `keys` when the arguments say, then talks from
// `talk_file`, recording into `heard_file`; its message is kept as
// `message`.
struct Call {
  int line;
  std::string keys;
  const char* message;
  std::vector<std::string> args;
  std::string talk_file;
  std::string heard_file;
  Audio talk;
  std::unique_ptr<vstest::Child> caller;

  // Rings the line; the caller runs on while the other line's call does.
  void ring() {
    talk = linee2e::pattern(8000 * 20, line);
    Audio said(8000 * 2, 0xD5);
    said.insert(said.end(), talk.begin(), talk.end());
    waves::write_alaw(talk_file, said);
    std::vector<std::string> argv{vstest::bin("simcaller")};
    argv.insert(argv.end(), args.begin(), args.end());
    caller = std::make_unique<vstest::Child>(argv, vstest::Options().merge_stderr());
  }

  // Once the system cleared the call: what the caller heard and what the
  // application kept.
  void check() {
    SCOPED_TRACE(line);
    EXPECT_EQ(caller->wait().code, 0) << caller->output();
    EXPECT_NE(caller->output().find("call answered, cleared by the system"), std::string::npos)
        << caller->output();

    // The greeting and the number 42, in order.
    const Audio heard = waves::samples(heard_file);
    std::size_t at = 0;
    for (const char* key : {"GREETING", "DIGIT4", "DIGIT2"})
      EXPECT_TRUE(contains_from(heard, waves::said(key), &at)) << key;
    EXPECT_EQ(caller_record(keys), keys);
    // The message holds the caller's talk, and the caller heard it back.
    const Audio recorded = voicesegs::stored(kSegments, message);
    ASSERT_GT(recorded.size(), 16000u);
    const Audio middle(recorded.end() - 12000, recorded.end() - 4000);
    std::size_t from = 0;
    EXPECT_TRUE(contains_from(talk, middle, &from));
    EXPECT_TRUE(contains_from(heard, middle, &at));
  }
};

// Two callers at once, one on each line: the lines and their applications
// are independent. Line 1's caller is the README's command as written (its
// keys once the greeting has played); line 2's presses its keys before the
// first prompt.
TEST(Demo, TheStateTableOnLineOneAndItsRexxTwinOnLineTwoTalkToACaller) {
  const auto readme = samplenode::readme_commands("## The demonstration application", "simcaller");
  ASSERT_EQ(readme.size(), 1u);
  const std::vector<std::string> first(readme[0].begin() + 1, readme[0].end());
  const std::vector<std::string> expected{"--ring",      "5550101",  "100",      "1",
                                          "--keys-when", "quiet",    "--digits", "1234#",
                                          "--say",       "talk.wav", "--record", "heard.wav"};
  ASSERT_EQ(first, expected);
  samplenode::Node node([] { lines_run("DEMO"); },
                        {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
                         "VOXRUNR_OPEN_PAUSE_MS=1", "RXRUN_OPEN_PAUSE_MS=1"},
                        samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  // Each line records into a segment of its own.
  Call calls[] = {
      {1, "1234", "MESSAGE1", first, "talk.wav", "heard.wav", {}, {}},
      {2,
       "5678",
       "MESSAGE2",
       {"--ring", "5550101", "100", "--at-answer", "--after", "200", "--say", "talk2.wav",
        "--digits", "5678#", "--record", "heard2.wav", "--seconds", "90", "2"},
       "talk2.wav",
       "heard2.wav",
       {},
       {}}};
  for (Call& c : calls) {
    ASSERT_EQ(acusim_wait_armed(0, c.line, linee2e::kWait), 0) << c.line;
    c.ring();
  }
  for (Call& c : calls) c.check();
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

// The key menu of docs/writing-applications.md as that guide has a person
// hear it: the state table on line 1 takes the caller's 2, its REXX twin
// on line 2 the caller's 1; each caller hears the menu, its own branch and
// not the other, goodbye, and is hung up on. Then line 1 takes its next
// call, whose caller presses 1 during the menu and cuts it short.
TEST(Demo, TheKeyMenuBranchesOnTheKeyTheCallerPresses) {
  samplenode::Node node([] { lines_run("MENU"); },
                        {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
                         "VOXRUNR_OPEN_PAUSE_MS=1", "RXRUN_OPEN_PAUSE_MS=1"},
                        samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  struct Menu {
    int line;
    const char* when;
    const char* key;
    std::vector<const char*> heard;  // in this order
    const char* not_heard;
    std::unique_ptr<vstest::Child> caller;

    std::string file() const { return std::string("menu") + when + key + ".wav"; }
    void ring() {
      ASSERT_EQ(acusim_wait_armed(0, line, linee2e::kWait), 0) << line;
      caller = std::make_unique<vstest::Child>(
          std::vector<std::string>{vstest::bin("simcaller"), "--ring", "5550101", "100",
                                   "--keys-when", when, "--digits", key, "--record", file(),
                                   "--seconds", "60", std::to_string(line)},
          vstest::Options().merge_stderr());
    }
    void check() {
      SCOPED_TRACE(file());
      EXPECT_EQ(caller->wait().code, 0) << caller->output();
      EXPECT_NE(caller->output().find("call answered, cleared by the system"), std::string::npos)
          << caller->output();
      const Audio heard = waves::samples(file());
      std::size_t at = 0;
      for (const char* k : this->heard) EXPECT_TRUE(contains_from(heard, waves::said(k), &at)) << k;
      std::size_t from = 0;
      EXPECT_FALSE(contains_from(heard, waves::said(not_heard), &from));
    }
  } calls[] = {{1, "quiet", "2", {"GREETING", "DIGIT2", "GOODBYE"}, "DIGIT1", {}},
               {2, "quiet", "1", {"GREETING", "DIGIT1", "GOODBYE"}, "DIGIT2", {}},
               // the menu cut short is not heard whole
               {1, "300", "1", {"DIGIT1", "GOODBYE"}, "GREETING", {}}};
  for (int i : {0, 1}) calls[i].ring();
  for (int i : {0, 1}) calls[i].check();
  calls[2].ring();
  calls[2].check();
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

// Ctrl-C of scripts/run.sh with callers in the middle of their calls on
// lines 1 to 3 (DEMO, its REXX twin, the speech line), on line 4 (the
// host-screen application, its host served by samplehost) and on line 5
// (the Java application, started as run.sh starts it): the node and
// everything it started end at once (the stop signal reaches the node's
// process group, as the terminal sends it), each caller is cleared,
// nothing the stop writes reads as a failure, and no name of the
// installation is left in /dev/shm.
TEST(Demo, ACtrlCWithCallersOnTheApplicationsLinesStopsQuicklyAndQuietly) {
  vstest::Child host({vstest::bin("samplehost")}, vstest::Options().merge_stderr());
  samplenode::Node node([] { lines_run("DEMO"); },
                        {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
                         "VOXRUNR_OPEN_PAUSE_MS=1", "RXRUN_OPEN_PAUSE_MS=1"},
                        samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  vstest::Child java({vstest::bin("javaline.sh"), "5"},
                     vstest::java_options(vstest::Options().env({"JAVA_HOME=" VS_JAVA_HOME})));
  ASSERT_EQ(acusim_connect(), 0);
  std::vector<std::unique_ptr<vstest::Child>> callers;
  for (int line : {1, 2, 3, 4, 5}) {
    ASSERT_EQ(acusim_wait_armed(0, line, linee2e::kWait), 0) << line;
    callers.push_back(std::make_unique<vstest::Child>(
        std::vector<std::string>{vstest::bin("simcaller"), "--ring", "5550101", "100", "--seconds",
                                 "60", std::to_string(line)},
        vstest::Options().merge_stderr()));
  }
  for (auto& c : callers) {
    std::string line;
    while (line != "answered" && !(line = c->line()).empty()) {
    }
    ASSERT_EQ(line, "answered") << c->output();
  }
  acusim_disconnect();

  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(-node.pid(), SIGINT), 0);
  const int code = node.child().wait().code;
  const auto took = std::chrono::steady_clock::now() - begin;
  const std::string said = node.output();
  EXPECT_EQ(code, 16) << said;
  // Well under the time a stop took when it waited for the calls (14 to
  // 27 s): the bound leaves room for a busy machine.
  EXPECT_LT(took, std::chrono::seconds(12)) << said;
  testing::Test::RecordProperty(
      "stop_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // The simulated trunk board serves from the node's process: its end
  // drops the calls, and a caller that looks once a tick may find the
  // board gone before it sees the clear. Either way the call has ended.
  for (auto& c : callers) {
    const int caller_code = c->wait().code;
    const std::string out = c->output();
    const bool cleared =
        caller_code == 0 && out.find("call answered, cleared by the system") != std::string::npos;
    const bool dropped = caller_code == 2 && out.find("the node went away") != std::string::npos;
    EXPECT_TRUE(cleared || dropped) << caller_code << "\n" << out;
  }
  std::string logs = said;
  for (const char* f :
       {"S1.LOG", "S2.LOG", "S3.LOG", "S4.LOG", "NODEMSG.LOG", "NODEAPPL.LOG", ALARMLIB_LOG})
    logs += vstest::read_file(f);
  // The speech server's term ends its stream clients, and an application
  // refused by the stopping node ends with it: both are the stop's doing,
  // not a stream client that died or a session that ended.
  for (const char* failure :
       {"failed", "unexpected answer", "out of memory", "the stream client process ended",
        "Session ended", "Session S1 has ended", "Session S2 has ended", "Session S3 has ended",
        "Session S4 has ended", "Session S5 has ended"})
    EXPECT_EQ(logs.find(failure), std::string::npos) << failure << "\n" << logs;
  // The Java application outlives the node (under run.sh it ends after
  // it) and waits for it; the host's service process has ended.
  std::string app;
  for (std::string l = java.line(); !l.empty(); l = java.line()) {
    app += l + "\n";
    if (l.find("waiting for node") != std::string::npos) break;
  }
  EXPECT_NE(app.find("line 5: waiting for node VSNODE"), std::string::npos) << app;
  java.kill(SIGTERM);
  java.wait();
  EXPECT_EQ(vstest::shm_names(), std::vector<std::string>{});
  host.kill(SIGTERM);
  EXPECT_EQ(host.wait().code, 0) << host.output();
}

// The last `n` lines of a session's log (S<line>.LOG), time stamps and
// step cut off.
std::vector<std::string> log_tail(int line, std::size_t n) {
  std::vector<std::string> lines;
  std::istringstream in(vstest::read_file("S" + std::to_string(line) + ".LOG"));
  for (std::string l; std::getline(in, l);)
    if (l.size() > 30) lines.push_back(l.substr(30));
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

// Ctrl-C while each executor waits on a telephony function that would run
// for minutes: callers on lines 1 and 2 who stay on the line and press
// nothing, lines 3 and 4 waiting for a call with a ten-minute wait cycle.
// The node answers none of these any more once it stops, so the session
// monitor's stop ends the waits: an idle line's executor finds its wait
// for a call ended by the node's stop and stops on request, where it would
// otherwise hold the monitor's stop until it was killed; every session is
// stopped on request and the callers' calls are ended.
TEST(Demo, ACtrlCEndsTheTelephonyWaitsInProgressSoTheExecutorsStopOnRequest) {
  vstest::Child host({vstest::bin("samplehost")}, vstest::Options().merge_stderr());
  samplenode::Node node(
      [] {
        lines_run("DEMO");
        samplenode::call_wait_cycle(600);
      },
      {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1", "VOXRUNR_OPEN_PAUSE_MS=1",
       "RXRUN_OPEN_PAUSE_MS=1"},
      samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  std::vector<std::unique_ptr<vstest::Child>> callers;
  for (int line : {1, 2, 3, 4}) ASSERT_EQ(acusim_wait_armed(0, line, linee2e::kWait), 0) << line;
  for (int line : {1, 2}) {
    callers.push_back(std::make_unique<vstest::Child>(
        std::vector<std::string>{vstest::bin("simcaller"), "--ring", "5550101", "100", "--seconds",
                                 "600", std::to_string(line)},
        vstest::Options().merge_stderr()));
    std::string said;
    while (said != "answered" && !(said = callers.back()->line()).empty()) {
    }
    ASSERT_EQ(said, "answered") << callers.back()->output();
  }
  acusim_disconnect();

  ASSERT_EQ(::kill(-node.pid(), SIGINT), 0);
  EXPECT_EQ(node.child().wait().code, 16) << node.output();
  const std::string said = node.output() + node.child().output();
  for (int line : {1, 2, 3, 4}) {
    SCOPED_TRACE(line);
    EXPECT_NE(said.find("Session S" + std::to_string(line) + ": executor ended"), std::string::npos)
        << said;
    const std::vector<std::string> tail = log_tail(line, 2);
    ASSERT_EQ(tail.size(), 2u);
    // A caller's application may also end on its own once the node refuses
    // its requests: it ended with the node's stop all the same.
    EXPECT_EQ(tail.back(), "Session stopped by request");
    if (line <= 2) continue;
    // The idle line's wait for a call ended with the node's stop.
    EXPECT_EQ(tail.front(), "The node is stopping: the application ends with it");
  }
  EXPECT_EQ(samplenode::failure_after_stop(said), "") << said;
  for (auto& c : callers) {
    const int code = c->wait().code;
    const std::string out = c->output();
    EXPECT_TRUE((code == 0 && out.find("cleared by the system") != std::string::npos) ||
                (code == 2 && out.find("the node went away") != std::string::npos))
        << code << "\n"
        << out;
  }
  host.kill(SIGTERM);
  EXPECT_EQ(host.wait().code, 0) << host.output();
}

}  // namespace
