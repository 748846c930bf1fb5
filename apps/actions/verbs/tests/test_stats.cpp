// The statistics actions. Log_Statistics goes through the real GSLIB to a
// scripted node that keeps every request and answers as its script says:
// the record is checked byte for byte, and the server's codes, lost
// connections and new sessions follow the rules of the action.
#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "actrun.h"
#include "apmfix.h"
#include "gsfakenode.h"
#include "gslib.h"
#include "msgids.h"
#include "stfix.h"
#include "verbs.h"
#include "vsstat.h"

namespace {
namespace stats_test {

using actrun::run;

constexpr char kClient[] = "CLIENT1";

class Stats : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    stfix::log_to_file();
    setenv("VS_TEST_TIME_SCALE", "1000", 1);  // the 300 ms pauses
    std::strcpy(vcb->client, kClient);
    appl_.emplace("APP");
    node_ = std::make_unique<gsfake::FakeNode>("STATND", [this](const gsfake::Request& r) {
      if (r.hdr.sFunc < 0) return gsfake::node_like(r);
      std::lock_guard<std::mutex> hold(lock_);
      if (script_.empty()) return gsfake::Reply::answer(0);
      gsfake::Reply next = script_.front();
      script_.pop_front();
      return next;
    });
    node_->publish();
    create_put_var("stat_server", "STATND", 4);
  }
  void TearDown() override {
    if (vcb->stat_session != 0) CloSesGS(vcb->stat_session);
    node_.reset();
    appl_.reset();
    apmfix::Apm::TearDown();
  }
  void script(std::vector<int16_t> codes) {
    std::lock_guard<std::mutex> hold(lock_);
    for (int16_t c : codes) script_.push_back(gsfake::Reply::answer(c));
  }
  void hang_up() {
    std::lock_guard<std::mutex> hold(lock_);
    script_.push_back(gsfake::Reply::hang_up());
  }
  std::vector<gsfake::Request> requests() const {
    std::vector<gsfake::Request> all;
    for (gsfake::Request& r : node_->received())
      if (r.hdr.sFunc >= 0) all.push_back(r);
    return all;
  }
  // The text of the last request, in ASCII, with its fixed part checked
  // and removed.
  std::string items() const {
    const std::vector<gsfake::Request> all = requests();
    if (all.empty()) return "(no request)";
    std::string text = all.back().text();
    vmsmetoa(text.data(), static_cast<int16_t>(text.size()));
    std::smatch m;
    static const std::regex fixed(R"(^CLIENT1         APP  (\d{14}) )");
    if (!std::regex_search(text, m, fixed)) return "(fixed part) " + text;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d", &tm);
    if (m[1].str().substr(0, 8) != stamp) return "(date) " + text;
    return text.substr(m[0].length());
  }
  // A call answered at once (the wait hook's debugging form).
  static int16_t answer() {
    vcb->debug = 1;
    const int16_t rc = run(Wait_for_Call, {});
    vcb->debug = 0;
    return rc;
  }
  static std::optional<std::string> var(const char* name) {
    const char* v = vmsvgvar(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }

  std::optional<apmfix::Appl> appl_;
  std::unique_ptr<gsfake::FakeNode> node_;
  std::mutex lock_;
  std::deque<gsfake::Reply> script_;
};

TEST_F(Stats, TheRecordIsSentByteForByte) {
  create_put_var("cs_record", "Y", 4);
  create_put_var("application_name", "APP", 4);
  ASSERT_EQ(answer(), 0);
  create_put_var("cs_number", "", 4);  // empty: left out
  create_put_var("cs_termtype", "C", 4);
  create_put_var("long", std::string(40, 'x').c_str(), 4);
  create_put_var("short", "ab", 4);
  for (const char* item : {"long", "missing", "short", "long"})
    ASSERT_EQ(run(Add_Stat_Item, {{'C', item}}), 0);
  ASSERT_EQ(run(Log_Statistics, {}), 0);

  const std::vector<gsfake::Request> all = requests();
  ASSERT_EQ(all.size(), 1u);
  const gsfake::Request& r = all[0];
  EXPECT_EQ(r.server(), "VSSTAT  ");
  EXPECT_EQ(r.hdr.sFunc, 1);
  EXPECT_EQ(r.hdr.usDataLen, r.data.size());
  EXPECT_EQ(r.hdr.bFormat, 1);
  EXPECT_EQ(r.hdr.bSpare, ' ');
  EXPECT_EQ(r.hdr.usMaxReply, 0);
  // EBCDIC: "C" of the client name is 0xC3.
  ASSERT_FALSE(r.data.empty());
  EXPECT_EQ(r.data[0], 0xC3);
  EXPECT_EQ(items(), "cs_calltype(I) cs_calldate(" + var("cs_calldate").value_or("?") +
                         ") cs_calltime(" + var("cs_calltime").value_or("?") +
                         ") cs_applname(APP) cs_termtype(C) long(" + std::string(32, 'x') +
                         ") missing() short(ab) ");
  EXPECT_EQ(msgids::logged(), "");

  // With the switch off: the fixed part and the statistic items only.
  create_put_var("cs_record", "N", 4);
  ASSERT_EQ(answer(), 0);
  ASSERT_EQ(run(Remove_Stat_Item, {{'C', "long"}}), 0);
  ASSERT_EQ(run(Remove_Stat_Item, {{'C', "never"}}), 0);
  ASSERT_EQ(run(Log_Statistics, {}), 0);
  EXPECT_EQ(items(), "missing() short(ab) ");
  // One session for both.
  EXPECT_EQ(node_->connections(), 1);
}

TEST_F(Stats, TheSpaceLimitEndsEachGroupOfItems) {
  // 32 items of 16-character names and 32-character values and every call
  // item never reach the 4067 bytes; the limit is narrowed to 79: 43 for
  // the items beside the fixed part of 36.
  verbs_test_stat_space(79);
  create_put_var("cs_record", "Y", 4);
  ASSERT_EQ(answer(), 0);
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"cs_calldate", "D"}, {"cs_calltime", "T"}, {"cs_lineno", "1"}, {"s", "abcdefghi"}})
    create_put_var(name, value, 4);
  for (const char* item : {"s", "t", "u"}) ASSERT_EQ(run(Add_Stat_Item, {{'C', item}}), 0);
  ASSERT_EQ(run(Log_Statistics, {}), 0);
  verbs_test_stat_space(0);
  // cs_calltime (15 more) does not fit after 30 and ends the call items,
  // though cs_lineno(1) would fit exactly; s(abcdefghi) fills the 43
  // exactly; t() does not fit and ends the statistic items.
  EXPECT_EQ(items(), "cs_calltype(I) cs_calldate(D) s(abcdefghi) ");
}

TEST_F(Stats, StatisticItemsTakeOneSlotEach) {
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(run(Add_Stat_Item, {{'C', "item" + std::to_string(i)}}), 0);
  EXPECT_EQ(run(Add_Stat_Item, {{'C', "item0"}}), 0);  // already there
  EXPECT_EQ(run(Add_Stat_Item, {{'C', "onemore"}}), 1);
  ASSERT_EQ(run(Remove_Stat_Item, {{'C', "item5"}}), 0);
  EXPECT_EQ(run(Add_Stat_Item, {{'C', std::string(17, 'n')}}), 1);  // not a variable name
  EXPECT_EQ(run(Add_Stat_Item, {{'C', ""}}), 1);
  EXPECT_EQ(run(Add_Stat_Item, {{'C', std::string(16, 'n')}}), 0);
  EXPECT_EQ(run(Add_Stat_Item, {{'C', "onemore"}}), 1);
  EXPECT_STREQ(appl_->rec().stat_items[5], std::string(16, 'n').c_str());
  // A linked application has items of its own.
  apmfix::Appl linked("LNK");
  EXPECT_EQ(run(Add_Stat_Item, {{'C', "onemore"}}), 0);
}

TEST_F(Stats, BusyAnswersAreTriedAgainAndRefusalsCloseTheSession) {
  create_put_var("cs_record", "N", 4);
  ASSERT_EQ(answer(), 0);
  // Three busy answers, then taken.
  script({860, 860, 860, 0});
  EXPECT_EQ(run(Log_Statistics, {}), 0);
  EXPECT_EQ(requests().size(), 4u);
  EXPECT_EQ(msgids::logged(), "");
  // Twenty busy answers: refused with the first code, the session closed.
  script(std::vector<int16_t>(20, 860));
  EXPECT_EQ(run(Log_Statistics, {}), 1);
  EXPECT_EQ(requests().size(), 24u);
  std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN3149"), std::string::npos) << log;
  EXPECT_NE(log.find("VSSTAT - RC=860"), std::string::npos) << log;
  EXPECT_EQ(vcb->stat_session, 0);
  // Another code ends the tries at once, naming the first code.
  script({860, 7, 0});
  EXPECT_EQ(run(Log_Statistics, {}), 1);
  log = stfix::logged();
  EXPECT_NE(log.find("VSSTAT - RC=860"), std::string::npos) << log;
  EXPECT_EQ(requests().size(), 26u);
  // The next record opens a new session and is taken.
  EXPECT_EQ(run(Log_Statistics, {}), 0);
  EXPECT_EQ(node_->connections(), 3);
}

TEST_F(Stats, ALostConnectionAndAMissingServerAreReported) {
  hang_up();
  EXPECT_EQ(run(Log_Statistics, {}), 1);
  std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN3148"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("received [1-9][0-9]*"))) << log;
  EXPECT_EQ(vcb->stat_session, 0);
  EXPECT_EQ(run(Log_Statistics, {}), 0);  // a new session
  EXPECT_EQ(node_->connections(), 2);

  CloSesGS(vcb->stat_session);
  vcb->stat_session = 0;
  create_put_var("stat_server", "NOSUCHND", 4);
  EXPECT_EQ(run(Log_Statistics, {}), 1);
  log = stfix::logged();
  EXPECT_NE(log.find("VSN3146"), std::string::npos) << log;
  EXPECT_NE(log.find(kClient), std::string::npos) << log;
  vmsvdvar("stat_server", 'G');
  EXPECT_EQ(run(Log_Statistics, {}), 1);
  EXPECT_EQ(msgids::logged(), "VSN3147");
  EXPECT_EQ(node_->connections(), 2);
}

// A session kept from an earlier record, which the node has closed since
// (as it closes requester paths left idle), is opened again once for the
// record; a new session that fails as well is reported.
TEST_F(Stats, AHeldSessionThatWasClosedIsOpenedAgainOnce) {
  ASSERT_EQ(run(Log_Statistics, {}), 0);
  ASSERT_NE(vcb->stat_session, 0);
  hang_up();
  EXPECT_EQ(run(Log_Statistics, {}), 0);
  EXPECT_EQ(msgids::logged(), "");
  EXPECT_EQ(node_->connections(), 2);
  EXPECT_EQ(requests().size(), 3u);  // the one hung up on, sent again

  hang_up();
  hang_up();
  EXPECT_EQ(run(Log_Statistics, {}), 1);
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN3148"), std::string::npos) << log;
  EXPECT_EQ(vcb->stat_session, 0);
  EXPECT_EQ(node_->connections(), 3);
}

TEST_F(Stats, ClocksMeasureSecondsIntoTheNamedVariable) {
  create_put_var("old", "", 4);
  // A clock never started counts from the epoch.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(run(Stop_Clock, {{'C', "8"}, {'C', "old"}}), 0);
  const long long since_epoch = std::stoll(var("old").value_or("0"));
  EXPECT_GE(since_epoch, before);
  EXPECT_LE(since_epoch, std::time(nullptr));
  ASSERT_EQ(run(Start_Clock, {{'C', "1"}}), 0);
  ASSERT_EQ(run(Stop_Clock, {{'C', "1"}, {'C', "took"}}), 0);
  const long long took = std::stoll(var("took").value_or("-1"));
  EXPECT_GE(took, 0);
  EXPECT_LE(took, 60);
  // A clock set into the future gives 0.
  appl_->rec().clocks[2] = std::time(nullptr) + 1000;
  ASSERT_EQ(run(Stop_Clock, {{'C', "3"}, {'C', "took"}}), 0);
  EXPECT_EQ(var("took"), "0");
  stfix::logged();
  for (const char* bad : {"0", "9", "-1", "x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(Start_Clock, {{'C', bad}}), 15);
    EXPECT_EQ(run(Stop_Clock, {{'C', bad}, {'C', "took"}}), 15);
    EXPECT_EQ(msgids::logged(), "VSN3110 VSN3110");
  }
  EXPECT_EQ(run(Start_Clock, {{'V', "nosuch"}}), 15);
  EXPECT_EQ(run(Start_Clock, {}), 15);
  EXPECT_EQ(msgids::logged(), "VSN3110 VSN3110");
}

}  // namespace stats_test
}  // namespace
