// The asynchronous play against the scripted Telephony Server: where the
// repeated part begins, what the composition refuses, the variables that
// follow the play, and the end with its wait and a stop of the session.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "msgids.h"
#include "online.h"
#include "sessblk.h"
#include "sysk_proc.h"
#include "vsbase/deadline.h"
#include "vsbase/testclock.h"

namespace {
namespace aplay_test {

using fakets::B;
using fakets::el;
using fakets::ret;
using online::Arg;
using online::run;
using tsreq::check;
using vlmfix::voice;

constexpr int16_t kASY = 12;
constexpr int kStatus = 1;
constexpr int kEnd = 2;

// The start of the play: started, or not started for `reason` (1, 2).
tsreq::Step begun(uint16_t reason = 0) {
  return tsreq::answer(tsreq::kIV, 16, {ret(0), el(167, B().i16(reason == 0 ? 1 : 0).u16(reason))});
}
tsreq::Step begin_refused(int16_t funrc) { return tsreq::answer(tsreq::kIV, 16, {ret(funrc)}); }
// A status or end answer: the play runs (state 1) or ended (2) for
// `reason` (2 done, 3 tone, 12 stopped, 13, 14 a spoken reply `word`).
tsreq::Step asy(int function, uint32_t state, uint32_t active, uint16_t reason = 2, char word = 0) {
  std::vector<fakets::Element> r{ret(0), el(1110, B().u32(state).u32(active).u32(0))};
  if (state == 2) r.push_back(el(162, B().u16(reason)));
  if (reason == 14) r.push_back(el(164, B().u8(0).u8(0).u8(static_cast<uint8_t>(word))));
  return tsreq::answer(kASY, function, r);
}
tsreq::Step asy_refused(int function, int16_t funrc) {
  return tsreq::answer(kASY, function, {ret(funrc)});
}

class AsyncPlay : public online::OnLine {
 protected:
  void SetUp() override {
    setenv("VS_TEST_TIME_SCALE", "1000", 1);
    online::OnLine::SetUp();
  }
  // The script, whose every step the actions must ask for.
  void steps(std::vector<tsreq::Step> list) {
    expected_ = list.size();
    script(std::move(list));
  }
  // Empty when the requests since the script were as many as its steps.
  std::string unanswered() const {
    return ts_->requests() - from_ == expected_ ? "" : "requests: " + told();
  }
  std::size_t expected_ = 0;
  // The start request the server saw last: the segments, the repeat
  // count, the first element and whether tones end the play.
  std::string begin_told() const {
    const std::vector<fakets::Seen> seen = ts_->seen();
    for (auto s = seen.rbegin(); s != seen.rend(); ++s) {
      if (s->component != tsreq::kIV || s->function != 16) continue;
      std::string out;
      for (const fakets::Element& e : s->elements) {
        const auto u32 = [&](std::size_t at) {
          return e.data[at] | e.data[at + 1] << 8 | e.data[at + 2] << 16 | e.data[at + 3] << 24;
        };
        if (e.type == 122 && e.data.size() >= 44) {
          std::string key(e.data.begin() + 28, e.data.begin() + 44);
          out += key.erase(key.find_last_not_of(' ') + 1) + " ";
        } else if (e.type == 166 && e.data.size() >= 8) {
          out += "rep=" + std::to_string(u32(0)) + " first=" + std::to_string(u32(4));
        } else if (e.type == 121 && !e.data.empty()) {
          out += e.data[0] == 2 ? "tones " : "";
        }
      }
      return out;
    }
    return "(no start)";
  }
  static int16_t begin(std::vector<Arg> more = {}) {
    more.insert(more.begin(), {'C', "PROMPT"});
    return run(Play_Mod_Begin, more);
  }
};

TEST_F(AsyncPlay, TheRepeatedPartBeginsAtItsPiece) {
  // Each case names segments of its own: found segments are remembered.
  const auto four = [](const std::string& n) {
    return voice("A" + n) + voice("B" + n) + voice("C" + n) + voice("D" + n);
  };
  const std::vector<tsreq::Step> checks4 = {check(), check(), check(), check()};
  const struct {
    const char* name;
    std::string elements;
    const char* repeat;
    std::vector<tsreq::Step> checks;
    std::string told;
  } cases[] = {
      {"3:2 of four segments", four("1"), "3:2", checks4, "A1 B1 C1 D1 rep=3 first=2"},
      {"2: from the first piece", four("2"), "2", checks4, "A2 B2 C2 D2 rep=2 first=1"},
      {"::2::4: empty pieces skipped", four("3"), "::2::4:", checks4, "A3 B3 C3 D3 rep=2 first=4"},
      {"0:3 after a date of three segments",
       voice("A4") + vlmfix::piece(18, "20261215") + voice("C4"),
       "0:3",
       {check(), check(), check(), check(), check()},
       "A4 WEEKDAY3 MONTH12 DAY15 C4 rep=0 first=5"},
      {"1:3 whose third piece is not found",
       voice("A5") + voice("B5") + voice("GONE"),
       "1:3",
       {check(), check(), check(1)},
       "A5 B5 rep=1 first=0"},
      {"a false condition's element counts",
       voice("A6") + vlmfix::condition(1, "1", "2") + vlmfix::text("T") + voice("C6"),
       "1:3",
       {check(), check()},
       "A6 C6 rep=1 first=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module(c.elements);
    std::vector<tsreq::Step> list = c.checks;
    list.push_back(begun());
    steps(list);
    EXPECT_EQ(begin({{'C', c.repeat}}), 0);
    EXPECT_EQ(unanswered(), "");
    EXPECT_EQ(begin_told(), c.told);
    EXPECT_EQ(var("async_active"), "play_module");
    EXPECT_EQ(var("async_time"), "0");
  }
  const std::string ids = msgids::logged();
  EXPECT_EQ(ids, "VSN3137") << ids;
}

TEST_F(AsyncPlay, FaultsEndTheBeginBeforeAnythingIsPlayed) {
  const std::string three = voice("X1") + voice("Y1") + voice("Z1");
  const struct {
    const char* name;
    std::string elements;
    std::vector<Arg> args;
    std::vector<tsreq::Step> checks;
    const char* ids;
  } cases[] = {
      {"0:4 of three pieces", three, {{'C', "0:4"}}, {check(), check(), check()}, "VSN3160"},
      {"a negative repeat count", three, {{'C', "-1:2"}}, {}, "VSN3159"},
      {"piece 0", three, {{'C', "1:0"}}, {}, "VSN3160"},
      {"a vocabulary below -1", three, {{'C', "1"}, {'C', "N"}, {'C', "-2"}}, {}, "VSN3161"},
      {"a text segment", voice("X2") + vlmfix::text("T") + voice("Z2"), {}, {check()}, "VSN3164"},
      {"a text string", vlmfix::string("hello"), {}, {}, "VSN3164"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module(c.elements);
    steps(c.checks);
    EXPECT_EQ(begin(c.args), 15);
    EXPECT_EQ(unanswered(), "");
    EXPECT_EQ(msgids::logged(), c.ids);
  }
  // The module's name.
  EXPECT_EQ(run(Play_Mod_Begin, {{'V', "nosuch"}}), 15);
  EXPECT_EQ(run(Play_Mod_Begin, {{'C', "SIXTEENCHARSLONG"}}), 15);
  EXPECT_EQ(msgids::logged(), "VSN3039 VSN3938");
  // Every piece fails: nothing starts and no variable changes.
  module(voice("GONE") + voice(std::string(16, 'X')));
  steps({check(1)});
  EXPECT_EQ(begin(), 0);
  EXPECT_EQ(unanswered(), "");
  EXPECT_EQ(var("async_active"), std::nullopt);
  EXPECT_EQ(var("async_time"), std::nullopt);
}

TEST_F(AsyncPlay, StartAnswersAndTheListeningSettings) {
  int n = 0;
  const struct {
    const char* name;
    std::vector<Arg> args;
    tsreq::Step answer;
    int16_t rc;
    const char* told;
    std::optional<std::string> active;
  } cases[] = {
      {"tones end it",
       {{'C', "0"}, {'C', "n"}},
       begun(),
       0,
       "tones S1 rep=0 first=1",
       "play_module"},
      {"not started, 1", {{'C', "2:1"}}, begun(1), 1, "S2 rep=2 first=1", std::nullopt},
      {"not started, the caller hung up", {}, begun(2), 14, "S3 rep=0 first=1", std::nullopt},
      {"busy", {}, begin_refused(35), 2, "S4 rep=0 first=1", std::nullopt},
      {"another failure", {}, begin_refused(37), 15, "S5 rep=0 first=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vmsvdvar("async_active", 'G');
    vmsvdvar("async_time", 'G');
    module(voice("S" + std::to_string(++n)));
    steps({check(), c.answer});
    EXPECT_EQ(begin(c.args), c.rc);
    EXPECT_EQ(unanswered(), "");
    EXPECT_EQ(begin_told(), c.told);
    EXPECT_EQ(var("async_active"), c.active);
    EXPECT_EQ(var("async_time"), "0");
  }
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN0649"), std::string::npos) << log;
}

TEST_F(AsyncPlay, StatusAndEndFollowThePlay) {
  module(voice("Q1"));
  steps({check(), begun(), asy(kStatus, 1, 7), asy(kStatus, 2, 9, 2)});
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(run(Play_Mod_Status, {}), 0);
  EXPECT_EQ(var("async_active"), "play_module");
  EXPECT_EQ(var("async_time"), "7");
  EXPECT_EQ(run(Play_Mod_Status, {}), 6);
  EXPECT_EQ(var("async_active"), "no");
  EXPECT_EQ(var("async_time"), "9");
  EXPECT_EQ(unanswered(), "");

  const struct {
    const char* name;
    int function;
    tsreq::Step answer;
    int16_t rc;
    std::optional<std::string> reply;
  } cases[] = {
      {"status: a tone", kStatus, asy(kStatus, 2, 3, 3), 1, std::nullopt},
      {"status: code 20", kStatus, asy(kStatus, 2, 3, 13), 3, std::nullopt},
      {"status: a termination word", kStatus, asy(kStatus, 2, 3, 14, 'S'), 4, "S"},
      {"status: another reply", kStatus, asy(kStatus, 2, 3, 14, 'x'), 2, "x"},
      {"status: no play", kStatus, asy_refused(kStatus, 2), 5, std::nullopt},
      {"end: over", kEnd, asy(kEnd, 2, 3, 2), 0, std::nullopt},
      {"end: stopped", kEnd, asy(kEnd, 2, 3, 12), 0, std::nullopt},
      {"end: a tone", kEnd, asy(kEnd, 2, 3, 3), 1, std::nullopt},
      {"end: a termination word", kEnd, asy(kEnd, 2, 3, 14, 'u'), 4, "u"},
      {"end: no play", kEnd, asy_refused(kEnd, 2), 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create_put_var("async_active", "play_module", 4);
    create_put_var("async_time", "old", 4);
    vmsvdvar("last_voice_resp", 'G');
    steps({c.answer});
    EXPECT_EQ(c.function == kStatus ? run(Play_Mod_Status, {}) : run(Play_Mod_End, {}), c.rc);
    EXPECT_EQ(unanswered(), "");
    EXPECT_EQ(var("async_active"), "no");
    EXPECT_EQ(var("async_time"), c.rc == 5 ? "old" : "3");
    EXPECT_EQ(var("last_voice_resp"), c.reply);
  }
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(AsyncPlay, EndWaitsForThePlayUntilItsTimeOrAStop) {
  // Five seconds (five milliseconds on the test's time scale) while the
  // play runs: 12, and the play is still active.
  create_put_var("async_active", "play_module", 4);
  create_put_var("async_time", "", 4);
  const vsbase::Deadline past = vsbase::Deadline::after_ms(vsbase::scaled_ms(5000) + 20);
  tsreq::Step running = asy(kEnd, 1, 4);
  running.answer.before = [past] {
    while (!past.expired()) cs_thread_sleep(1);
  };
  steps({running});
  EXPECT_EQ(run(Play_Mod_End, {{'C', "2"}, {'C', "5"}}), 12);
  EXPECT_EQ(unanswered(), "");
  EXPECT_EQ(var("async_active"), "play_module");
  EXPECT_EQ(var("async_time"), "4");
  // Asked again while it runs, until it is over.
  steps({asy(kEnd, 1, 4), asy(kEnd, 1, 5), asy(kEnd, 2, 6, 2)});
  EXPECT_EQ(run(Play_Mod_End, {{'C', "1"}}), 0);
  EXPECT_EQ(unanswered(), "");
  EXPECT_EQ(var("async_active"), "no");
  // A session asked to stop, or not running: 15 without a message.
  std::vector<char> block(SESSBLK_SIZE, '\0');
  ptmec = reinterpret_cast<SESSBLK*>(block.data());
  for (const auto& [stop, status] : {std::pair<int16_t, int16_t>{1, 1}, {0, 0}}) {
    sessblk_post16(ptmec, SESSBLK_STOP_REQUEST, stop);
    sessblk_post16(ptmec, SESSBLK_STATUS, status);
    steps({asy(kEnd, 1, 4)});
    EXPECT_EQ(run(Play_Mod_End, {}), 15);
    EXPECT_EQ(unanswered(), "");
  }
  ptmec = nullptr;
  for (const std::vector<Arg>& bad :
       std::vector<std::vector<Arg>>{{{'C', "3"}}, {{'C', ""}}, {{'C', "1"}, {'C', "-1"}}}) {
    EXPECT_EQ(run(Play_Mod_End, bad), 15);
  }
  EXPECT_EQ(msgids::logged(), "VSN3162 VSN3162 VSN3163");
}

}  // namespace aplay_test
}  // namespace
