// A rung call end to end through real processes: the node VSNODE with
// ACUTRNK lines on the simulated trunk board and DLGVOICE on the voice
// board serves both boards' far ends; simcaller rings a line through the
// trunk's far end and this process is the application through the
// telephony client API.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "child.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "testenv.h"
#include "voxlib.h"
#include "wave.h"
#include "waves.h"

namespace {

using linee2e::kWait;

constexpr int kLines = 8;

// A prompt of A-law bytes that repeats only after 251 bytes and is never
// silence.
std::string prompt(std::size_t n) {
  std::string p(n, '\0');
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>(0x21 + (i * 37) % 251);
  return p;
}

// The lines detect the hang-up tone, as the sample installation's do: a
// line with tones to detect clears what its voice channel holds as it
// takes a call.
constexpr char kToneDetection[] = R"(TYPE=TONE_DET
  TONECLASS=HANGUP
    TONETYPE=DUAL_CADENCE ID=HUP1
    FREQ_1=480 FREQ_DEV_1=30
    FREQ_2=620 FREQ_DEV_2=30
    ON_TIME=50 ON_TIME_DEV=10
    OFF_TIME=50 OFF_TIME_DEV=10
    REPETITIONS=4
    :
;
)";

void install() {
  linee2e::install_lines(kToneDetection + lineconf::statements(kLines, true));
  vstest::write_file("PROMPT.AL", prompt(8000));
}

class Ring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node_.started()) << node_.output();
    ASSERT_EQ(acusim_connect(), 0);
    for (int line = 0; line < kLines; ++line)
      ASSERT_EQ(acusim_wait_armed(0, lineconf::timeslot_of(line), kWait), 0);
  }
  void TearDown() override {
    acusim_disconnect();
    EXPECT_EQ(node_.stop(), 16) << node_.output();
  }
  static vstest::Child caller(std::vector<std::string> args) {
    args.insert(args.begin(), vstest::bin("simcaller"));
    return vstest::Child(std::move(args), vstest::Options().merge_stderr());
  }
  // The caller's audio is heard without holes however slow the machine is.
  samplenode::Node node_{install, {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1"}};
};

// The audio of a WAVE file simcaller wrote.
std::string wave_data(const std::string& path) {
  const std::string wav = vstest::read_file(path);
  voxsim::WaveInfo info;
  if (voxsim::parse_wave(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), &info) !=
      voxsim::WaveError::ok)
    return {};
  return wav.substr(info.data_offset, info.data_size);
}

TEST_F(Ring, AnsweredCallCarriesNumbersDigitsAndPromptUntilTheSystemClears) {
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "RINGAPP", 1, 20), 0) << va_srverrF();
  vstest::Child c = caller({"--ring", "5550101", "100", "--digits", "12#", "--after", "300",
                            "--record", "HEARD.WAV", "1"});
  ASSERT_TRUE(c.started()) << c.error();
  ASSERT_EQ(c.line(), "ready");

  // The line takes the call with the caller's numbers.
  char numbers[VA_NUMBERS_SIZE] = {};
  ASSERT_EQ(VAwaitC(s, 1, numbers), 0) << va_srverrF();
  EXPECT_STREQ(numbers, "5550101:100");
  EXPECT_EQ(c.line(), "answered");
  // A prompt reaches the caller byte for byte; the caller presses its keys
  // once it hears the line, and they reach the application as DTMF in the
  // trunk's audio.
  int32_t count = 0;
  EXPECT_EQ(VAplayF(s, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &count), 1) << va_srverrF();
  EXPECT_EQ(count, 8000);
  char tones[8] = {};
  EXPECT_EQ(VAgetD(s, 6, '#', 10, tones), 4);
  EXPECT_STREQ(tones, "12#");
  // The hang-up waits until the trunk has carried the play's last frame.
  unsigned char after[160];
  ASSERT_EQ(acusim_tx_read(0, 1, acusim_bus_index(), after, sizeof after, kWait), 160);
  EXPECT_EQ(VAhang(s), 0);

  EXPECT_EQ(c.line(), "call answered, cleared by the system");
  EXPECT_EQ(c.line().rfind("end ", 0), 0u);
  EXPECT_EQ(c.wait().code, 0);
  const std::string heard = wave_data("HEARD.WAV");
  const std::string p = prompt(8000);
  EXPECT_NE(std::search(heard.begin(), heard.end(), p.begin(), p.end()), heard.end());
  EXPECT_EQ(VAclose(s), 0);
}

// Keys reach the line whole: pressed at the answer, before the first
// prompt; and pressed the moment the line first sounds by a caller on a
// loaded machine, held up each time it looks at what it hears, also for
// longer than a second (what the line carried meanwhile is still there to
// read), or whose first piece of audio arrives long after it looked at the
// bus's time (no piece goes where the line has already listened).
TEST_F(Ring, KeysPressedBeforeOrAsTheFirstPromptBeginsArriveWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const Case cases[] = {{"at the answer", {"--at-answer"}, {}},
                        {"a slow caller", {}, {"SIMCALLER_SLOW_MS=400"}},
                        {"a caller held up for 1.5 s", {}, {"SIMCALLER_SLOW_MS=1500"}},
                        {"audio that arrives late", {}, {"SIMCALLER_LATE_MS=400"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int16_t s = 0;
    ASSERT_EQ(linee2e::open_line(&s, "RINGAPP", 1, 20), 0) << va_srverrF();
    std::vector<std::string> args = {vstest::bin("simcaller"),
                                     "--ring",
                                     "5550101",
                                     "100",
                                     "--digits",
                                     "1234#",
                                     "--record",
                                     "HEARD.WAV",
                                     "1"};
    args.insert(args.begin() + 4, k.args.begin(), k.args.end());
    vstest::Child c(args, vstest::Options().merge_stderr().env(k.env));
    ASSERT_EQ(c.line(), "ready");
    ASSERT_EQ(VAwaitC(s, 1, nullptr), 0) << va_srverrF();
    EXPECT_EQ(c.line(), "answered");
    int32_t count = 0;
    EXPECT_GE(VAplayF(s, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &count), 0) << va_srverrF();
    char tones[8] = {};
    EXPECT_EQ(VAgetD(s, 6, '#', 10, tones), 4);
    EXPECT_STREQ(tones, "1234#");
    EXPECT_EQ(VAhang(s), 0);
    EXPECT_EQ(c.line(), "call answered, cleared by the system");
    EXPECT_EQ(c.wait().code, 0) << c.output();
    EXPECT_EQ(VAclose(s), 0);
  }
}

// A schedule keeps the keys out of the prompt: with "quiet" the caller
// presses them once the line has played its prompt and been quiet for
// --quiet, with a time that long after the answer; either way they arrive
// whole, the talk after them not mixed in. (The demonstration's test hears
// that talk recorded.)
TEST_F(Ring, AScheduleSaysTheKeysAfterThePromptOrAtTheirTime) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool after_prompt;      // the keys once the prompt and 500 ms of quiet passed
    std::int64_t at_least;  // else: the keys not before this sample after the answer
  };
  const Case cases[] = {
      {"after the prompt", {"--keys-when", "quiet", "--quiet", "500"}, true, 0},
      {"at 2.5 s", {"--keys-when", "2500", "--talk-when", "keys"}, false, 20000},
  };
  // The talk: a tone the line never plays.
  waves::Audio talk;
  for (int i = 0; i < 8000; ++i) talk.push_back(i % 2 ? 0x2A : 0xAA);
  waves::write_alaw("TALK.WAV", talk);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int16_t s = 0;
    ASSERT_EQ(linee2e::open_line(&s, "RINGAPP", 1, 20), 0) << va_srverrF();
    std::vector<std::string> args = {"--ring", "5550101",  "100",      "--digits", "1234#",
                                     "--say",  "TALK.WAV", "--record", "HEARD.WAV"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back("1");
    vstest::Child c = caller(args);
    ASSERT_EQ(c.line(), "ready");
    ASSERT_EQ(VAwaitC(s, 1, nullptr), 0) << va_srverrF();
    EXPECT_EQ(c.line(), "answered");
    int32_t count = 0;
    // A prompt that keys would cut short (1): it plays whole.
    EXPECT_EQ(VAplayF(s, "PROMPT.AL", 1, VA_PLAYF_PCM8K, 1, &count), 0) << va_srverrF();
    EXPECT_EQ(count, 8000);
    char tones[8] = {};
    EXPECT_EQ(VAgetD(s, 6, '#', 10, tones), 4);
    EXPECT_STREQ(tones, "1234#");
    EXPECT_EQ(VAhang(s), 0);
    EXPECT_EQ(c.line(), "call answered, cleared by the system");
    const std::string end = c.line();
    EXPECT_EQ(c.wait().code, 0) << c.output();
    EXPECT_EQ(VAclose(s), 0);
    // "end <bytes> <from>": where in the recording the keys began.
    long long bytes = 0, from = -1;
    ASSERT_EQ(std::sscanf(end.c_str(), "end %lld %lld", &bytes, &from), 2) << end;
    const std::string heard = wave_data("HEARD.WAV");
    const std::string p = prompt(8000);
    const auto at = std::search(heard.begin(), heard.end(), p.begin(), p.end());
    ASSERT_NE(at, heard.end());
    if (k.after_prompt)
      EXPECT_GE(from, (at - heard.begin()) + 8000 + 4000);
    else
      EXPECT_GE(from, k.at_least);
  }
}

// A call answered and hung up the moment a prompt has played: the caller
// heard the prompt to its last byte. Then a call placed on the same line:
// the far end answers, or is busy.
TEST_F(Ring, ALineHungUpAfterAnAnsweredCallPlacesACall) {
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "RINGAPP", 1, 20), 0) << va_srverrF();
  vstest::Child c = caller({"--ring", "5550101", "100", "--record", "HEARD.WAV", "1"});
  ASSERT_EQ(c.line(), "ready");
  ASSERT_EQ(VAwaitC(s, 1, nullptr), 0) << va_srverrF();
  EXPECT_EQ(c.line(), "answered");
  int32_t count = 0;
  EXPECT_EQ(VAplayF(s, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &count), 0) << va_srverrF();
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(c.line(), "call answered, cleared by the system");
  EXPECT_EQ(c.wait().code, 0) << c.output();
  const std::string heard = wave_data("HEARD.WAV");
  const std::string p = prompt(8000);
  EXPECT_NE(std::search(heard.begin(), heard.end(), p.begin(), p.end()), heard.end());

  ACUSIM_PLAN person{};
  person.steps[person.nsteps++] = {ACUL_CS_OUTGOING_RINGING, 0, 100};
  person.steps[person.nsteps++] = {ACUL_CS_CALL_CONNECTED, 0, 300};
  person.cpa = {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500};
  ASSERT_EQ(acusim_plan("5550200", &person), 0);
  EXPECT_EQ(VAcall(s, "5550200"), 0) << va_srverrF() << " " << va_apierrF();
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAhook(s, 1), 0);
  EXPECT_EQ(VAcall(s, "5550200"), 0) << va_srverrF() << " " << va_apierrF();
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);
}

TEST_F(Ring, CallerHangsUpBusyAndUnansweredCallsAndLinesTheInstallationLacks) {
  // Lines the installation does not have: one beyond the trunk board, one
  // on it that no line uses, rung or on the voice board alone.
  const std::vector<std::vector<std::string>> lacking = {
      {"--ring", "4000", "100", "99"}, {"--ring", "4000", "100", "9"}, {"99"}};
  for (const auto& args : lacking) {
    vstest::Child c = caller(args);
    EXPECT_EQ(c.output(), "simcaller: the installation has no line " + args.back() +
                              " (its lines are 1 to 8)\n");
    EXPECT_EQ(c.wait().code, 4) << args.size();
  }

  // A call on line 1; the caller hangs up at the end of its input.
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "RINGAPP", 1, 20), 0) << va_srverrF();
  vstest::Child c = caller({"--ring", "4000", "100", "--stdin", "1"});
  ASSERT_EQ(c.line(), "ready");
  ASSERT_EQ(VAwaitC(s, 1, nullptr), 0) << va_srverrF();
  EXPECT_EQ(c.line(), "answered");
  {
    // Meanwhile line 1 is busy.
    vstest::Child busy = caller({"--ring", "4001", "100", "1"});
    EXPECT_EQ(busy.output(), "call refused, line 1 is busy\n");
    EXPECT_EQ(busy.wait().code, 5);
  }
  c.close_stdin();
  EXPECT_EQ(c.line(), "call answered, the caller hung up");
  EXPECT_EQ(c.wait().code, 0);
  EXPECT_EQ(VAwaitH(s), 0) << va_srverrF();

  // Nobody answers line 2: the caller gives up with Ctrl-C.
  vstest::Child unanswered = caller({"--ring", "4002", "100", "2"});
  ASSERT_EQ(unanswered.line(), "ready");
  unanswered.kill(SIGINT);
  EXPECT_EQ(unanswered.line(), "call not answered, the caller hung up");
  EXPECT_EQ(unanswered.wait().code, 5);
  EXPECT_EQ(VAclose(s), 0);
}

// What the caller says of an answered call the system cleared, as far as
// it can tell: the call ended before its keys (exit 6); the line never
// sounded, or its talk was cut short (exit 0: an application may only
// listen, or stop listening).
TEST_F(Ring, TheOutcomeSaysWhetherTheCallerGotToPressItsKeys) {
  waves::write_alaw("TALK.WAV", waves::Audio(8000 * 6, 0x2A));
  const std::vector<std::string> keys_then_talk{"--keys-when", "quiet", "--digits",
                                                "12#",         "--say", "TALK.WAV"};
  enum class App { hang_up_at_once, hang_up_after_prompt, take_keys_then_hang_up };
  const struct {
    App app;
    std::vector<std::string> caller;
    const char* outcome;
    int code;
  } cases[] = {
      {App::hang_up_at_once, keys_then_talk,
       "call answered, cleared by the system before the caller had pressed all its keys", 6},
      {App::hang_up_after_prompt, keys_then_talk,
       "call answered, cleared by the system before the caller had pressed all its keys", 6},
      {App::take_keys_then_hang_up, keys_then_talk,
       "call answered, cleared by the system before the caller had said all its talk", 0},
      {App::hang_up_at_once,
       {"--say", "TALK.WAV"},
       "call answered, cleared by the system; the line played nothing",
       0},
  };
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "RINGAPP", 1, 20), 0) << va_srverrF();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    std::vector<std::string> args{"--ring", "5550101", "100"};
    args.insert(args.end(), c.caller.begin(), c.caller.end());
    args.push_back("1");
    vstest::Child call = caller(args);
    ASSERT_EQ(call.line(), "ready");
    ASSERT_EQ(VAwaitC(s, 1, nullptr), 0) << va_srverrF();
    EXPECT_EQ(call.line(), "answered");
    if (c.app != App::hang_up_at_once) {
      int32_t count = 0;
      EXPECT_EQ(VAplayF(s, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &count), 0) << va_srverrF();
    }
    if (c.app == App::take_keys_then_hang_up) {
      char tones[8] = {};
      EXPECT_EQ(VAgetD(s, 6, '#', 10, tones), 4) << va_srverrF();
      EXPECT_STREQ(tones, "12#");
    }
    EXPECT_EQ(VAhang(s), 0);
    EXPECT_EQ(call.line(), c.outcome);
    EXPECT_EQ(call.wait().code, c.code) << call.output();
    ASSERT_EQ(acusim_wait_armed(0, lineconf::timeslot_of(0), kWait), 0);
  }
  EXPECT_EQ(VAclose(s), 0);
}

// Reads the caller's output until each line of `want` has come, in any
// order; an outcome of a call ("line <n>: call ...") not in `want` fails.
testing::AssertionResult came(vstest::Child& c, std::multiset<std::string> want) {
  std::string seen;
  while (!want.empty()) {
    const std::string l = c.line();
    if (l.empty()) return testing::AssertionFailure() << "the output ended; seen:\n" << seen;
    seen += l + "\n";
    if (auto it = want.find(l); it != want.end())
      want.erase(it);
    else if (l.find(": call ") != std::string::npos)
      return testing::AssertionFailure() << "unexpected: " << l << "\nseen:\n" << seen;
  }
  return testing::AssertionSuccess();
}

// One caller of three lines (one look a tick for all): each line's call
// has its numbers and keys; the line hung up rings again while the others'
// calls go on, and at the end of its input the caller hangs up every call
// in progress.
TEST_F(Ring, ACallerOfManyLinesFollowsEachLinesCallAndRingsAgain) {
  std::array<int16_t, 3> s{};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(linee2e::open_line(&s[i], "RINGAPP", static_cast<int16_t>(2 + i), 20), 0)
        << va_srverrF();
  vstest::Child c = caller({"--ring", "5550101", "100", "--at-answer", "--digits", "12#", "--lines",
                            "3", "--again", "--stdin", "2"});
  ASSERT_TRUE(came(c, {"line 2: ready", "line 3: ready", "line 4: ready"}));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 2);
    char numbers[VA_NUMBERS_SIZE] = {};
    ASSERT_EQ(VAwaitC(s[i], 1, numbers), 0) << va_srverrF();
    EXPECT_STREQ(numbers, "5550101:100");
    char tones[8] = {};
    EXPECT_EQ(VAgetD(s[i], 6, '#', 10, tones), 4) << va_srverrF();
    EXPECT_STREQ(tones, "12#");
  }
  EXPECT_TRUE(came(c, {"line 2: answered", "line 3: answered", "line 4: answered"}));
  // Line 3 hangs up: its caller alone sees the call end, and rings again.
  EXPECT_EQ(VAhang(s[1]), 0);
  EXPECT_TRUE(came(c, {"line 3: call answered, cleared by the system; the line played nothing",
                       "line 3: ready"}));
  ASSERT_EQ(VAwaitC(s[1], 1, nullptr), 0) << va_srverrF();
  EXPECT_TRUE(came(c, {"line 3: answered"}));
  c.close_stdin();
  EXPECT_TRUE(came(
      c, {"line 2: call answered, the caller hung up", "line 3: call answered, the caller hung up",
          "line 4: call answered, the caller hung up"}));
  EXPECT_EQ(c.wait().code, 0) << c.output();
  for (int16_t h : s) {
    EXPECT_EQ(VAwaitH(h), 0) << va_srverrF();
    EXPECT_EQ(VAclose(h), 0);
  }
}

// Without --again each line takes one call and the caller ends after the
// last; a line found busy says so and the exit code is the first failed
// call's, while a line between two waits for a call is rung once it waits
// again. Lines the installation lacks and options --lines cannot take are
// refused before any call.
TEST_F(Ring, ACallerOfManyLinesEndsAfterEachLinesCall) {
  const struct {
    std::vector<std::string> args;
    std::string output;
    int code;
  } refused[] = {
      {{"--ring", "4000", "100", "--lines", "3", "7"},
       "simcaller: the installation has no line 9 (its lines are 1 to 8)\n",
       4},
      {{"--ring", "4000", "100", "--again", "1"}, "", 1},
      {{"--ring", "4000", "100", "--lines", "2", "--record", "HEARD.WAV", "1"}, "", 1},
      {{"--lines", "2", "1"}, "", 1},
  };
  for (const auto& r : refused) {
    vstest::Child c = caller(r.args);
    const std::string out = c.output();
    EXPECT_EQ(c.wait().code, r.code) << out;
    if (!r.output.empty()) EXPECT_EQ(out, r.output);
  }

  int16_t s1 = 0, s2 = 0;
  ASSERT_EQ(linee2e::open_line(&s1, "RINGAPP", 1, 20), 0) << va_srverrF();
  ASSERT_EQ(linee2e::open_line(&s2, "RINGAPP", 2, 20), 0) << va_srverrF();
  vstest::Child holder = caller({"--ring", "4000", "100", "--stdin", "1"});
  ASSERT_EQ(holder.line(), "ready");
  ASSERT_EQ(VAwaitC(s1, 1, nullptr), 0) << va_srverrF();
  EXPECT_EQ(holder.line(), "answered");

  vstest::Child c = caller({"--ring", "4001", "100", "--lines", "2", "1"});
  ASSERT_TRUE(came(c, {"line 1: call refused, line 1 is busy", "line 2: ready"}));
  ASSERT_EQ(VAwaitC(s2, 1, nullptr), 0) << va_srverrF();
  EXPECT_TRUE(came(c, {"line 2: answered"}));
  EXPECT_EQ(VAhang(s2), 0);
  EXPECT_TRUE(came(c, {"line 2: call answered, cleared by the system; the line played nothing"}));
  EXPECT_EQ(c.wait().code, 5) << c.output();

  holder.close_stdin();
  EXPECT_EQ(holder.line(), "call answered, the caller hung up");
  EXPECT_EQ(holder.wait().code, 0);
  EXPECT_EQ(VAwaitH(s1), 0) << va_srverrF();

  // Off hook without a call, line 1 waits for none yet is not busy (as
  // between an application's attach and its wait for a call): it is rung
  // once it waits again. Line 2 rung in the same tick shows that line 1's
  // first offer came before its wait.
  EXPECT_EQ(VAhang(s1), 0);
  ASSERT_EQ(VAhook(s1, 1), 0) << va_srverrF() << " " << va_apierrF();
  vstest::Child later = caller({"--ring", "4002", "100", "--lines", "2", "1"});
  ASSERT_TRUE(came(later, {"line 2: ready"}));
  ASSERT_EQ(VAwaitC(s1, 1, nullptr), 0) << va_srverrF();
  ASSERT_EQ(VAwaitC(s2, 1, nullptr), 0) << va_srverrF();
  EXPECT_TRUE(came(later, {"line 1: ready", "line 1: answered", "line 2: answered"}));
  EXPECT_EQ(VAhang(s1), 0);
  EXPECT_EQ(VAhang(s2), 0);
  EXPECT_TRUE(
      came(later, {"line 1: call answered, cleared by the system; the line played nothing",
                   "line 2: call answered, cleared by the system; the line played nothing"}));
  EXPECT_EQ(later.wait().code, 0) << later.output();
  EXPECT_EQ(VAclose(s1), 0);
  EXPECT_EQ(VAclose(s2), 0);
}

// --help: exit 0, every option of the usage line described, and the WAVE
// formats --say takes.
TEST(SimcallerHelp, DescribesEveryOptionAndTheWaveFormats) {
  vstest::Child c({vstest::bin("simcaller"), "--help"}, vstest::Options().merge_stderr());
  const std::string help = c.output();
  EXPECT_EQ(c.wait().code, 0) << help;
  const std::string usage = help.substr(0, help.find("\n  --"));
  std::set<std::string> options;
  const std::regex option("--[a-z-]+");
  for (std::sregex_iterator i(usage.begin(), usage.end(), option), end; i != end; ++i)
    options.insert(i->str());
  EXPECT_GE(options.size(), 15u) << usage;
  for (const std::string& o : options)
    EXPECT_NE(help.find("\n  " + o + " "), std::string::npos) << o << " is not described";
  for (const char* format : {"A-law", "mu-law", "16-bit PCM", "ADPCM", "1000 to 48000 Hz"})
    EXPECT_NE(help.find(format), std::string::npos) << format;
}

}  // namespace
