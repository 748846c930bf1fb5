// The host screen requests in-process through the plug-in: a logon
// dialogue on an LUA session over the simulated host's LU and the same
// requests on an EHLLAPI session whose terminal shows the same screens;
// the requests' refusals; the EHLLAPI status line's conversion.
#include <gtest/gtest.h>

#include <algorithm>

#include "hlplug.h"
#include "hlwait.h"
#include "lu2fix.h"

namespace {

using hlplug::Plug;
using hsim3270::Bytes;
using hsim3270::Stream;
using lu2fix::Lu;

int32_t open_lua(Plug& p, const Lu& lu) {
  EXPECT_EQ(p.init(), 0);
  const auto o = p.open(0, "G", 5);
  EXPECT_EQ(o.second, 0);
  EXPECT_TRUE(lu.connected(true));
  lu2fix::bind(lu);
  lu2fix::write_screen(lu, lu2fix::logon());
  return o.first;
}

TEST(HostlinkScreen, LogonDialogueOnAnLuaSession) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  const int32_t h = open_lua(p, lu);
  lu.script(hsim3270::kAidEnter,
            hsim3270::lu_data(Stream(hsim3270::kW, 0x02).sba(0).text(lu2fix::kMenuText).bytes(),
                              hsim3270::kOic, hsim3270::kEbi));
  const int before = lu.count();
  lu2fix::dialogue(port, h);
  // Exactly what ENTER sent: AID, cursor, the field's address and text.
  const auto in = lu.inbound();
  ASSERT_EQ(in.size(), static_cast<size_t>(before) + 1);
  Bytes want = hsim3270::cat(
      {{0x7D}, hsim3270::address(14), {0x11}, hsim3270::address(9), lu2fix::ebcdic("USER1")});
  EXPECT_EQ(in.back().data, want);
  const HL_GETOIA_REPLY o = lu2fix::oia(port, h);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(std::string(o.text + 3, 3), "LU2");
  EXPECT_EQ(std::string(o.text + 10, 10), std::string(10, ' '));
  EXPECT_EQ(std::string(o.text + 64, 4), "LU01");
  EXPECT_EQ(o.nul, '\0');

  EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, h), 0);
  EXPECT_TRUE(lu.connected(false));
  const std::string log = vstest::read_file("LU01.log");
  EXPECT_NE(log.find("Session LU01 is closed"), std::string::npos);
  EXPECT_EQ(log.find("SNA failure"), std::string::npos);
}

TEST(HostlinkScreen, RefusalsOnAnLuaSession) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  const int32_t h = open_lua(p, lu);
  struct Case {
    const char* what;
    int16_t (*request)(const lu2fix::Port&, int32_t);
    int16_t result;
  } cases[] = {
      {"row 25",
       [](const lu2fix::Port& port, int32_t h) { return lu2fix::put_data(port, h, 25, 1, "X"); },
       HL_RC_ROW},
      {"column 81",
       [](const lu2fix::Port& port, int32_t h) { return lu2fix::put_data(port, h, 1, 81, "X"); },
       HL_RC_COLUMN},
      {"a protected field",
       [](const lu2fix::Port& port, int32_t h) { return lu2fix::put_data(port, h, 1, 3, "X"); },
       HL_RC_REFUSED},
      {"unknown mnemonics",
       [](const lu2fix::Port& port, int32_t h) {
         const int16_t d = lu2fix::put_keys(port, h, 'D');
         return d == lu2fix::put_keys(port, h, '?') ? d : int16_t{-1};
       },
       HL_RC_MNEMONIC},
      {"a text past the screen's end",
       [](const lu2fix::Port& port, int32_t h) {
         return lu2fix::search(port, h, "ABCD", 0, 24, 79).result;
       },
       HL_RC_NOT_FOUND},
      {"not on the screen, no time",
       [](const lu2fix::Port& port, int32_t h) { return lu2fix::search(port, h, "NOPE").result; },
       HL_RC_NOT_FOUND},
      {"not on the screen in 3 s",
       [](const lu2fix::Port& port, int32_t h) {
         return lu2fix::search(port, h, "NOPE", 3).result;
       },
       HL_RC_TIMEOUT},
      {"a key while the keyboard waits for the host",
       [](const lu2fix::Port& port, int32_t h) {
         lu2fix::put_keys(port, h, 'x', HL_FLAG_NO_WAIT);
         return lu2fix::put_keys(port, h, '1');
       },
       HL_RC_REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.request(port, h), c.result);
  }
  // Nothing was typed; a short reply says how much it carries.
  EXPECT_EQ(lu2fix::get_data(port, h, 1, 1, 30).text.substr(0, lu2fix::kLogonText.size()),
            lu2fix::kLogonText);
  const lu2fix::Got last = lu2fix::get_data(port, h, 24, 80, 100);
  EXPECT_EQ(last.text.size(), 1u);
  const lu2fix::Got cut = lu2fix::get_data(port, h, 1, 1, 0, 20);
  EXPECT_EQ(cut.reply_len, 20);
  EXPECT_EQ(cut.text.size(), 7u);
  EXPECT_EQ(lu2fix::get_data(port, h, 1, 1, 5).result, HL_RC_BUSY);  // PA1 still waits
}

TEST(HostlinkScreen, TextsEndWithTheRequestsData) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  const int32_t h = open_lua(p, lu);
  // No NUL within the data: the text ends where the data ends.
  HL_PUTDATA_REQ q{};
  q.handle = h;
  std::memcpy(q.text, "ABCDEFG", 7);
  std::vector<uint8_t> b = lu2fix::bytes(q);
  b.resize(HL_OFS_TEXT + 3);
  EXPECT_EQ(port(HL_FN_PUTDATA, b, 4096).i16(4), 0);
  EXPECT_EQ(lu2fix::get_data(port, h, 1, 10, 4).text, "ABC ");
  HL_SEARCH_REQ f{};
  f.handle = h;
  std::memcpy(f.text, "LOGONX", 6);
  b = lu2fix::bytes(f);
  b.resize(HL_OFS_TEXT + 5);
  const lu2fix::Reply r = port(HL_FN_SEARCH, b, 4096);
  EXPECT_EQ(r.i16(4), 0);
  EXPECT_EQ(r.i16(8), 23);
}

TEST(HostlinkScreen, EhllapiSessionsAnswerTheSameScriptAndConvertTheStatusLine) {
  hsim_reset();
  hsim_terminal('A', 'D', 24, 80);
  std::string screen = lu2fix::kLogonText + std::string(1920 - lu2fix::kLogonText.size(), ' ');
  ASSERT_EQ(hsim_screen('A', screen.data(), screen.size()), 0);
  ASSERT_EQ(hsim_cursor('A', 9), 0);
  ASSERT_EQ(hsim_after_key('A', "@E", lu2fix::kMenuText.data(), lu2fix::kMenuText.size()), 0);
  uint8_t status[EHL_OIA_LEN] = {};
  std::memset(status, 0x10, 81);  // blanks
  status[1] = 0x2C;               // '#'
  status[1 + 8] = 0xC6;
  const uint8_t comm[4] = {0xC1, 0xC0, 0xC2, 0xC3};
  std::memcpy(status + 1 + 10, comm, 4);
  const uint8_t mach[4] = {0xFB, 0x21, 0x22, 0x23};
  std::memcpy(status + 1 + 18, mach, 4);
  status[1 + 30] = 0x80;  // 'a'
  status[1 + 31] = 0xA1;  // 'B'
  status[81] = 0xA0;
  status[102] = 0x01;
  ASSERT_EQ(hsim_oia('A', status), 0);
  Plug p("TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=S1 SESSION=A GROUP=G;\n");
  const lu2fix::Port port = lu2fix::in_process(p);
  ASSERT_EQ(p.init(), 0);
  ASSERT_TRUE(hlwait::idle(1));
  const auto o = p.open(0, "G", 5);
  ASSERT_EQ(o.second, 0);
  lu2fix::dialogue(port, o.first);
  char typed[64] = {};
  hsim_typed('A', typed, sizeof typed);
  EXPECT_EQ(std::string(typed), "USER1");

  const HL_GETOIA_REPLY r = lu2fix::oia(port, o.first);
  EXPECT_EQ(r.result, 0);
  const std::string text(r.text, 80);
  EXPECT_EQ(text[0], '#');
  EXPECT_EQ(text.substr(10, 4), "COMM");
  EXPECT_EQ(text.substr(18, 7), "MACH123");
  EXPECT_EQ(text.substr(30, 2), "aB");
  EXPECT_EQ(text.substr(64, 8), "S1      ");
  EXPECT_EQ(std::string(r.indicators, 8), "10100000");
  EXPECT_EQ(std::string(r.indicators + 168, 8), "00000001");
  EXPECT_EQ(std::count(r.indicators, r.indicators + 176, '1'), 3);
  EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, o.first), 0);
}

}  // namespace
