// The host screen requests in-process through the plug-in: a logon
// dialogue on an LUA session over the simulated host's LU and the same
// requests on an EHLLAPI session whose terminal shows the same screens;
// the requests' refusals; the EHLLAPI status line's conversion.
#include <gtest/gtest.h>

#include <algorithm>

#include "hlwait.h"
#include "lu2fix.h"

namespace {

using hlplug::Plug;
using hsim3270::Bytes;
using hsim3270::Stream;
using lu2fix::Lu;

// Row 1: "USERID:" protected, an input field at cell 9 (attribute at 8),
// " LOGON" protected from cell 20; the cursor in the input field.
Stream logon() {
  return std::move(Stream(hsim3270::kEW, 0x02)
                       .sf(hsim3270::kProtected)
                       .text("USERID:")
                       .sf(0)
                       .ic()
                       .sba(20)
                       .sf(hsim3270::kProtected)
                       .text(" LOGON"));
}
const std::string kLogonText = " USERID:" + std::string(14, ' ') + "LOGON";
const std::string kMenuText = "MENU 1 ACCOUNTS";

Bytes ebcdic(const std::string& s) {
  Bytes b;
  for (char c : s) b.push_back(hsim3270::ebcdic(c));
  return b;
}

int32_t open_lua(Plug& p, const Lu& lu) {
  EXPECT_EQ(p.init(), 0);
  const auto o = p.open(0, "G", 5);
  EXPECT_EQ(o.second, 0);
  EXPECT_TRUE(lu.connected(true));
  lu2fix::bind(lu);
  lu2fix::write_screen(p, lu, logon());
  return o.first;
}

// The request script of the dialogue, the same for both kinds of session.
void dialogue(Plug& p, int32_t h) {
  const lu2fix::Got all = lu2fix::get_data(p, h, 1, 1, 0);
  EXPECT_EQ(all.result, 0);
  EXPECT_EQ(all.text.size(), 1920u);
  EXPECT_EQ(all.reply_len, 1933);
  EXPECT_EQ(all.text.substr(0, kLogonText.size()), kLogonText);
  HL_QUERY_REPLY q = lu2fix::query(p, h);
  EXPECT_EQ(q.rows, 24);
  EXPECT_EQ(q.columns, 80);
  EXPECT_EQ(q.cursor_row, 1);
  EXPECT_EQ(q.cursor_column, 10);
  EXPECT_EQ(lu2fix::put_data(p, h, 0, 0, "USER1"), 0);
  EXPECT_EQ(lu2fix::put_keys(p, h, 'E'), 0);
  const lu2fix::Found f = lu2fix::search(p, h, "MENU");
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.row, 1);
  EXPECT_EQ(f.column, 1);
}

TEST(HostlinkScreen, LogonDialogueOnAnLuaSession) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const int32_t h = open_lua(p, lu);
  lu.script(hsim3270::kAidEnter,
            hsim3270::lu_data(Stream(hsim3270::kW, 0x02).sba(0).text(kMenuText).bytes(),
                              hsim3270::kOic, hsim3270::kEbi));
  const int before = lu.count();
  dialogue(p, h);
  // Exactly what ENTER sent: AID, cursor, the field's address and text.
  const auto in = lu.inbound();
  ASSERT_EQ(in.size(), static_cast<size_t>(before) + 1);
  Bytes want =
      hsim3270::cat({{0x7D}, hsim3270::address(14), {0x11}, hsim3270::address(9), ebcdic("USER1")});
  EXPECT_EQ(in.back().data, want);
  const HL_GETOIA_REPLY o = lu2fix::oia(p, h);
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
  const int32_t h = open_lua(p, lu);
  struct Case {
    const char* what;
    int16_t (*request)(Plug&, int32_t);
    int16_t result;
  } cases[] = {
      {"row 25", [](Plug& p, int32_t h) { return lu2fix::put_data(p, h, 25, 1, "X"); }, HL_RC_ROW},
      {"column 81", [](Plug& p, int32_t h) { return lu2fix::put_data(p, h, 1, 81, "X"); },
       HL_RC_COLUMN},
      {"a protected field", [](Plug& p, int32_t h) { return lu2fix::put_data(p, h, 1, 3, "X"); },
       HL_RC_REFUSED},
      {"unknown mnemonics",
       [](Plug& p, int32_t h) {
         const int16_t d = lu2fix::put_keys(p, h, 'D');
         return d == lu2fix::put_keys(p, h, '?') ? d : int16_t{-1};
       },
       HL_RC_MNEMONIC},
      {"a text past the screen's end",
       [](Plug& p, int32_t h) { return lu2fix::search(p, h, "ABCD", 0, 24, 79).result; },
       HL_RC_NOT_FOUND},
      {"not on the screen, no time",
       [](Plug& p, int32_t h) { return lu2fix::search(p, h, "NOPE").result; }, HL_RC_NOT_FOUND},
      {"not on the screen in 3 s",
       [](Plug& p, int32_t h) { return lu2fix::search(p, h, "NOPE", 3).result; }, HL_RC_TIMEOUT},
      {"a key while the keyboard waits for the host",
       [](Plug& p, int32_t h) {
         lu2fix::put_keys(p, h, 'x', HL_FLAG_NO_WAIT);
         return lu2fix::put_keys(p, h, '1');
       },
       HL_RC_REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.request(p, h), c.result);
  }
  // Nothing was typed; a short reply says how much it carries.
  EXPECT_EQ(lu2fix::get_data(p, h, 1, 1, 30).text.substr(0, kLogonText.size()), kLogonText);
  const lu2fix::Got last = lu2fix::get_data(p, h, 24, 80, 100);
  EXPECT_EQ(last.text.size(), 1u);
  const lu2fix::Got cut = lu2fix::get_data(p, h, 1, 1, 0, 20);
  EXPECT_EQ(cut.reply_len, 20);
  EXPECT_EQ(cut.text.size(), 7u);
  EXPECT_EQ(lu2fix::get_data(p, h, 1, 1, 5).result, HL_RC_BUSY);  // PA1 still waits
}

TEST(HostlinkScreen, EhllapiSessionsAnswerTheSameScriptAndConvertTheStatusLine) {
  hsim_reset();
  hsim_terminal('A', 'D', 24, 80);
  std::string screen = kLogonText + std::string(1920 - kLogonText.size(), ' ');
  ASSERT_EQ(hsim_screen('A', screen.data(), screen.size()), 0);
  ASSERT_EQ(hsim_cursor('A', 9), 0);
  ASSERT_EQ(hsim_after_key('A', "@E", kMenuText.data(), kMenuText.size()), 0);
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
  ASSERT_EQ(p.init(), 0);
  ASSERT_TRUE(hlwait::idle(1));
  const auto o = p.open(0, "G", 5);
  ASSERT_EQ(o.second, 0);
  dialogue(p, o.first);
  char typed[64] = {};
  hsim_typed('A', typed, sizeof typed);
  EXPECT_EQ(std::string(typed), "USER1");

  const HL_GETOIA_REPLY r = lu2fix::oia(p, o.first);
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
