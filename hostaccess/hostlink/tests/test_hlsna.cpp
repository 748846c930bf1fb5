// The SNA side of an LUA session, in-process through the plug-in with the
// simulated host behind the RUI stand-in: BIND checks, chains both ways,
// brackets and direction, the end of the RUI session and its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "hlplug.h"
#include "lu2fix.h"

namespace {

using hlplug::Plug;
using hsim3270::Bytes;
using hsim3270::Stream;
using lu2fix::Lu;

std::string log_of(const char* name) { return vstest::read_file(std::string(name) + ".log"); }

// The session open on LU01 (handle 1).
int32_t open_lua(Plug& p, const Lu& lu) {
  EXPECT_EQ(p.init(), 0);
  const auto o = p.open(0, "G", 5);
  EXPECT_EQ(o.second, 0);
  EXPECT_TRUE(lu.connected(true));
  return o.first;
}

Bytes sense(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

TEST(HostlinkSna, BindChecksInOrderTheLastFailingNamesTheSense) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  open_lua(p, lu);
  struct Case {
    const char* what;
    std::initializer_list<std::pair<int, std::uint8_t>> changes;
    int offset;  // -1: accepted
    const char* logged;
  } cases[] = {
      {"a display LU's BIND", {}, -1, nullptr},
      {"extended attributes and not LU 2", {{15, 0x80}, {14, 0x03}}, 14, "refused at byte 14"},
      {"compression", {{4, 0xB3}}, 4, "refused at byte 4"},
      {"secondary RUs over 8192", {{10, 0x9A}}, 10, "refused at byte 10"},
      {"primary RUs over 8192", {{11, 0xFA}}, 11, "refused at byte 11"},
      {"first speaker primary", {{7, 0x90}}, 7, "refused at byte 7"},
      {"alternate code set", {{6, 0x38}}, 6, "refused at byte 6"},
      {"cryptography", {{25, 1}, {26, 0x19}}, 25, "refused at byte 25"},
      {"format", {{1, 0x02}}, 1, "refused at byte 1"},
      {"FM profile", {{2, 0x04}}, 2, "refused at byte 2"},
      {"TS profile", {{3, 0x04}}, 3, "refused at byte 3"},
      {"44 rows", {{20, 44}}, 20, "refused at byte 20"},
      {"133 columns", {{21, 133}}, 20, "refused at byte 20"},
      {"3565 cells and more", {{20, 40}, {21, 100}}, 20, "refused at byte 20"},
      {"an alternate size of 0 columns", {{23, 0}}, 22, "refused at byte 22"},
      {"0 rows with usage 0x7E", {{24, 0x7E}, {20, 0}}, 20, "refused at byte 20"},
      {"0 rows but usage 0x02 ignores them", {{24, 0x02}, {20, 0}}, -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = log_of("LU01").size();
    const auto r = lu.answer_to(hsim3270::control(LUA_MT_BIND, hsim3270::bind_image(c.changes)));
    EXPECT_EQ(r.rh[0] & 0x80, 0x80);
    if (c.offset < 0) {
      EXPECT_EQ(r.rh[1] & 0x10, 0);
      EXPECT_TRUE(r.data.empty());
    } else {
      EXPECT_EQ(r.rh[1] & 0x10, 0x10);
      EXPECT_EQ(r.data, sense(0x08, 0x35, 0x00, static_cast<uint8_t>(c.offset)));
      EXPECT_NE(log_of("LU01").find(c.logged, before), std::string::npos);
    }
    EXPECT_NE(p.dump().find("Bind=1 Ownership=1"), std::string::npos);
  }
  EXPECT_NE(log_of("LU01").find("extended attributes"), std::string::npos);
}

TEST(HostlinkSna, InboundChainsAreGatheredWholeOrRefused) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  const int32_t h = open_lua(p, lu);
  lu2fix::bind(lu);
  // Three RUs: one response, after the last; the screen holds all of them.
  const Bytes d = Stream(hsim3270::kEW, 0x02).text("FIRST.SECOND.THIRD").bytes();
  const int before = lu.count();
  lu.send(hsim3270::cat(
      {hsim3270::lu_data(Bytes(d.begin(), d.begin() + 8), hsim3270::kBci, hsim3270::kBbi),
       hsim3270::lu_data(Bytes(d.begin() + 8, d.begin() + 14), 0, 0),
       hsim3270::lu_data(Bytes(d.begin() + 14, d.end()), hsim3270::kEci, hsim3270::kEbi,
                         hsim3270::kDr1)}));
  ASSERT_TRUE(lu.wait(before + 1));
  EXPECT_EQ(lu2fix::get_data(port, h, 1, 1, 18).text, "FIRST.SECOND.THIRD");
  EXPECT_EQ(lu.count(), before + 1);

  // A chain past 8192 bytes: refused (RU length error), the screen kept.
  Bytes big = Stream(hsim3270::kW, 0x02).sba(0).bytes();
  big.resize(9000, 0xC2);
  std::vector<Bytes> parts;
  for (size_t at = 0; at < big.size(); at += 1000) {
    const bool first = at == 0, last = at + 1000 >= big.size();
    parts.push_back(hsim3270::lu_data(
        Bytes(big.begin() + static_cast<long>(at),
              big.begin() + static_cast<long>(std::min(big.size(), at + 1000))),
        static_cast<uint8_t>((first ? hsim3270::kBci : 0) | (last ? hsim3270::kEci : 0)),
        static_cast<uint8_t>((first ? hsim3270::kBbi : 0) | (last ? hsim3270::kEbi : 0)),
        hsim3270::kDr1));
  }
  Bytes all;
  for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
  const auto r = lu.answer_to(all);
  EXPECT_EQ(r.rh[1] & 0x10, 0x10);
  EXPECT_EQ(r.data, sense(0x10, 0x02, 0x00, 0x00));
  EXPECT_EQ(lu2fix::get_data(port, h, 1, 1, 5).text, "FIRST");
  // The next chain starts afresh.
  lu2fix::write_screen(lu, Stream(hsim3270::kW, 0x02).sba(0).text("AFTER"));
  EXPECT_EQ(lu2fix::get_data(port, h, 1, 1, 5).text, "AFTER");
}

TEST(HostlinkSna, OutboundChainsAreCutAtTheLargestRu) {
  struct Case {
    const char* what;
    uint8_t max_ru;  // BIND byte 10
    uint8_t resp;    // BIND byte 5
    std::vector<size_t> sizes;
    uint8_t rh1;
  } cases[] = {
      {"256-byte RUs, exception responses", 0x85, 0x90, {256, 256, 88}, 0x90},
      {"no limit", 0x00, 0xA0, {600}, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lu lu;
    Plug p(lu2fix::lua_cfg());
    const lu2fix::Port port = lu2fix::in_process(p);
    const int32_t h = open_lua(p, lu);
    lu2fix::bind(lu, {{10, c.max_ru}, {5, c.resp}});
    lu2fix::write_screen(lu, Stream(hsim3270::kEW, 0x02).sf(0).ic());
    // AID, cursor, SBA and address, then 594 typed characters: 600 bytes.
    ASSERT_EQ(lu2fix::put_data(port, h, 0, 0, std::string(594, 'A')), 0);
    const int before = lu.count();
    ASSERT_EQ(lu2fix::put_keys(port, h, 'E', HL_FLAG_NO_WAIT), 0);
    ASSERT_TRUE(lu.wait(before + static_cast<int>(c.sizes.size())));
    const auto in = lu.inbound();
    ASSERT_EQ(in.size(), before + c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const auto& ru = in[static_cast<size_t>(before) + i];
      const bool first = i == 0, last = i + 1 == c.sizes.size();
      EXPECT_EQ(ru.data.size(), c.sizes[i]);
      EXPECT_EQ((ru.rh[0] & hsim3270::kBci) != 0, first);
      EXPECT_EQ((ru.rh[0] & hsim3270::kEci) != 0, last);
      EXPECT_EQ((ru.rh[2] & hsim3270::kCdi) != 0, last);
      EXPECT_EQ((ru.rh[2] & hsim3270::kBbi) != 0, first);  // the LU begins a bracket
      EXPECT_EQ(ru.rh[1] & 0x90, c.rh1);
    }
    EXPECT_EQ(in[static_cast<size_t>(before)].data[0], 0x7D);
  }
}

TEST(HostlinkSna, BracketsAndDirection) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  const int32_t h = open_lua(p, lu);
  lu2fix::bind(lu);
  // In bracket: a second BBI and a BID are refused.
  lu2fix::write_screen(lu, Stream(hsim3270::kEW, 0x02).text("IN BRACKET"), hsim3270::kBbi);
  auto r = lu.answer_to(hsim3270::lu_data(Stream(hsim3270::kW, 0).bytes(), hsim3270::kOic,
                                          hsim3270::kBbi, hsim3270::kDr1));
  EXPECT_EQ(r.data, sense(0x08, 0x13, 0x00, 0x01));
  r = lu.answer_to(hsim3270::control(LUA_MT_BID, {0xC8}, LUA_FLOW_LU_NORM));
  EXPECT_EQ(r.data, sense(0x08, 0x13, 0x00, 0x00));

  // EBI unlocks a keyboard that waits for the host.
  ASSERT_EQ(lu2fix::put_keys(port, h, 'x', HL_FLAG_NO_WAIT), 0);
  EXPECT_EQ(std::string(lu2fix::oia(port, h).text + 10, 7), "X CLOCK");
  lu2fix::write_screen(lu, Stream(hsim3270::kW, 0).text("ANSWER"), hsim3270::kEbi);
  EXPECT_EQ(std::string(lu2fix::oia(port, h).text + 10, 7), std::string(7, ' '));
  // SIGNAL while receiving: answered, then the direction goes to the host
  // after the first response sent in send mode.
  const int before = lu.count();
  lu.answer_to(hsim3270::control(LUA_MT_SIGNAL, {0xC9, 0x00, 0x01, 0x00, 0x01}, LUA_FLOW_LU_EXP));
  EXPECT_EQ(lu.count(), before + 1);
  lu.send(hsim3270::lu_data(Stream(hsim3270::kW, 0x02).text("GO").bytes(), hsim3270::kOic,
                            hsim3270::kCdi, hsim3270::kDr1));
  ASSERT_TRUE(lu.wait(before + 3));
  const auto in = lu.inbound();
  const auto& rsp = in[static_cast<size_t>(before) + 1];
  const auto& cdn = in[static_cast<size_t>(before) + 2];
  EXPECT_EQ(rsp.rh[0] & 0x80, 0x80);
  EXPECT_EQ(cdn.rh[0], 0x03);
  EXPECT_EQ(cdn.rh[2], hsim3270::kCdi);
  EXPECT_EQ(cdn.rh[1], 0x90);
  EXPECT_TRUE(cdn.data.empty());
}

TEST(HostlinkSna, TheRuiSessionsEndQuietlyOrWithTheirFailure) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  // INIT without the SNA subsystem: retried until the limit, then 14.
  ASSERT_EQ(hsim_lu_inject("LU01", LUA_OPCODE_RUI_INIT, LUA_PRIM_NOT_LOADED, 0, -1), 0);
  ASSERT_EQ(p.init(), 0);
  EXPECT_EQ(p.open(0, "G", 2), std::make_pair(0, int16_t{HL_RC_UNAVAILABLE}));
  EXPECT_NE(log_of("LU01").find("The SNA subsystem is not available"), std::string::npos);

  // TERM while a READ waits: the reader ends without a failure.
  ASSERT_EQ(hsim_lu("LU01"), 0);
  auto o = p.open(0, "G", 5);
  ASSERT_EQ(o.second, 0);
  ASSERT_TRUE(lu.connected(true));
  EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, o.first), 0);
  EXPECT_TRUE(lu.connected(false));
  std::string log = log_of("LU01");
  EXPECT_NE(log.find("Session LU01 is closed"), std::string::npos);
  EXPECT_EQ(log.find("SNA failure"), std::string::npos);

  // A failed READ: the failure and the end in the session's log; the
  // session no longer answers.
  o = p.open(0, "G", 5);
  ASSERT_EQ(o.second, 0);
  ASSERT_TRUE(lu.connected(true));
  ASSERT_EQ(hsim_lu_inject("LU01", LUA_OPCODE_RUI_READ, 0x0F00, 0x12345678, 1), 0);
  EXPECT_TRUE(lu.connected(false));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log_of("LU01").find("Session ended") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  log = log_of("LU01");
  EXPECT_NE(log.find("SNA failure: RUI READ Failed. Prim=0F00 Sec=12345678"), std::string::npos);
  EXPECT_NE(log.find("Session ended"), std::string::npos);
  EXPECT_EQ(p.on_handle(0, HL_FN_CHECK, o.first), HL_RC_HANDLE);
  // Its RUI session is gone already: the close says so and frees it.
  EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, o.first), HL_RC_FAILED);
  EXPECT_EQ(hlplug::status_of(p.dump(), "LU01"), 0);
}

TEST(HostlinkSna, TheServersEndEndsOpenSessionsAndTheirReaders) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  open_lua(p, lu);
  lu2fix::bind(lu);
  EXPECT_EQ(p.term(), 0);
  EXPECT_TRUE(lu.connected(false));
  EXPECT_NE(log_of("LU01").find("Session LU01 is closed"), std::string::npos);
}

TEST(HostlinkSna, TracesCarryNeitherTypedNorHostFieldData) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  const int32_t h = open_lua(p, lu);
  HL_SETTRACE_REQ t{};
  t.handle = h;
  std::snprintf(t.names, sizeof t.names, "LU01");
  std::snprintf(t.setting, sizeof t.setting, "YES;1234");
  ASSERT_EQ(p.ask(0, HL_FN_SETTRACE, hlplug::bytes(t)).i16(4), 0);
  lu2fix::bind(lu);
  lu2fix::write_screen(lu, Stream(hsim3270::kEW, 0x02).text("HOSTDATA7").sf(0).ic());
  ASSERT_EQ(lu2fix::put_data(port, h, 0, 0, "SECRET9"), 0);
  ASSERT_EQ(lu2fix::search(port, h, "HOSTDATA7").result, 0);
  const int before = lu.count();
  ASSERT_EQ(lu2fix::put_keys(port, h, 'E', HL_FLAG_NO_WAIT), 0);
  ASSERT_TRUE(lu.wait(before + 1));
  EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, h), 0);
  const std::string trace = vstest::read_file("LU01.OUT");
  EXPECT_NE(trace.find("MsgType=LU_DATA"), std::string::npos);
  EXPECT_NE(trace.find("Length=7"), std::string::npos);
  // Neither as text nor in a dump's EBCDIC column (both lie within the
  // first 16 bytes of their RUs).
  EXPECT_EQ(trace.find("SECRET9"), std::string::npos);
  EXPECT_EQ(trace.find("HOSTDATA7"), std::string::npos);
  EXPECT_NE(trace.find("RUI WRITE TH, RH, flags"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat("LU01.OUT", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The Enter and Exit lines of the trace from `from` on, without their
// indentation and the result's hexadecimal form.
std::vector<std::string> flow_lines(const std::string& trace, size_t from) {
  std::vector<std::string> out;
  for (size_t at = from; at < trace.size();) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t k = line.find("Enter ");
    if (k == std::string::npos) k = line.find("Exit ");
    if (k == std::string::npos) continue;
    const std::string flow = line.substr(k);
    out.push_back(flow.substr(0, flow.find(" (X'")));
  }
  return out;
}

std::vector<std::string> around(const char* name, int rc, std::vector<std::string> inner = {}) {
  std::vector<std::string> v{std::string("Enter ") + name};
  v.insert(v.end(), inner.begin(), inner.end());
  v.push_back(std::string("Exit ") + name + " RC=" + std::to_string(rc));
  return v;
}

TEST(HostlinkSna, ScreenRequestsTraceTheirRoutinesInOrderWithoutScreenData) {
  Lu lu;
  Plug p(lu2fix::lua_cfg());
  const lu2fix::Port port = lu2fix::in_process(p);
  const int32_t h = open_lua(p, lu);
  auto set_trace = [&](const char* setting) {
    HL_SETTRACE_REQ t{};
    t.handle = h;
    std::snprintf(t.names, sizeof t.names, "LU01");
    std::snprintf(t.setting, sizeof t.setting, "%s", setting);
    ASSERT_EQ(p.ask(0, HL_FN_SETTRACE, hlplug::bytes(t)).i16(4), 0);
  };
  set_trace("YES");
  lu2fix::bind(lu);
  lu2fix::write_screen(lu, lu2fix::logon());
  lu2fix::query(port, h);  // waits for the reader to have handled the write
  const std::vector<std::string> wrote = flow_lines(vstest::read_file("LU01.OUT"), 0);
  EXPECT_NE(std::find(wrote.begin(), wrote.end(), "Exit atestrds RC=0"), wrote.end());

  const auto rcc = around("RowColCheck", 0);
  const auto put = around("PutData", 0, around("PutDataLUA", 0, rcc));
  auto typed = around("PutDataLUA", 0, rcc);
  for (int i = 0; i < 2; ++i) {
    const auto ch = around("atestch", 0);
    typed.insert(typed.end() - 1, ch.begin(), ch.end());
  }
  const struct {
    const char* what;
    const char* setting;
    std::function<int16_t()> run;
    int16_t result;
    std::vector<std::string> lines;
  } cases[] = {
      {"typed text", "YES", [&] { return lu2fix::put_data(port, h, 1, 10, "SECRET9"); }, 0, put},
      {"typed text, every detail", "YES;4", [&] { return lu2fix::put_data(port, h, 1, 10, "S8"); },
       0, around("PutData", 0, typed)},
      {"outside the screen", "YES", [&] { return lu2fix::put_data(port, h, 99, 1, "X"); },
       HL_RC_ROW,
       around("PutData", HL_RC_ROW,
              around("PutDataLUA", HL_RC_ROW, around("RowColCheck", HL_RC_ROW)))},
      {"read", "YES", [&] { return lu2fix::get_data(port, h, 1, 1, 30).result; }, 0,
       around("GetData", 0, rcc)},
      {"status line", "YES", [&] { return lu2fix::oia(port, h).result; }, 0, around("GetOIA", 0)},
      {"size", "YES", [&] { return lu2fix::query(port, h).result; }, 0, around("QueryScreen", 0)},
      {"search from the top", "YES", [&] { return lu2fix::search(port, h, "LOGON").result; }, 0,
       around("SearchScreen", 0)},
      {"search from a place", "YES",
       [&] { return lu2fix::search(port, h, "LOGON", 0, 1, 1).result; }, 0,
       around("SearchScreen", 0, rcc)},
      {"cursor key", "YES", [&] { return lu2fix::put_keys(port, h, 'T'); }, 0,
       around("PutKeys", 0, around("PutKeysLUA", 0))},
      {"unknown key", "YES", [&] { return lu2fix::put_keys(port, h, 'Q'); }, HL_RC_MNEMONIC,
       around("PutKeys", HL_RC_MNEMONIC, around("PutKeysLUA", HL_RC_MNEMONIC))},
      {"attention key", "YES", [&] { return lu2fix::put_keys(port, h, 'E', HL_FLAG_NO_WAIT); }, 0,
       around("PutKeys", 0, around("PutKeysLUA", 0, around("kybd_wait", 0)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_trace(c.setting);
    const size_t before = vstest::read_file("LU01.OUT").size();
    EXPECT_EQ(c.run(), c.result);
    EXPECT_EQ(flow_lines(vstest::read_file("LU01.OUT"), before), c.lines);
  }
  const std::string trace = vstest::read_file("LU01.OUT");
  for (const char* data : {"SECRET9", "S8", "USERID", "LOGON"})
    EXPECT_EQ(trace.find(data), std::string::npos) << data;
}

}  // namespace
