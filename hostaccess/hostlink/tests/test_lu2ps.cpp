// The LU2 engine's presentation space and keyboard as plain functions over
// a session record, without SNA: the outbound orders and commands, buffer
// addresses, the inbound data that keys send (taken from the RUI entry),
// typing, tabs, SSCP screens and the status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chrmaps.h"
#include "hostsim3270.h"
#include "lu2.h"

namespace {

using hsim3270::Bytes;
using hsim3270::Stream;
using namespace hostlink;

std::vector<Bytes>& sent() {
  static std::vector<Bytes> s;
  return s;
}

// The RUI entry: every WRITE's data kept, every verb done at once.
void capture(LUA_VERB* v) {
  if (v->opcode == LUA_OPCODE_RUI_WRITE)
    sent().emplace_back(v->data_ptr, v->data_ptr + v->data_length);
  v->prim_rc = 0;
  v->sec_rc = 0;
}

// A bound LU-LU session with data traffic, 24 x 80, code pages 1252/037.
struct Lu2 {
  Server s;
  Session ss;
  Lu2() {
    s.rui = reinterpret_cast<void*>(&capture);
    ss.server = &s;
    static int next_id = 1;
    ss.ID = next_id++;
    std::snprintf(ss.Name, sizeof ss.Name, "HOST1");
    reset_session(ss);
    EXPECT_EQ(init_lua(ss), 0);
    ss.CpTable.assign(512, 0);
    EXPECT_EQ(QueryCPTab(1252, 37, ss.CpTable.data()), 0);
    ss.Bind = ss.SessionOwner = ss.DataTraffic = 1;
    ss.HostCursor = -1;
    sent().clear();
  }
  ~Lu2() { free_lua(ss); }
  int write(const Stream& st) {
    const Bytes& b = st.bytes();
    return ate3270i(ss, b.data(), static_cast<std::int32_t>(b.size()));
  }
  std::string text(int at, int n) const {
    return std::string(ss.CharBuffer.data() + at, static_cast<std::size_t>(n));
  }
  bool fa(int at) const { return (ss.AttrBuffer[static_cast<std::size_t>(at)] & 0x80) != 0; }
};

TEST(Lu2Orders, WhatEachOrderDoesToTheScreen) {
  struct Case {
    const char* what;
    Stream write;
    int result;
    void (*check)(Lu2&);
  } cases[] = {
      {"SBA to the first cell past the screen ends the write without a restore",
       Stream(hsim3270::kW, 0x02).text("A").sba(1920).text("B"), -1,
       [](Lu2& t) {
         EXPECT_EQ(t.ss.KeyboardLock, 1);
         EXPECT_EQ(t.text(0, 1), "A");
       }},
      {"RA to the current address fills every cell and leaves the address",
       Stream(hsim3270::kW, 0).sba(100).ra(100, 0xE7), 0,
       [](Lu2& t) {
         EXPECT_EQ(std::count(t.ss.CharBuffer.begin(), t.ss.CharBuffer.end(), 'X'), kScreenCells);
         EXPECT_EQ(t.ss.CBA, 100);
       }},
      {"EUA nulls the unprotected cells only",
       Stream(hsim3270::kW, 0)
           .sba(0)
           .sf(hsim3270::kProtected)
           .text("PROT")
           .sf(0)
           .text("OPEN")
           .sf(hsim3270::kProtected)
           .text("KEEP")
           .sba(0)
           .eua(15),
       0,
       [](Lu2& t) {
         EXPECT_EQ(t.text(1, 4), "PROT");
         EXPECT_EQ(t.text(6, 4), std::string(4, '\0'));
         EXPECT_EQ(t.text(11, 4), "KEEP");
         EXPECT_EQ(t.ss.CBA, 15);
       }},
      {"PT after text nulls up to the next unprotected field and moves past it",
       Stream(hsim3270::kW, 0)
           .sba(10)
           .sf(0)
           .sba(20)
           .sf(hsim3270::kProtected)
           .sba(0)
           .text("AB")
           .pt()
           .text("C"),
       0,
       [](Lu2& t) {
         EXPECT_EQ(t.text(0, 2), "AB");
         EXPECT_EQ(t.text(2, 8), std::string(8, '\0'));
         EXPECT_EQ(t.text(11, 1), "C");
       }},
      {"GE takes only its own byte: the next is a character",
       Stream(hsim3270::kW, 0).sba(0).ge(0xC1).text("B"), 0,
       [](Lu2& t) { EXPECT_EQ(t.text(0, 2), "AB"); }},
      {"a data byte 0x00 shows a blank", Stream(hsim3270::kW, 0).sba(5).raw({0x00, 0xC1}), 0,
       [](Lu2& t) { EXPECT_EQ(t.text(5, 2), " A"); }},
      {"SF writes a field attribute cell holding a null",
       Stream(hsim3270::kW, 0).sba(7).sf(hsim3270::kNumeric).text("1"), 0,
       [](Lu2& t) {
         EXPECT_TRUE(t.fa(7));
         EXPECT_EQ(t.ss.CharBuffer[7], '\0');
         EXPECT_EQ(t.ss.AttrBuffer[8], hsim3270::kNumeric);
         EXPECT_EQ(t.ss.Formatted, 1);
       }},
      {"an unknown command is refused", Stream(0x99, 0x02), -1,
       [](Lu2& t) { EXPECT_EQ(t.ss.KeyboardLock, 1); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lu2 t;
    t.ss.KeyboardLock = t.ss.Clock = 1;
    EXPECT_EQ(t.write(c.write), c.result);
    c.check(t);
  }
}

TEST(Lu2Orders, StartFieldMarksItsRowsChangedUnlessTheScreenWasErased) {
  struct Case {
    const char* what;
    std::uint8_t first, second;
    std::uint8_t command;
    bool marked;
  } cases[] = {
      {"another attribute in a Write", 0x00, hsim3270::kProtected, hsim3270::kW, true},
      {"the same attribute in a Write", 0x00, 0x00, hsim3270::kW, false},
      {"another attribute after an Erase/Write", 0x00, hsim3270::kProtected, hsim3270::kEW, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lu2 t;
    t.ss.U = 0x02;
    ASSERT_EQ(t.write(Stream(hsim3270::kEW, 0).sba(0).sf(c.first)), 0);
    ASSERT_EQ(t.write(Stream(c.command, 0).sba(0).sf(c.second)), 0);
    EXPECT_EQ(t.ss.RowChanges[5][0] == 0 && t.ss.RowChanges[5][1] == 79, c.marked);
  }
}

TEST(Lu2Commands, ScreenSizeKeyboardRestoreAndEraseAllUnprotected) {
  Lu2 t;
  t.ss.U = 0x7F;
  t.ss.DR = 24;
  t.ss.DC = 80;
  t.ss.AR = 32;
  t.ss.AC = 80;
  ASSERT_EQ(t.write(Stream(hsim3270::kEW, 0x02)), 0);
  EXPECT_EQ(t.ss.Rows * 100 + t.ss.Columns, 2480);
  ASSERT_EQ(t.write(Stream(hsim3270::kEWA, 0x02)), 0);
  EXPECT_EQ(t.ss.Rows * 100 + t.ss.Columns, 3280);
  EXPECT_EQ(t.ss.ScreenSize, 2560);

  // Keyboard restore by the WCC; without it only between brackets.
  struct Case {
    const char* what;
    std::uint8_t wcc;
    std::int32_t brk_use, brk_state;
    std::int32_t locked;
  } cases[] = {
      {"WCC restore", 0x02, 0, 0, 0},
      {"no restore while bound", 0x00, 0, 0, 1},
      {"no restore in bracket", 0x00, 1, 1, 1},
      {"no restore between brackets", 0x00, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.ss.KeyboardLock = t.ss.Clock = 1;
    t.ss.BrkUse = c.brk_use;
    t.ss.BrkState = c.brk_state;
    ASSERT_EQ(t.write(Stream(hsim3270::kW, c.wcc).text("X")), 0);
    EXPECT_EQ(t.ss.KeyboardLock, c.locked);
    EXPECT_EQ(t.ss.Clock, c.locked);
  }

  // EAU: unprotected cells nulled, the cursor to the first of them.
  Lu2 e;
  e.ss.U = 0x02;
  ASSERT_EQ(e.write(Stream(hsim3270::kEW, 0)
                        .sf(hsim3270::kProtected)
                        .text("NAME")
                        .sba(100)
                        .sf(0x01)
                        .text("FRED")
                        .sba(110)
                        .sf(hsim3270::kProtected)),
            0);
  e.ss.KeyboardLock = 1;
  ASSERT_EQ(e.write(Stream(hsim3270::kEAU)), 0);
  EXPECT_EQ(e.text(1, 4), "NAME");
  EXPECT_EQ(e.text(101, 4), std::string(4, '\0'));
  EXPECT_EQ(e.ss.CBA, 101);
  EXPECT_EQ(e.ss.KeyboardLock, 0);
  EXPECT_EQ(e.ss.AttrBuffer[100] & 0x01, 0);
}

TEST(Lu2Addresses, CodedAndBinaryFormsRoundTrip) {
  for (int a = 0; a < 4096; ++a) {
    std::uint8_t two[2];
    encode_address(a, two);
    ASSERT_EQ(hsim3270::decode(two[0], two[1]), a) << a;
    const Bytes b = hsim3270::address(a);
    ASSERT_EQ(decode_address(b.data()), a) << a;
  }
  for (int a : {0, 1, 0x3FFF, 3563, 0x0100}) {
    const std::uint8_t two[2] = {static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
    EXPECT_EQ(decode_address(two), a);
  }
}

TEST(Lu2Keyboard, AttentionKeysSendTheirInboundData) {
  Lu2 t;
  t.ss.U = 0x02;
  ASSERT_EQ(t.write(Stream(hsim3270::kEW, 0x02)
                        .sba(169)
                        .sf(0x01)
                        .text("AB")
                        .sba(300)
                        .sf(0)
                        .text("CD")
                        .sba(500)
                        .ic()),
            0);
  ASSERT_EQ(t.ss.CBA, 500);
  EXPECT_EQ(aid_key(t.ss, pf_aid(3)), 0);
  ASSERT_EQ(sent().size(), 1u);
  Bytes want{0xF3};
  for (const Bytes& p :
       {hsim3270::address(500), Bytes{0x11}, hsim3270::address(170), Bytes{0xC1, 0xC2}})
    want.insert(want.end(), p.begin(), p.end());
  EXPECT_EQ(sent()[0], want);
  EXPECT_EQ(t.ss.Clock, 1);

  // A locked keyboard takes no key; a reset does not unlock the clock.
  aterset(t.ss);
  EXPECT_EQ(aid_key(t.ss, kAidPA1), 4);
  t.ss.KeyboardLock = t.ss.Clock = 0;
  EXPECT_EQ(aid_key(t.ss, kAidPA1), 0);
  EXPECT_EQ(sent().back(), Bytes{0x6C});
  EXPECT_EQ(std::string(t.ss.OiaLine + 10, 7), "X CLOCK");
  aterset(t.ss);
  EXPECT_EQ(t.ss.KeyboardLock, 1);

  // The host's Read Buffer: every cell, field attributes as SF.
  t.ss.KeyboardLock = t.ss.Clock = 0;
  host_read(t.ss, hsim3270::kRB);
  const Bytes& rb = sent().back();
  ASSERT_EQ(rb.size(), 3u + 1920u + 2u);  // AID, cursor, cells with two SF of two bytes
  EXPECT_EQ(Bytes(rb.begin() + 3 + 169, rb.begin() + 3 + 169 + 4),
            (Bytes{0x1D, hsim3270::address_code(0x01), 0xC1, 0xC2}));
}

TEST(Lu2Keyboard, TypingTabsAndTheirRefusals) {
  Lu2 t;
  t.ss.U = 0x02;
  ASSERT_EQ(t.write(Stream(hsim3270::kEW, 0x02)
                        .sba(10)
                        .sf(hsim3270::kNumeric)
                        .text("1")
                        .sba(20)
                        .sf(hsim3270::kProtected)
                        .text("PROT")),
            0);
  t.ss.CBA = 12;
  EXPECT_EQ(atestch(t.ss, 'a'), 1);
  EXPECT_EQ(std::string(t.ss.OiaLine + 10, 5), "X OP#");
  aterset(t.ss);
  EXPECT_EQ(atestch(t.ss, 'A'), 0);
  EXPECT_EQ(t.text(11, 2), "1A");
  EXPECT_EQ(t.ss.AttrBuffer[10] & 0x01, 1);
  t.ss.CBA = 22;
  EXPECT_EQ(atestch(t.ss, 'Z'), 1);
  EXPECT_EQ(t.ss.KeyboardLock, 1);
  EXPECT_EQ(atestch(t.ss, 'Z'), 0);  // dropped while locked
  EXPECT_EQ(t.text(22, 1), "R");
  aterset(t.ss);
  t.ss.CBA = 30;
  tab_forward(t.ss);
  EXPECT_EQ(t.ss.CBA, 11);
  tab_backward(t.ss);
  EXPECT_EQ(t.ss.CBA, 11);

  Lu2 p;
  p.ss.U = 0x02;
  ASSERT_EQ(p.write(Stream(hsim3270::kEW, 0x02).sf(hsim3270::kProtected).sba(50)), 0);
  tab_forward(p.ss);
  EXPECT_EQ(p.ss.CBA, 0);
  p.ss.CBA = 50;
  tab_backward(p.ss);
  EXPECT_EQ(p.ss.CBA, 0);
}

TEST(Lu2Keyboard, SscpEnterSendsTheTypedCells) {
  struct Case {
    int cursor;
    std::size_t length;
  } cases[] = {{110, 9}, {50, 256 - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    Lu2 t;
    t.ss.SessionOwner = 2;
    t.ss.CharBuffer.fill('Q');
    std::memcpy(t.ss.CharBuffer.data() + 100, "ABCD\0FGHIJ", 10);
    t.ss.AttrBuffer.fill(0);
    t.ss.IBA = 100;
    t.ss.CBA = static_cast<std::uint16_t>(c.cursor);
    atesentr(t.ss);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].size(), c.length);
    EXPECT_EQ(Bytes(sent()[0].begin(), sent()[0].begin() + 4), (Bytes{0xC1, 0xC2, 0xC3, 0xC4}));
    EXPECT_EQ(t.ss.KeyboardLock, 1);
  }
}

TEST(Lu2Status, OwnerBindInhibitAndName) {
  struct Case {
    bool old_oia;
    std::int32_t bind, owner;
    std::uint8_t clock, numeric;
    std::string want;
  } cases[] = {
      {false, 1, 1, 0, 0, "4B\xDBLU2   "},
      {false, 0, 2, 1, 0, "4B\x0CSSCP   X CLOCK"},
      {false, 1, 1, 0, 1, "4B\xDBLU2    X OP#"},
      {true, 0, 0, 0, 0, "4B\x3FSSCP"},
  };
  for (const auto& c : cases) {
    Lu2 t;
    t.s.old_oia = c.old_oia;
    t.ss.Bind = c.bind;
    t.ss.SessionOwner = c.owner;
    t.ss.Clock = c.clock;
    t.ss.NumericLock = c.numeric;
    ateupdst(t.ss);
    std::string line(t.ss.OiaLine, 80);
    std::string want = c.want + std::string(80 - c.want.size(), ' ');
    want.replace(c.old_oia ? 72 : 64, 5, "HOST1");
    EXPECT_EQ(line, want);
  }
}

}  // namespace
