// The node server frame through its fixture server TSTFRAME, bound by name
// as the node binds a plug-in: its entries, the catalogue's checks before a
// handler runs, the common answers and the guard against the node's
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "locframe.h"
#include "locsrv.h"
#include "modbind.h"
#include "testenv.h"
#include "tstframe.h"

namespace {

struct Entries {
  LS_INIT_FN init;
  LS_INITUI_FN InitUI;
  LS_START_FN start;
  LS_SERVER_FN server;
  LS_NETMGR_FN netmgr;
  LS_TERM_FN term;
  LS_DUMP_FN dump;
  LS_MANAGE_FN Manage;
  TSTFRAME_PROBE_FN tstframe_probe;
  TSTFRAME_WAITING_FN tstframe_waiting;
};
constexpr std::array kEntries{vs::entry<&Entries::init>("init"),
                              vs::entry<&Entries::InitUI>("InitUI"),
                              vs::entry<&Entries::start>("start"),
                              vs::entry<&Entries::server>("server"),
                              vs::entry<&Entries::netmgr>("netmgr"),
                              vs::entry<&Entries::term>("term"),
                              vs::entry<&Entries::dump>("dump"),
                              vs::entry<&Entries::Manage>("Manage"),
                              vs::entry<&Entries::tstframe_probe>("tstframe_probe"),
                              vs::entry<&Entries::tstframe_waiting>("tstframe_waiting")};

// A request record: the header and up to 64 bytes of data.
struct Record {
  GS_HDR hdr{};
  uint8_t data[64] = {};

  Record(int16_t function, const void* bytes, uint16_t length, uint16_t max_reply = 64) {
    std::memcpy(hdr.achServer, "TSTFRAME", GS_NAME_LEN);
    hdr.sFunc = function;
    hdr.usDataLen = length;
    hdr.usMaxReply = max_reply;
    hdr.bFormat = 1;
    hdr.bSpare = 1;
    if (length > 0) std::memcpy(data, bytes, length);
  }
  int32_t i32(std::size_t at) const {
    int32_t v;
    std::memcpy(&v, data + at, sizeof v);
    return v;
  }
};

std::vector<uint8_t> text12(const char* t) {
  std::vector<uint8_t> v(12, 0);
  std::memcpy(v.data(), t, std::min<std::size_t>(std::strlen(t), 12));
  return v;
}
std::vector<uint8_t> i32s(std::initializer_list<int32_t> values, std::size_t extra = 0) {
  std::vector<uint8_t> v(values.size() * 4 + extra, 0);
  std::size_t at = 0;
  for (const int32_t x : values) {
    std::memcpy(v.data() + at, &x, 4);
    at += 4;
  }
  return v;
}

class LocFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_) << plugin_.error().text();
    probe_ = plugin_->tstframe_probe();
    std::lock_guard<std::mutex> g(probe_->m);
    probe_->log.clear();
    probe_->release = false;
  }
  void TearDown() override {
    // The module goes with the fixture and its probe with it: what the
    // probe holds is let go first.
    std::lock_guard<std::mutex> g(probe_->m);
    std::vector<std::string>().swap(probe_->log);
    std::string().swap(probe_->init_parm);
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> g(probe_->m);
    return probe_->log;
  }
  // Waits until the probe's state holds (the test's deadline ends it).
  template <typename Pred>
  void wait_for(Pred holds) {
    std::unique_lock<std::mutex> l(probe_->m);
    probe_->cv.wait(l, [&] { return holds(*probe_); });
  }
  void release() {
    {
      std::lock_guard<std::mutex> g(probe_->m);
      probe_->release = true;
    }
    probe_->cv.notify_all();
  }

  vs::Plugin<Entries> plugin_{"TSTFRAME", kEntries};
  TstFrameProbe* probe_ = nullptr;
};

// init, InitUI, start and Manage reach the server's steps with what the
// node gave; the missing records are answered without it.
TEST_F(LocFrame, EntriesReachTheSteps) {
  uint8_t flags[10] = {};
  PATH_ENTRY entry{};
  EXPECT_EQ(plugin_->init(3, flags, "a parm", &entry), 0);
  EXPECT_EQ(probe_->init_quantity, 3);
  EXPECT_EQ(probe_->init_parm, "a parm");

  const char* title = nullptr;
  const LS_UI_COLUMN* columns = nullptr;
  const LS_UI_MENU* menus = nullptr;
  EXPECT_EQ(plugin_->InitUI("E", &title, &columns, &menus, flags, &entry), 0);
  EXPECT_STREQ(title, "Frame fixture");
  ASSERT_NE(columns, nullptr);
  EXPECT_EQ(columns[0].value, 7);
  ASSERT_NE(menus, nullptr);
  EXPECT_STREQ(menus[0].text, "Reset");
  EXPECT_EQ(plugin_->InitUI("E", nullptr, nullptr, nullptr, flags, &entry), 0);  // no places
  EXPECT_EQ(plugin_->start(flags, &entry), 7);

  MANAGE_REQ req{};
  uint8_t response[64] = {};
  req.function = locframe::kManageSummary;
  EXPECT_EQ(plugin_->Manage(&req, response, flags, &entry), 0);
  req.function = locframe::kManageMenu;
  EXPECT_EQ(plugin_->Manage(&req, response, flags, &entry), locframe::kBadItem);
  EXPECT_EQ(plugin_->Manage(nullptr, response, flags, &entry), locframe::kUnknownRequest);
  EXPECT_EQ(plugin_->Manage(&req, nullptr, flags, &entry), locframe::kUnknownRequest);

  // A null record is not served.
  plugin_->server(nullptr, 0, flags, &entry);
  plugin_->netmgr(nullptr, 0, flags, &entry);
  EXPECT_TRUE(log().empty());
}

// The dump: its head with the kind, then the server's part; none without
// a file.
TEST_F(LocFrame, DumpWritesTheHeadBeforeTheBody) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plugin_->dump(f, LS_DUMP_EXCEPTION), 0);
  EXPECT_EQ(plugin_->dump(nullptr, LS_DUMP_SNAPSHOT), 0);
  std::rewind(f);
  char text[64] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, f), std::strlen("fixture dump 1\nbody\n"));
  EXPECT_STREQ(text, "fixture dump 1\nbody\n");
  std::fclose(f);
}

// Every request is checked against its row's form before the handler
// runs: a refused one never reaches it, and the answer is the refusal's
// code with the header cleared; an unknown code is answered 864.
TEST_F(LocFrame, CatalogueChecksBeforeTheHandler) {
  struct Case {
    const char* what;
    int16_t function;
    std::vector<uint8_t> data;
    int16_t code;     // the answer's function field
    const char* ran;  // the handler's note, null when it must not run
  };
  const std::vector<uint8_t> name = text12("APPL.TBL");
  const std::vector<uint8_t> unterminated(12, 'x');
  const std::vector<Case> cases = {
      {"a sound name", kTfName, name, 0, "name"},
      {"short", kTfName, std::vector<uint8_t>(name.begin(), name.begin() + 11), kTfMalformed,
       nullptr},
      {"no terminator", kTfName, unterminated, kTfMalformed, nullptr},
      {"empty name", kTfName, text12(""), kTfMalformed, nullptr},
      {"a separator", kTfName, text12("a/b"), kTfMalformed, nullptr},
      {"a backslash", kTfName, text12("a\\b"), kTfMalformed, nullptr},
      {"a drive", kTfName, text12("C:x"), kTfMalformed, nullptr},
      {"up a level", kTfName, text12("a..b"), kTfMalformed, nullptr},
      {"a control character", kTfName, text12("a\tb"), kTfMalformed, nullptr},
      {"a short name", kTfShort, text12("ABCDEFGH.TXT"), kTfMalformed, nullptr},
      {"8.3", kTfShort, text12("ABCDEFGH.TX"), 0, "11"},
      {"too long for 8.3", kTfShort, text12("ABCDEFGHI.T"), kTfMalformed, nullptr},
      {"a member with blanks", kTfMember, text12("my member"), 0, "12"},
      {"a member with DEL", kTfMember, text12("a\x7f"), kTfMalformed, nullptr},
      {"an empty member", kTfMember, text12(""), kTfMalformed, nullptr},
      {"items and pad", kTfItems, i32s({2}, 5), 0, "13"},
      {"no items", kTfItems, i32s({0}, 1), 0, "13"},
      {"items past the data", kTfItems, i32s({2}, 4), kTfTooMuch, nullptr},
      {"a count past its limit", kTfItems, i32s({5}, 11), kTfTooMuch, nullptr},
      {"a negative count", kTfItems, i32s({-1}, 8), kTfMalformed, nullptr},
      {"an index", kTfPick, i32s({3, 2}), 0, "14"},
      {"an index past its limit", kTfPick, i32s({4, 2}), kTfMalformed, nullptr},
      {"a negative index", kTfPick, i32s({-1, 2}), kTfMalformed, nullptr},
      {"the rule", kTfPick, i32s({1, 3}), kTfOdd, nullptr},
      {"taken whole", kTfTaken, i32s({2, 5}), 0, "taken"},
      {"taken short", kTfTaken, i32s({2}), 0, "taken"},
      {"an unknown code", 99, name, locframe::kUnknownRequest, nullptr},
      {"a range's first code", kTfRange, i32s({0}), 0, "range"},
      {"a range's last code", kTfRange + 9, {}, 0, "range"},
      {"an exact row in a range", kTfInRange, {}, 0, "45"},
      {"past the range", kTfRange + 10, {}, locframe::kUnknownRequest, nullptr},
      {"longer than the range's form", kTfRange + 1, i32s({0}, 1), kTfTooMuch, nullptr},
      {"netmgr's code", kTfNet, {}, locframe::kUnknownRequest, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe_->log.clear();
    Record r(c.function, c.data.data(), static_cast<uint16_t>(c.data.size()));
    plugin_->server(&r.hdr, 0, nullptr, nullptr);
    EXPECT_EQ(r.hdr.sFunc, c.code);
    EXPECT_EQ(log(),
              c.ran != nullptr ? std::vector<std::string>{c.ran} : std::vector<std::string>{});
    if (c.ran == nullptr) {
      EXPECT_EQ(r.hdr.usMaxReply, 0);
      if (c.code != locframe::kUnknownRequest) {  // refused: the header cleared
        EXPECT_EQ(r.hdr.usDataLen, 0);
        EXPECT_EQ(r.hdr.bFormat, 0);
        EXPECT_EQ(r.hdr.bSpare, 0);
      }
    }
  }
  Record n(kTfName, name.data(), 12);
  plugin_->server(&n.hdr, 0, nullptr, nullptr);
  EXPECT_EQ(n.hdr.usMaxReply, 4);
  EXPECT_EQ(n.i32(0), 8);
  const std::vector<uint8_t> one = i32s({2});
  Record t(kTfTaken, one.data(), 4);
  plugin_->server(&t.hdr, 0, nullptr, nullptr);
  EXPECT_EQ(t.i32(0), 2);  // the second number read as zero
  Record in_range(kTfRange + 7, nullptr, 0);
  plugin_->server(&in_range.hdr, 0, nullptr, nullptr);
  EXPECT_EQ(in_range.i32(0), kTfRange + 7);  // the range's handler sees the code

  // netmgr has a catalogue of its own.
  probe_->log.clear();
  Record net(kTfNet, nullptr, 0);
  plugin_->netmgr(&net.hdr, 0, nullptr, nullptr);
  EXPECT_EQ(net.hdr.sFunc, 0);
  Record other(kTfName, name.data(), 12);
  plugin_->netmgr(&other.hdr, 0, nullptr, nullptr);
  EXPECT_EQ(other.hdr.sFunc, locframe::kUnknownRequest);
  EXPECT_EQ(log(), std::vector<std::string>{"30"});
}

// A code's row: the exact row wins over a range that holds it, whatever
// the order of the tables; ranges are tried in their order.
TEST(LocFrameRows, ExactRowsWinOverRanges) {
  using Row = locframe::Row<int>;
  constexpr Row kWide[] = {locframe::range(INT16_MIN, INT16_MAX, "all", 1, {})};
  constexpr Row kNarrow[] = {
      locframe::range<int>(10, 19, "tens", 2, {}), {15, "fifteen", 3, {}}, {-2, "unbind", 4, {}}};
  const locframe::Catalogue<int> catalogue{kWide, kNarrow};
  const struct {
    int16_t code;
    int run;
  } cases[] = {{15, 3}, {-2, 4}, {10, 1}, {19, 1}, {0, 1}, {INT16_MIN, 1}, {INT16_MAX, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Row* found = locframe::find<int>({kWide, kNarrow}, c.code);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->run, c.run);
    EXPECT_EQ(catalogue.find(c.code), found);
  }
  const locframe::Catalogue<int> narrow{kNarrow};
  EXPECT_EQ(narrow.find(12)->run, 2);
  EXPECT_EQ(narrow.find(20), nullptr);
  EXPECT_EQ(narrow.find(-1), nullptr);  // an exact row is no range
  EXPECT_EQ(locframe::find<int>({kNarrow}, 9), nullptr);
}

// A reply of code 0 is checked against its row's reply form (4 bytes, an
// index of 0 to 9 first) before it goes back: one that breaks it is
// logged and answered as the server answers a failure, the request's
// header back in the record. A reply cut to what the client takes is
// sound; a failure answer is not checked.
TEST_F(LocFrame, RepliesThatBreakTheirFormAreFailures) {
  struct Case {
    const char* what;
    int32_t length;  // of the handler's reply
    int32_t value;
    uint16_t max_reply;
    int16_t code;     // the answer's function field
    uint16_t answer;  // its reply length
  };
  const Case cases[] = {
      {"sound", 4, 9, 64, 0, 4},
      {"longer than its form", 8, 2, 64, 0, 8},
      {"cut to the client's maximum", 2, 0, 2, 0, 2},
      {"a field past the cut", 2, 10, 2, 0, 2},
      {"nothing for a client that takes nothing", 0, 0, 0, 0, 0},
      {"a failure answer", 0, -1, 64, kTfOdd, 0},
      {"short", 2, 0, 64, kTfFailed, 0},
      {"no data", 0, 0, 64, kTfFailed, 0},
      {"a field out of its range", 4, 10, 64, kTfFailed, 0},
      {"beyond the client's maximum", 4, 1, 2, kTfFailed, 0},
  };
  vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe_->log.clear();
    const std::vector<uint8_t> data = i32s({c.length, c.value});
    Record r(kTfReply, data.data(), 8, c.max_reply);
    testing::internal::CaptureStdout();
    plugin_->server(&r.hdr, 0, nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log(), std::vector<std::string>{"reply"});  // the handler ran once
    EXPECT_EQ(r.hdr.sFunc, c.code);
    EXPECT_EQ(r.hdr.usMaxReply, c.answer);
    const bool broken = c.code == kTfFailed;
    EXPECT_EQ(out.find("Server TSTFRAME: the reply to Reply breaks its form") != std::string::npos,
              broken)
        << out;
    if (c.code == 0 && c.length >= 4) EXPECT_EQ(r.i32(0), c.value);
  }
}

// term's drain waits for the calls inside and holds new ones back until
// term returns; at its limit it gives up and lets them in again.
TEST_F(LocFrame, TermDrainsTheCallsInside) {
  uint8_t flags[10] = {};
  PATH_ENTRY entry{};
  probe_->drain_ms = 600000;
  Record held(kTfHold, nullptr, 0);
  std::thread inside([&] { plugin_->server(&held.hdr, 0, flags, &entry); });
  wait_for([](const TstFrameProbe& p) { return p.held == 1; });

  std::thread term([&] { plugin_->term(flags, &entry); });
  wait_for([](const TstFrameProbe& p) { return !p.log.empty() && p.log.back() == "term"; });
  const std::vector<uint8_t> name = text12("LATE");
  Record late(kTfName, name.data(), 12);
  std::thread latecomer([&] { plugin_->server(&late.hdr, 0, flags, &entry); });
  // The latecomer waits at the closed gate, or came in before it closed
  // and ran; either way it is not lost.
  for (;;) {
    if (plugin_->tstframe_waiting() == 1) break;
    const std::vector<std::string> l = log();
    if (std::find(l.begin(), l.end(), "name") != l.end()) break;
    std::this_thread::yield();
  }
  const bool waited = plugin_->tstframe_waiting() == 1;
  release();
  inside.join();
  term.join();
  latecomer.join();
  const std::vector<std::string> l = log();
  ASSERT_NE(std::find(l.begin(), l.end(), "drained"), l.end());
  if (waited) {
    EXPECT_EQ(l, (std::vector<std::string>{"hold", "term", "hold done", "drained", "name"}));
  }
  EXPECT_EQ(late.hdr.sFunc, 0);

  // A call that does not leave in time: term gives up and the gate opens.
  probe_->log.clear();
  probe_->release = false;
  probe_->drain_ms = 50;
  Record again(kTfHold, nullptr, 0);  // the first record holds its answer now
  std::thread stuck([&] { plugin_->server(&again.hdr, 0, flags, &entry); });
  wait_for([](const TstFrameProbe& p) { return p.held == 1; });
  EXPECT_EQ(plugin_->term(flags, &entry), 0);
  Record after(kTfName, name.data(), 12);
  plugin_->server(&after.hdr, 0, flags, &entry);  // not held back
  EXPECT_EQ(after.hdr.sFunc, 0);
  release();
  stuck.join();
  EXPECT_EQ(log(), (std::vector<std::string>{"hold", "term", "not drained", "name", "hold done"}));
}

}  // namespace
