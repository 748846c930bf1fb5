// The host screen actions through the real host access client on a
// scripted "HOSTLINK": connecting, typing data and keys, searching,
// reading, releasing, switching sessions and the status line; the
// request bytes the server receives, and every action's code table.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "actrun.h"
#include "apmfix.h"
#include "gslib.h"
#include "hlscript.h"
#include "hostio.h"
#include "msgids.h"
#include "stfix.h"
#include "verbs.h"

namespace {
namespace hostscreen_test {

using actrun::Arg;
using actrun::run;
using hlscript::Bytes;

constexpr char kNode[] = "HOSTNODE";

uint16_t u16(const Bytes& d, std::size_t at) {
  return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}
uint32_t u32(const Bytes& d, std::size_t at) { return u16(d, at) | uint32_t{u16(d, at + 2)} << 16; }
std::string text(const Bytes& d, std::size_t at) {
  const std::string t(d.begin() + static_cast<std::ptrdiff_t>(at), d.end());
  return t.substr(0, t.find('\0'));
}

class HostScreen : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    stfix::log_to_file();
    appl_.emplace("APP");
    std::snprintf(vcb->client, sizeof vcb->client, "%s", "VOXCLNT");
  }
  void TearDown() override {
    if (vcb->host_session != 0) ComClose(vcb->host_session);
    vcb->host_session = 0;
    appl_.reset();
    host_.reset();
    apmfix::Apm::TearDown();
  }
  // The scripted server with a screen of the size, and the process's
  // session to it.
  void start(int rows = 24, int columns = 80) {
    host_.emplace(kNode, rows, columns);
    int16_t s = 0;
    ASSERT_EQ(ComOpen(150, kNode, "VOXCLNT", 20, 1, 64, nullptr, 8192, &s), 0);
    vcb->host_session = s;
  }
  // Connect_Screen of GROUP1 into the variable "h".
  void connect() {
    ASSERT_EQ(run(Connect_Screen, {{'C', "GROUP1"}, {'C', "h"}}), 0);
    from_ = host_->requests().size();
  }
  // The requests since the last look.
  std::vector<std::pair<int16_t, Bytes>> sent() {
    auto all = host_->requests();
    std::vector<std::pair<int16_t, Bytes>> out(all.begin() + static_cast<std::ptrdiff_t>(from_),
                                               all.end());
    from_ = all.size();
    return out;
  }
  static std::optional<std::string> var(const char* name) {
    const char* v = vmsvgvar(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }
  std::optional<apmfix::Appl> appl_;
  std::optional<hlscript::Host> host_;
  std::size_t from_ = 0;
};

TEST_F(HostScreen, ConnectClaimsASessionAndMakesItCurrent) {
  start();
  vmsvcvar("h", 'L');
  ASSERT_EQ(run(Connect_Screen, {{'C', "GROUP1"}, {'C', "h"}}), 0);
  EXPECT_EQ(apmfix::value('L', "h"), "1");
  const auto q = sent();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].first, HL_FN_OPEN);
  ASSERT_EQ(q[0].second.size(), std::size_t{HL_LEN_OPEN});
  EXPECT_EQ(text(q[0].second, 6), "GROUP1");
  EXPECT_EQ(u16(q[0].second, 39), 30);
  EXPECT_EQ(text(q[0].second, 41), "VOXCLNT");
  // The bind came first, once.
  const auto all = host_->received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].hdr.sFunc, -1);

  // A second session is current; the first is switched back to.
  ASSERT_EQ(run(Connect_Screen, {{'C', "GROUP1"}, {'V', "h2"}}), 0);
  EXPECT_EQ(var("h2"), "2");
  sent();
  EXPECT_EQ(run(Disconnect_Scr, {}), 0);
  EXPECT_EQ(run(Disconnect_Scr, {}), 2);  // still current, now unknown
  EXPECT_EQ(run(Switch_Screen, {{'C', "1"}}), 0);
  EXPECT_EQ(run(Disconnect_Scr, {}), 0);
  const auto closes = sent();
  ASSERT_EQ(closes.size(), 4u);
  for (std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(closes[i].first, HL_FN_CLOSE);
  EXPECT_EQ(closes[2].first, HL_FN_CHECK);
  EXPECT_EQ(u32(closes[0].second, 0), 2u);
  EXPECT_EQ(u32(closes[3].second, 0), 1u);
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(HostScreen, ConnectCodesAndArguments) {
  start();
  const struct {
    int16_t code;
    int16_t rc;
    const char* insert;
  } codes[] = {
      {1, 1, "Comms Error"}, {6, 1, "Invalid group: GROUP1"},  {14, 2, "Session not Available"},
      {15, 1, "Timeout"},    {16, 1, "Unknown group: GROUP1"}, {202, 2, "Server not available"},
      {77, 15, "77"}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    host_->next(HL_FN_OPEN, c.code);
    EXPECT_EQ(run(Connect_Screen, {{'C', "GROUP1"}, {'C', "h"}}), c.rc);
    const std::string log = stfix::logged();
    EXPECT_NE(log.find("VSN3248"), std::string::npos) << log;
    EXPECT_NE(log.find(c.insert), std::string::npos) << log;
  }
  EXPECT_EQ(run(Connect_Screen, {{'C', "NOSUCH"}, {'C', "h"}}), 1);
  EXPECT_NE(stfix::logged().find("Unknown group: NOSUCH"), std::string::npos);
  sent();
  const struct {
    std::vector<Arg> args;
  } faults[] = {
      {{{'C', std::string(18, 'G')}, {'C', "h"}}},
      {{{'C', ""}, {'C', "h"}}},
      {{{'V', "nosuch"}, {'C', "h"}}},
      {{{'C', "GROUP1"}, {'C', std::string(17, 'v')}}},
      {{{'C', "GROUP1"}}},
      {{{'C', "GROUP1"}, {'C', "h"}, {'C', "x"}}},
  };
  for (const auto& f : faults) {
    EXPECT_EQ(run(Connect_Screen, f.args), 1);
    EXPECT_EQ(msgids::logged(), "VSN3272");
  }
  EXPECT_EQ(run(Connect_Screen, {{'C', std::string(17, 'G')}, {'C', std::string(16, 'v')}}), 1);
  EXPECT_EQ(sent().size(), 1u);  // only the last, of 17 characters, asked the server
  stfix::logged();

  // Without a host access session the server is not available.
  ComClose(vcb->host_session);
  vcb->host_session = 0;
  EXPECT_EQ(run(Connect_Screen, {{'C', "GROUP1"}, {'C', "h"}}), 2);
  EXPECT_NE(stfix::logged().find("Server not available"), std::string::npos);
}

TEST_F(HostScreen, SendKeysWalk) {
  start();
  connect();
  vmsvcvar("key_immediate", 'G');
  vmsvcvar("HX_key_reset", 'G');
  struct Write {
    int16_t function;
    uint16_t row, column;  // PutData
    std::string data;      // PutData's text or the key
  };
  const struct {
    std::vector<Arg> args;
    const char* immediate;
    const char* reset;
    uint32_t flags;
    std::vector<Write> writes;
  } cases[] = {
      {{{'C', "abc@E"}, {'C', "5"}, {'C', "10"}},
       "N",
       "Y",
       0,
       {{HL_FN_PUTDATA, 5, 10, "abc"}, {HL_FN_PUTKEYS, 0, 0, "E"}}},
      {{{'C', "a@@b"}}, "y", "n", 3, {{HL_FN_PUTDATA, 0, 0, "a@b"}}},
      {{{'C', ""}, {'C', "3"}, {'C', "7"}}, "Y", "", 1, {{HL_FN_PUTDATA, 3, 7, ""}}},
      {{{'C', "@T@Txy@"}, {'C', "2"}, {'C', "1"}},
       "",
       "N",
       2,
       {{HL_FN_PUTDATA, 2, 1, ""},
        {HL_FN_PUTKEYS, 0, 0, "T"},
        {HL_FN_PUTKEYS, 0, 0, "T"},
        {HL_FN_PUTDATA, 0, 0, "xy@"}}},
      {{{'C', "ab@1cd@E"}, {'C', ""}, {'C', ""}, {'C', "20"}},
       "",
       "",
       0,
       {{HL_FN_PUTDATA, 0, 0, "ab"},
        {HL_FN_PUTKEYS, 0, 0, "1"},
        {HL_FN_PUTDATA, 0, 0, "cd"},
        {HL_FN_PUTKEYS, 0, 0, "E"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    vmsvpvar("key_immediate", c.immediate);
    vmsvpvar("HX_key_reset", c.reset);
    EXPECT_EQ(run(Send_Keys_to_Scr, c.args), 0);
    const auto q = sent();
    ASSERT_EQ(q.size(), c.writes.size());
    const char* wait = c.args.size() > 3 ? c.args[3].second.c_str() : "0";
    for (std::size_t i = 0; i < q.size(); ++i) {
      const Write& w = c.writes[i];
      EXPECT_EQ(q[i].first, w.function) << i;
      EXPECT_EQ(u32(q[i].second, 0), 1u);
      if (w.function == HL_FN_PUTDATA) {
        EXPECT_EQ(u16(q[i].second, 6), w.row) << i;
        EXPECT_EQ(u16(q[i].second, 8), w.column) << i;
        EXPECT_EQ(u32(q[i].second, 10), c.flags) << i;
        EXPECT_EQ(text(q[i].second, HL_OFS_TEXT), w.data) << i;
        EXPECT_EQ(q[i].second.size(), HL_OFS_TEXT + w.data.size() + 1) << i;
      } else {
        ASSERT_EQ(q[i].second.size(), std::size_t{HL_LEN_PUTKEYS});
        EXPECT_EQ(std::string(1, static_cast<char>(q[i].second[6])), w.data) << i;
        EXPECT_EQ(u16(q[i].second, 7), std::atoi(wait)) << i;
        EXPECT_EQ(u32(q[i].second, 9), c.flags) << i;
      }
    }
  }
  EXPECT_EQ(host_->screen().substr(4 * 80 + 9, 3), "abc");
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(HostScreen, SendKeysArgumentsAndCodes) {
  start(43, 132);
  connect();
  const struct {
    std::vector<Arg> args;
    int16_t rc;
    const char* logged;
  } faults[] = {
      {{}, 15, "VSN3063"},
      {{{'V', "nosuch"}}, 15, "VSN3063"},
      {{{'C', std::string(4097, 'k')}}, 1, ""},
      {{{'C', "k"}, {'C', "5"}}, 15, "VSN3105"},
      {{{'C', "k"}, {'C', "0"}, {'C', "3"}}, 15, "VSN3104"},
      {{{'C', "k"}, {'C', "44"}, {'C', "3"}}, 15, "VSN3104"},
      {{{'C', "k"}, {'C', "4"}, {'C', "133"}}, 15, "VSN3105"},
      {{{'C', "k"}, {'C', "x"}, {'C', "3"}}, 15, "VSN3101"},
      {{{'C', "k"}, {'C', "4"}, {'C', "-3"}}, 15, "VSN3102"},
      {{{'C', "k"}, {'C', ""}, {'C', ""}, {'C', "w"}}, 15, "VSN3103"},
      {{{'C', "k"}, {'C', ""}, {'C', ""}, {'C', "0"}}, 15, "VSN3158"},
      {{{'C', "k"}, {'C', ""}, {'C', ""}, {'C', "301"}}, 15, "VSN3158"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(testing::PrintToString(f.args));
    EXPECT_EQ(run(Send_Keys_to_Scr, f.args), f.rc);
    EXPECT_EQ(msgids::logged(), f.logged);
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(run(Send_Keys_to_Scr, {{'C', "k"}, {'C', "43"}, {'C', "132"}, {'C', "300"}}), 0);
  sent();
  // The code of the last call; a failing call ends the walk.
  const struct {
    int16_t function;
    int16_t code;
    int16_t rc;
    std::size_t calls;
  } codes[] = {{HL_FN_PUTDATA, 1, 3, 1},  {HL_FN_PUTDATA, 10, 2, 1},  {HL_FN_PUTKEYS, 11, 1, 2},
               {HL_FN_PUTKEYS, 15, 5, 2}, {HL_FN_PUTKEYS, 19, 15, 2}, {HL_FN_PUTDATA, 4, 15, 1}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    host_->next(c.function, c.code);
    EXPECT_EQ(run(Send_Keys_to_Scr, {{'C', "ab@Ecd"}}), c.rc);
    EXPECT_EQ(sent().size(), c.calls);
  }
}

TEST_F(HostScreen, SearchAndWaitSetWhereTheTextWasFound) {
  start();
  connect();
  host_->put(3, 20, "BALANCE");
  host_->put(9, 5, "BALANCE");
  for (const char* v : {"last_found_row", "last_found_col"}) vmsvcvar(v, 'G');
  EXPECT_EQ(run(Search_Screen, {{'C', "BALANCE"}, {'C', "0"}, {'C', "0"}}), 0);
  EXPECT_EQ(var("last_found_row"), "3");
  EXPECT_EQ(var("last_found_col"), "20");
  EXPECT_EQ(run(Wait_Scr_Update, {{'C', "BALANCE"}, {'C', "12"}, {'C', "4"}, {'C', "1"}}), 0);
  EXPECT_EQ(var("last_found_row"), "9");
  EXPECT_EQ(var("last_found_col"), "5");
  const auto q = sent();
  ASSERT_EQ(q.size(), 2u);
  for (const auto& r : q) EXPECT_EQ(r.first, HL_FN_SEARCH);
  EXPECT_EQ(u16(q[1].second, 6), 4);
  EXPECT_EQ(u16(q[1].second, 8), 1);
  EXPECT_EQ(u16(q[1].second, 10), 0);
  EXPECT_EQ(u16(q[1].second, 12), 12);
  EXPECT_EQ(u16(q[0].second, 12), 0);
  EXPECT_EQ(text(q[1].second, HL_OFS_TEXT), "BALANCE");
  EXPECT_EQ(q[1].second.size(), HL_OFS_TEXT + 8u);
  EXPECT_EQ(run(Search_Screen, {{'C', "NOWHERE"}, {'C', "1"}, {'C', "1"}}), 1);
  EXPECT_EQ(run(Wait_Scr_Update, {{'C', "NOWHERE"}, {'C', "0"}, {'C', "1"}, {'C', "1"}}), 1);
  EXPECT_EQ(var("last_found_row"), "9");
  EXPECT_EQ(msgids::logged(), "");

  // The code tables: a time-out is "not found" for the wait only.
  const struct {
    int16_t code;
    int16_t search, wait;
    const char* logged;
  } codes[] = {{1, 3, 3, ""},  {3, 15, 15, "VSN3105"}, {9, 15, 15, "VSN3104"}, {10, 2, 2, ""},
               {12, 1, 1, ""}, {15, 15, 1, ""},        {19, 15, 15, ""},       {202, 15, 15, ""}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    host_->next(HL_FN_SEARCH, c.code);
    EXPECT_EQ(run(Search_Screen, {{'C', "X"}, {'C', "1"}, {'C', "1"}}), c.search);
    EXPECT_EQ(msgids::logged(), c.logged);
    host_->next(HL_FN_SEARCH, c.code);
    EXPECT_EQ(run(Wait_Scr_Update, {{'C', "X"}, {'C', "1"}, {'C', "1"}, {'C', "1"}}), c.wait);
    EXPECT_EQ(msgids::logged(), c.logged);
  }
  sent();

  const std::string wide(3565, 'w');
  const struct {
    ACTION_FN action;
    std::vector<Arg> args;
    int16_t rc;
    const char* logged;
  } faults[] = {
      {Search_Screen, {}, 15, "VSN3062"},
      {Search_Screen, {{'C', "X"}}, 15, "VSN3062"},
      {Search_Screen, {{'C', "X"}, {'C', "1"}}, 15, "VSN3062"},
      {Search_Screen, {{'C', "X"}, {'C', "r"}, {'C', "1"}}, 15, "VSN3101"},
      {Search_Screen, {{'C', "X"}, {'C', "1"}, {'C', "c"}}, 15, "VSN3102"},
      {Search_Screen, {{'C', wide}, {'C', "1"}, {'C', "1"}}, 1, ""},
      {Wait_Scr_Update, {}, 15, "VSN3100"},
      {Wait_Scr_Update, {{'C', wide}}, 1, ""},
      {Wait_Scr_Update, {{'C', "X"}}, 15, "VSN3100"},
      {Wait_Scr_Update, {{'C', "X"}, {'C', "40000"}, {'C', "1"}, {'C', "1"}}, 15, "VSN3103"},
      {Wait_Scr_Update, {{'C', "X"}, {'C', "s"}, {'C', "1"}, {'C', "1"}}, 15, "VSN3103"},
      {Wait_Scr_Update, {{'C', "X"}, {'C', "1"}}, 15, "VSN3100"},
      {Wait_Scr_Update, {{'C', "X"}, {'C', "1"}, {'C', "r"}, {'C', "1"}}, 15, "VSN3101"},
      {Wait_Scr_Update, {{'C', "X"}, {'C', "1"}, {'C', "1"}}, 15, "VSN3100"},
      {Wait_Scr_Update, {{'C', "X"}, {'C', "1"}, {'C', "1"}, {'C', "c"}}, 15, "VSN3102"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(testing::PrintToString(f.args).substr(0, 80));
    EXPECT_EQ(run(f.action, f.args), f.rc);
    EXPECT_EQ(msgids::logged(), f.logged);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(HostScreen, GetScreenDataWithAndWithoutALength) {
  start(43, 132);
  connect();
  host_->put(2, 3, "ACCOUNT 4711");
  vmsvcvar("field", 'L');
  EXPECT_EQ(run(Get_Screen_Data, {{'C', "2"}, {'C', "11"}, {'V', "field"}, {'C', "4"}}), 0);
  EXPECT_EQ(apmfix::value('L', "field"), "4711");
  // Without a length: at most the 3564 characters the buffer holds of the
  // 5676 of the screen.
  EXPECT_EQ(run(Get_Screen_Data, {{'C', "1"}, {'C', "1"}, {'C', "field"}}), 0);
  const auto rest = apmfix::value('L', "field");
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->size(), 3564u);
  EXPECT_EQ(rest->substr(132 + 2, 12), "ACCOUNT 4711");
  // Near the end of the screen: what is left.
  EXPECT_EQ(run(Get_Screen_Data, {{'C', "43"}, {'C', "100"}, {'C', "field"}}), 0);
  EXPECT_EQ(apmfix::value('L', "field")->size(), 33u);
  const auto q = sent();
  ASSERT_EQ(q.size(), 3u);
  for (const auto& r : q) {
    EXPECT_EQ(r.first, HL_FN_GETDATA);
    EXPECT_EQ(r.second.size(), 12u);
  }
  EXPECT_EQ(u16(q[0].second, 6), 2);
  EXPECT_EQ(u16(q[0].second, 8), 11);
  EXPECT_EQ(u16(q[0].second, 10), 4);
  EXPECT_EQ(u16(q[1].second, 10), 3564);
  EXPECT_EQ(msgids::logged(), "");

  const struct {
    int16_t code;
    int16_t rc;
  } codes[] = {{1, 3}, {10, 2}, {19, 1}, {9, 15}, {202, 15}};
  for (const auto& c : codes) {
    host_->next(HL_FN_GETDATA, c.code);
    EXPECT_EQ(run(Get_Screen_Data, {{'C', "1"}, {'C', "1"}, {'C', "field"}}), c.rc) << c.code;
  }
  EXPECT_EQ(apmfix::value('L', "field")->size(), 33u);
  sent();
  const struct {
    std::vector<Arg> args;
    const char* logged;
  } faults[] = {
      {{}, "VSN3064"},
      {{{'C', "x"}, {'C', "1"}, {'C', "f"}}, "VSN3101"},
      {{{'C', "0"}, {'C', "1"}, {'C', "f"}}, "VSN3104"},
      {{{'C', "1"}}, "VSN3064"},
      {{{'C', "1"}, {'C', "y"}, {'C', "f"}}, "VSN3102"},
      {{{'C', "1"}, {'C', "0"}, {'C', "f"}}, "VSN3105"},
      {{{'C', "1"}, {'C', "1"}}, "VSN3064"},
      {{{'C', "1"}, {'C', "1"}, {'C', "f"}, {'V', "nosuch"}}, "VSN3064"},
      {{{'C', "1"}, {'C', "1"}, {'C', "f"}, {'C', "0"}}, "VSN3106"},
      {{{'C', "1"}, {'C', "1"}, {'C', "f"}, {'C', "3565"}}, "VSN3106"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(testing::PrintToString(f.args));
    EXPECT_EQ(run(Get_Screen_Data, f.args), 15);
    EXPECT_EQ(msgids::logged(), f.logged);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(HostScreen, DisconnectSwitchAndStatusLineCodes) {
  start();
  connect();
  const struct {
    int16_t code;
    int16_t disconnect, check, oia;
  } codes[] = {{1, 1, 2, 15}, {10, 2, 1, 2}, {15, 15, 15, 15}, {202, 15, 15, 15}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    host_->next(HL_FN_CLOSE, c.code);
    EXPECT_EQ(run(Disconnect_Scr, {}), c.disconnect);
    host_->next(HL_FN_CHECK, c.code);
    EXPECT_EQ(run(Switch_Screen, {{'C', "1"}}), c.check);
    host_->next(HL_FN_GETOIA, c.code);
    EXPECT_EQ(run(Refresh_OIA, {}), c.oia);
  }
  // An unknown number does not become current.
  EXPECT_EQ(run(Switch_Screen, {{'C', "7"}}), 1);
  vmsvcvar("OIA_data", 'G');
  vmsvcvar("OIA_data_ascii", 'G');
  EXPECT_EQ(run(Refresh_OIA, {}), 0);
  EXPECT_EQ(var("OIA_data_ascii"), "OIA " + std::string(76, '-'));
  const auto data = var("OIA_data");
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->size(), 176u);
  EXPECT_EQ(data->substr(0, 7), "1001001");
  auto q = sent();
  ASSERT_FALSE(q.empty());
  EXPECT_EQ(q.back().first, HL_FN_GETOIA);
  EXPECT_EQ(u32(q.back().second, 0), 1u);
  EXPECT_EQ(q.back().second.size(), std::size_t{HL_LEN_HANDLE});
  EXPECT_EQ(msgids::logged(), "");
  for (const std::vector<Arg>& args :
       std::vector<std::vector<Arg>>{{}, {{'V', "nosuch"}}, {{'C', "1"}, {'C', "2"}}}) {
    EXPECT_EQ(run(Switch_Screen, args), 1);
    EXPECT_EQ(msgids::logged(), "VSN3272");
  }
  EXPECT_TRUE(sent().empty());
}

}  // namespace hostscreen_test
}  // namespace
