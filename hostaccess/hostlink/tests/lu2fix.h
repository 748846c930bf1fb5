// An LUA session on an LU of the simulated host: what the host sends and
// sees, and the screen requests as a client sends them, through a port:
// the server in-process (hlplug.h) or a GS client of the node.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gsclient.h"
#include "hostlink.h"
#include "hostsim.h"
#include "hostsim3270.h"
#include "testenv.h"

namespace lu2fix {

// One request: the reply's data and its length.
struct Reply {
  std::vector<uint8_t> data;
  uint16_t len = 0;
  int16_t i16(size_t at) const {
    int16_t v = 0;
    if (at + 2 <= data.size()) std::memcpy(&v, data.data() + at, 2);
    return v;
  }
};
using Port =
    std::function<Reply(int16_t function, const std::vector<uint8_t>& data, uint16_t max_reply)>;

template <typename T>
std::vector<uint8_t> bytes(const T& t) {
  std::vector<uint8_t> v(sizeof t);
  std::memcpy(v.data(), &t, sizeof t);
  return v;
}

using hsim3270::Bytes;

// HOSTLINK.cfg with the LUA session LU01 in group G (code pages 1252/037).
inline std::string lua_cfg(const std::string& more = "") {
  return "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=LU01 GROUP=G EBCDIC_CP=37 ASCII_CP=1252;\n" +
         more;
}

// Waits generously: the reader sleeps 100 ms before each READ.
constexpr int kWaitMs = 60000;

struct Lu {
  explicit Lu(const char* name = "LU01") : name(name) {
    EXPECT_EQ(hsim_lu_serve(), 0);
    EXPECT_EQ(hsim_lu(name), 0);
  }
  void send(const Bytes& rus) const { ASSERT_EQ(hsim_lu_send(name, rus.data(), rus.size()), 0); }
  void script(int first, const Bytes& rus) const {
    ASSERT_EQ(hsim_lu_script(name, first, rus.data(), rus.size(), 1), 0);
  }
  int count() const { return hsim_lu_inbound(name, nullptr, 0); }
  // Waits for `n` captured RUs in all.
  bool wait(int n) const { return hsim_lu_wait(name, n, -1, kWaitMs) == 0; }
  bool connected(bool yes) const { return hsim_lu_wait(name, 0, yes ? 1 : 0, kWaitMs) == 0; }
  std::vector<hsim3270::Ru> inbound() const {
    Bytes b(1 << 20);
    const int n = hsim_lu_inbound(name, b.data(), b.size());
    // Only the records copied are split, not the zeros behind them: each
    // is 13 bytes of header, its length in the last two, then its data.
    size_t used = 0;
    for (int i = 0; i < n && used + 13 <= b.size(); ++i)
      used += 13 + static_cast<size_t>(b[used + 11] | (b[used + 12] << 8));
    b.resize(std::min(used, b.size()));
    return hsim3270::split(b);
  }
  // Sends RUs and waits for the one response they ask for.
  hsim3270::Ru answer_to(const Bytes& rus) const {
    const int before = count();
    send(rus);
    EXPECT_TRUE(wait(before + 1));
    return inbound().at(static_cast<size_t>(before));
  }
  const char* name;
};

// Bound with data traffic: BIND (changes to the image) and SDT answered.
inline void bind(const Lu& lu, std::initializer_list<std::pair<int, std::uint8_t>> changes = {}) {
  const auto r1 = lu.answer_to(hsim3270::control(LUA_MT_BIND, hsim3270::bind_image(changes)));
  EXPECT_EQ(r1.rh[1] & 0x10, 0) << "BIND refused";
  lu.answer_to(hsim3270::control(LUA_MT_SDT, {0xA0}));
}

// A screen write in one chain, answered; the screen is in place once
// the response has come (the reader responds first, then interprets),
// and a screen request waits for the reader's handling to end.
inline void write_screen(const Lu& lu, const hsim3270::Stream& s,
                         std::uint8_t rh2 = hsim3270::kBbi | hsim3270::kEbi) {
  lu.answer_to(hsim3270::ru(LUA_FLOW_LU_NORM, LUA_MT_LU_DATA, hsim3270::kOic, hsim3270::kDr1, rh2,
                            s.bytes()));
}

// ---- requests ----

// A request with a text (PutData, SearchScreen): its data ends after the
// text's NUL.
template <typename Req>
std::vector<uint8_t> with_text(Req q, const std::string& text) {
  std::snprintf(q.text, sizeof q.text, "%s", text.c_str());
  std::vector<uint8_t> b = bytes(q);
  b.resize(HL_OFS_TEXT + text.size() + 1);
  return b;
}

inline int16_t put_data(const Port& p, int32_t h, uint16_t row, uint16_t col,
                        const std::string& text, uint32_t flags = 0) {
  HL_PUTDATA_REQ q{};
  q.handle = h;
  q.row = row;
  q.column = col;
  q.flags = flags;
  return p(HL_FN_PUTDATA, with_text(q, text), 4096).i16(4);
}

struct Got {
  int16_t result;
  uint16_t reply_len;
  std::string text;
};
inline Got get_data(const Port& p, int32_t h, uint16_t row, uint16_t col, uint16_t length,
                    uint16_t max_reply = 8000) {
  HL_GETDATA_REQ q{};
  q.handle = h;
  q.row = row;
  q.column = col;
  q.length = length;
  std::vector<uint8_t> b = bytes(q);
  b.resize(12);
  const Reply a = p(HL_FN_GETDATA, b, max_reply);
  uint16_t n = 0;
  std::memcpy(&n, a.data.data() + 10, 2);
  return {a.i16(4), a.len, std::string(reinterpret_cast<const char*>(a.data.data()) + 12, n)};
}

inline int16_t put_keys(const Port& p, int32_t h, char key, uint32_t flags = 0,
                        uint16_t seconds = 0) {
  HL_PUTKEYS_REQ q{};
  q.handle = h;
  q.key = key;
  q.seconds = seconds;
  q.flags = flags;
  return p(HL_FN_PUTKEYS, bytes(q), 4096).i16(4);
}

inline HL_QUERY_REPLY query(const Port& p, int32_t h) {
  HL_HANDLE_REQ q{h, 0};
  const Reply a = p(HL_FN_QUERY, bytes(q), 4096);
  HL_QUERY_REPLY r{};
  std::memcpy(&r, a.data.data(), sizeof r);
  return r;
}

inline HL_GETOIA_REPLY oia(const Port& p, int32_t h) {
  HL_HANDLE_REQ q{h, 0};
  const Reply a = p(HL_FN_GETOIA, bytes(q), 4096);
  HL_GETOIA_REPLY r{};
  std::memcpy(&r, a.data.data(), sizeof r);
  return r;
}

struct Found {
  int16_t result;
  uint16_t row, column;
};
inline Found search(const Port& p, int32_t h, const std::string& text, uint16_t seconds = 0,
                    uint16_t row = 0, uint16_t col = 0, uint16_t width = 0) {
  HL_SEARCH_REQ q{};
  q.handle = h;
  q.row = row;
  q.column = col;
  q.width = width;
  q.seconds = seconds;
  const Reply a = p(HL_FN_SEARCH, with_text(q, text), 4096);
  HL_SEARCH_REQ r{};
  std::memcpy(&r, a.data.data(), HL_LEN_SEARCH);
  return {r.result, r.row, r.column};
}

// The requests of client 0 of a server in-process (hlplug::Plug).
template <typename Plug>
Port in_process(Plug& p) {
  return [&p](int16_t function, const std::vector<uint8_t>& data, uint16_t max_reply) {
    const auto a = p.ask(0, function, data, max_reply);
    return Reply{a.data, a.len};
  };
}

// Row 1: "USERID:" protected, an input field at cell 9 (attribute at 8),
// " LOGON" protected from cell 20; the cursor in the input field.
inline hsim3270::Stream logon() {
  return std::move(hsim3270::Stream(hsim3270::kEW, 0x02)
                       .sf(hsim3270::kProtected)
                       .text("USERID:")
                       .sf(0)
                       .ic()
                       .sba(20)
                       .sf(hsim3270::kProtected)
                       .text(" LOGON"));
}
inline const std::string kLogonText = " USERID:" + std::string(14, ' ') + "LOGON";
inline const std::string kMenuText = "MENU 1 ACCOUNTS";

inline Bytes ebcdic(const std::string& s) {
  Bytes b;
  for (char c : s) b.push_back(hsim3270::ebcdic(c));
  return b;
}

// The request script of the dialogue, the same for both kinds of session.
inline void dialogue(const Port& port, int32_t h) {
  const Got all = get_data(port, h, 1, 1, 0);
  EXPECT_EQ(all.result, 0);
  EXPECT_EQ(all.text.size(), 1920u);
  EXPECT_EQ(all.reply_len, 1933);
  EXPECT_EQ(all.text.substr(0, kLogonText.size()), kLogonText);
  HL_QUERY_REPLY q = query(port, h);
  EXPECT_EQ(q.rows, 24);
  EXPECT_EQ(q.columns, 80);
  EXPECT_EQ(q.cursor_row, 1);
  EXPECT_EQ(q.cursor_column, 10);
  EXPECT_EQ(put_data(port, h, 0, 0, "USER1"), 0);
  EXPECT_EQ(put_keys(port, h, 'E'), 0);
  const Found f = search(port, h, "MENU");
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.row, 1);
  EXPECT_EQ(f.column, 1);
}

// A GS client's requests (its reply length is the data it got).
inline Port port_of(vstest::GsClient& c) {
  return [&c](int16_t function, const std::vector<uint8_t>& data, uint16_t max_reply) {
    const vstest::GsReply r = c.ask(function, data, max_reply);
    return Reply{r.data, static_cast<uint16_t>(r.data.size())};
  };
}

}  // namespace lu2fix
