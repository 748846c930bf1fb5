// The voice processor's requests through libphapi.so and a scripted
// Telephony Server: collect tones (reasons, tone types, replies larger than
// the caller's maximum), send, clear and count tones, play a file
// (encoding, empty name, tone count), wait for an event and play the
// stream in (bit tables).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakets.h"
#include "phapi.h"
#include "phline.h"

namespace phapi_tones_test {

namespace {

using namespace phline::names;

constexpr int16_t kVP = 6;

Step vp(int function, std::vector<Element> elements, fakets::Answer answer) {
  return fakets::step(kVP, function, std::move(elements), std::move(answer));
}

// ---- Collect tones --------------------------------------------------------------

Element get_cmd(uint16_t max_tones, uint32_t tenths, const std::string& term) {
  return el(160, B().u16(max_tones)
                     .u16(2)
                     .u32(0)
                     .u16(1)
                     .u32(tenths)
                     .u16(static_cast<uint16_t>(term.size()))
                     .text(term));
}
Element get_rep(uint16_t reason, const std::string& tones) {
  return el(161, B().u16(reason).u16(static_cast<uint16_t>(tones.size())).text(tones));
}

TEST(GetTones, RequestOfEachForm) {
  const auto answer = fakets::reply({ret(0), get_rep(8, "")});
  on_line({vp(7, {get_cmd(4, 100, "#")}, answer), vp(7, {get_cmd(4, 100, "")}, answer),
           vp(7, {get_cmd(6, 50, "*#")}, answer), vp(7, {get_cmd(31, 0, "")}, answer),
           vp(7, {get_cmd(2, 10, "")}, answer)},
          [&](int16_t s) {
            char tones[40];
            EXPECT_EQ(VAgetD(s, 4, '#', 10, tones), 3);
            EXPECT_EQ(VAgetD(s, 4, '\0', 10, tones), 3);  // no terminating tone: n 0
            EXPECT_EQ(VAgetDE(s, 6, "*#", 5, tones), 3);
            EXPECT_EQ(VAgetDE(s, 31, nullptr, 0, tones), 3);
            char types[2];
            EXPECT_EQ(VAgetQX(s, 2, nullptr, 1, tones, types), 3);
          });
}

TEST(GetTones, ReasonTable) {
  struct Row {
    const char* name;
    std::vector<Element> reply;
    std::string tones;
    int16_t result, srverr, apierr, apirc;
  };
  const std::vector<Row> rows = {
      {"terminating tone", {ret(0), get_rep(0x2, "12#")}, "12#", 4, 0, 0, 0},
      {"maximum", {ret(0), get_rep(0x1, "1234")}, "1234", 5, 0, 0, 0},
      {"time-out", {ret(0), get_rep(0x8, "")}, "", 3, 0, 0, 0},
      {"hang-up", {ret(0), get_rep(0x10, "1")}, "1", 2, 0, 0, 0},
      {"stopped", {ret(0), get_rep(0x20, "")}, "", 19, 0, 0, 0},
      {"maximum first", {ret(0), get_rep(0x33, "9")}, "9", 5, 0, 0, 0},
      {"terminating before hang-up", {ret(0), get_rep(0x32, "9")}, "9", 4, 0, 0, 0},
      {"hang-up before stop", {ret(0), get_rep(0x30, "")}, "", 2, 0, 0, 0},
      {"other bits", {ret(0), get_rep(0x44, "")}, "", 3, 0, 0, 0},
      {"not off hook", {ret(-100)}, "", 2, 0, 0, 0},
      {"busy", {ret(-6)}, "", -1, 44, 0, 0},
      {"other funrc", {ret(-5)}, "", -1, 49, 200, 0},
      {"no VPD_GETTONESREP", {ret(0)}, "", -1, 49, 201, 7},
      {"more tones than the element holds",
       {ret(0), el(161, B().u16(1).u16(5).text("12"))},
       "",
       -1,
       49,
       201,
       8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line({vp(7, {get_cmd(4, 100, "#")}, fakets::reply(row.reply))}, [&](int16_t s) {
      char tones[8] = "junk";
      EXPECT_EQ(VAgetD(s, 4, '#', 10, tones), row.result);
      EXPECT_EQ(std::string(tones), row.tones);
      expect_words(row.srverr, row.apierr, row.apirc);
    });
  }
}

TEST(GetTones, ToneTypeTable) {
  struct Row {
    const char* name;
    std::string tones;
    std::vector<Element> types;  // the VPD_TONETYPE element, if any
    std::string expected;        // the types text; "!" for a failure
  };
  const std::vector<Row> rows = {
      {"DTMF, pulse, unknown", "123", {el(162, B().u8(2).u8(3).u8(200))}, "TPU"},
      {"another type", "12", {el(162, B().u8(2).u8(9))}, "TU"},
      {"length differs", "123", {el(162, B().u8(2).u8(3))}, "UUU"},
      {"longer than the tones", "1", {el(162, B().u8(2).u8(3))}, "U"},
      {"no tones: no element needed", "", {}, ""},
      {"missing element", "12", {}, "!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Element> reply{ret(0), get_rep(0x2, row.tones)};
    reply.insert(reply.end(), row.types.begin(), row.types.end());
    on_line({vp(7, {get_cmd(8, 30, "")}, fakets::reply(reply))}, [&](int16_t s) {
      char tones[9];
      char types[9];
      std::memset(types, '.', sizeof types);
      const int16_t r = VAgetQX(s, 8, nullptr, 3, tones, types);
      if (row.expected == "!") {
        EXPECT_EQ(r, -1);
        expect_words(49, 201, 7);
      } else {
        EXPECT_EQ(r, 4);
        EXPECT_EQ(std::string(types, row.expected.size()), row.expected);
        EXPECT_EQ(types[row.expected.size()], '.');  // no terminator
      }
    });
  }
}

TEST(GetTones, MoreTonesThanTheCallersMaximumAreCut) {
  struct Row {
    int16_t max_tones;
    std::string tones;  // what the caller gets
  };
  const std::string many = "1234567890*#1234567890*#1234567890";
  for (const Row& row : {Row{4, "1234"}, Row{1, "1"}, Row{0, ""}, Row{-3, ""}}) {
    SCOPED_TRACE(row.max_tones);
    on_line({vp(7, {get_cmd(static_cast<uint16_t>(row.max_tones), 20, "")},
                fakets::reply({ret(0), get_rep(1, many), el(162, B().text(std::string(34, 2)))}))},
            [&](int16_t s) {
              const std::size_t room =
                  row.max_tones > 0 ? static_cast<std::size_t>(row.max_tones) : 0;
              std::vector<char> tones(room + 1 + 8, 'X');
              std::vector<char> types(room + 8, 'X');
              EXPECT_EQ(VAgetQX(s, row.max_tones, "", 2, tones.data(), types.data()), 5);
              EXPECT_EQ(std::string(tones.data()), row.tones);
              EXPECT_EQ(std::string(tones.begin() + static_cast<long>(room) + 1, tones.end()),
                        std::string(8, 'X'));
              EXPECT_EQ(std::string(types.begin(), types.begin() + static_cast<long>(room)),
                        std::string(room, 'T'));
              EXPECT_EQ(std::string(types.begin() + static_cast<long>(room), types.end()),
                        std::string(8, 'X'));
            });
  }
}

TEST(GetTones, RefusedBeforeSending) {
  Line l({});
  ASSERT_EQ(l.rc, 0);
  char tones[4] = "old";
  EXPECT_EQ(VAgetQX(0, 2, nullptr, 1, tones, nullptr), -2);
  EXPECT_STREQ(tones, "");  // emptied before the session check
  EXPECT_EQ(va_neterrF(), 202);
  EXPECT_EQ(VAgetD(l.s, 2, '#', 1, nullptr), -1);  // no tones text
  expect_words(12, 202);
  l.close();
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose);
}

// ---- Send, clear, count -------------------------------------------------------------

TEST(PutTones, RequestAndOutcomes) {
  struct Row {
    int16_t funrc;
    int16_t result, srverr, apierr;
  };
  for (const Row& row :
       {Row{0, 0, 0, 0}, Row{-100, 2, 0, 0}, Row{-6, -1, 44, 0}, Row{-5, -1, 49, 200}}) {
    SCOPED_TRACE(row.funrc);
    on_line({vp(6, {el(140, B().u16(100).u16(5).text("12*#9"))}, fakets::reply({ret(row.funrc)}))},
            [&](int16_t s) {
              EXPECT_EQ(VAputD(s, "12*#9"), row.result);
              expect_words(row.srverr, row.apierr);
            });
  }
  on_line({vp(6, {el(140, B().u16(100).u16(1).text("1"))}, fakets::refuse(33))}, [&](int16_t s) {
    for (const char* t : {"", static_cast<const char*>(nullptr)}) {
      EXPECT_EQ(VAputD(s, t), -1);
      expect_words(12, 202);
    }
    // An invalid session leaves srverr 0: the words are cleared before the check.
    EXPECT_EQ(VAputD(s, "1"), -1);
    EXPECT_EQ(va_srverrF(), 44);
    EXPECT_EQ(VAputD(0, "1"), -2);
    EXPECT_EQ(va_srverrF(), 0);
    EXPECT_EQ(va_apircF(), 0);
  });
}

TEST(ClearAndCount, Outcomes) {
  const auto count = [](int16_t funrc, std::vector<Element> more = {}) {
    std::vector<Element> reply{ret(funrc)};
    reply.insert(reply.end(), more.begin(), more.end());
    return vp(8, {}, fakets::reply(reply));
  };
  on_line({vp(5, {}, fakets::reply({ret(0)})), vp(5, {}, fakets::reply({ret(-6)})),
           vp(5, {}, fakets::reply({ret(-100)})), count(0, {el(181, B().u16(7))}),
           count(0, {el(181, B().u16(0xFFFF))}), count(-6, {el(181, B().u16(3))}), count(-100),
           count(0)},
          [&](int16_t s) {
            EXPECT_EQ(VAclrD(s), 0);
            EXPECT_EQ(VAclrD(s), -1);
            expect_words(44, 0);
            EXPECT_EQ(VAclrD(s), -1);  // -100 is not named
            expect_words(49, 200);
            int32_t n = -1;
            EXPECT_EQ(VAcntD(s, &n), 0);
            EXPECT_EQ(n, 7);
            EXPECT_EQ(VAcntD(s, &n), 0);
            EXPECT_EQ(n, 65535);  // zero-extended
            n = -1;
            EXPECT_EQ(VAcntD(s, &n), -1);  // -6 is not named here: 49
            expect_words(49, 200);
            EXPECT_EQ(n, -1);  // not written
            EXPECT_EQ(VAcntD(s, &n), -1);
            expect_words(49, 200);
            EXPECT_EQ(VAcntD(s, &n), -1);
            expect_words(49, 201, 7);
          });
}

// ---- Play a file ---------------------------------------------------------------------

Element file_cmd(uint16_t flags, uint16_t rate, uint16_t coding, uint16_t law,
                 const std::string& name) {
  return el(200, B().u16(flags).u16(0).u16(rate).u16(coding).u16(0).u16(law).text(name));
}
Element file_rep(uint16_t reason, uint32_t bytes) {
  return el(102, B().u16(reason).u32(0).u32(bytes));
}
Step count_step(int16_t funrc, uint16_t count) {
  return vp(8, {}, fakets::reply({ret(funrc), el(181, B().u16(count))}));
}

TEST(PlayFile, EncodingAndFlags) {
  struct Row {
    int16_t dtmf_term;
    uint16_t encoding;
    int16_t law;
    Element cmd;
  };
  const std::string name = "/voice/hello.vox";
  const std::vector<Row> rows = {
      {1, 0x0203, 0, file_cmd(0x10, 2, 3, 0, name)},
      {5, VA_PLAYF_WAVE, 1, file_cmd(0x10, 1, 5, 1, name)},
      {1, VA_PLAYF_PCM8K, -1, file_cmd(0x10, 2, 2, 0xFFFF, name)},
      {1, 0x6363, 0, file_cmd(0x10, 99, 99, 0, name)},
      {0, 0x0202, 0, file_cmd(0x40, 2, 2, 0, name)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoding);
    std::vector<Step> steps{vp(9, {row.cmd}, fakets::reply({ret(0), file_rep(23, 8000)}))};
    if (row.dtmf_term == 0) steps.push_back(count_step(0, 0));
    on_line(steps, [&](int16_t s) {
      int32_t count = -1;
      EXPECT_EQ(VAplayF(s, name.c_str(), row.dtmf_term, row.encoding, row.law, &count), 0);
      EXPECT_EQ(count, 8000);
    });
  }
}

TEST(PlayFile, ReplyMapping) {
  using Row = phline::Mapping;  // code -1: no VPD_PLAYREP
  const std::vector<Row> rows = {
      {0, 22, 1, 0, 0, 0},      {0, 23, 0, 0, 0, 0},      {0, 24, 2, 0, 0, 0},
      {0, 25, 19, 0, 0, 0},     {0, 32, 26, 0, 0, 0},     {0, 26, -1, 49, 205, 26},
      {0, -1, -1, 49, 201, 7},  {-100, -1, 2, 0, 0, 0},   {-5, -1, -1, 12, 0, 0},
      {43, -1, -1, 40, 0, 0},   {50, -1, -1, 23, 0, 0},   {51, -1, -1, 6, 0, 0},
      {-6, -1, -1, 49, 200, 0}, {44, -1, -1, 49, 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(phline::label(row));
    std::vector<Element> reply{ret(row.funrc)};
    if (row.code >= 0) reply.push_back(file_rep(static_cast<uint16_t>(row.code), 1234));
    on_line({vp(9, {file_cmd(0x10, 2, 2, 0, "f.vox")}, fakets::reply(reply))}, [&](int16_t s) {
      int32_t count = -1;
      expect_outcome(VAplayF(s, "f.vox", 1, 0x0202, 0, &count), row);
      EXPECT_EQ(count, row.code >= 0 ? 1234 : 0);
    });
  }
}

TEST(PlayFile, EmptyNameAndToneCount) {
  on_line({vp(9, {file_cmd(0x40, 2, 2, 0, "f")}, fakets::reply({ret(0), file_rep(23, 1)})),
           count_step(0, 3),
           vp(9, {file_cmd(0x40, 2, 2, 0, "f")}, fakets::reply({ret(0), file_rep(22, 1)})),
           vp(9, {file_cmd(0x40, 2, 2, 0, "f")}, fakets::reply({ret(0), file_rep(23, 1)})),
           count_step(9, 0)},
          [&](int16_t s) {
            int32_t count = -1;
            for (const char* name : {"", static_cast<const char*>(nullptr)}) {
              EXPECT_EQ(VAplayF(s, name, 0, 0x0202, 0, &count), -1);
              expect_words(23, 0);
              EXPECT_EQ(count, 0);
            }
            EXPECT_EQ(VAplayF(0, "", 0, 0x0202, 0, &count), -2);  // the session first
            EXPECT_EQ(VAplayF(s, "f", 0, 0x0202, 0, &count), 1);  // tones waiting
            EXPECT_EQ(VAplayF(s, "f", 0, 0x0202, 0, &count), 1);  // ended by a tone: no count
            EXPECT_EQ(VAplayF(s, "f", 0, 0x0202, 0, nullptr), -1);
            expect_words(49, 200);
          });
}

// ---- Event wait and play-in ------------------------------------------------------------

TEST(WaitEvent, BitTable) {
  struct Row {
    uint32_t bits;
    int16_t result;
    uint32_t events;
  };
  const std::vector<Row> rows = {
      {0x00, 0, 0}, {0x01, 24, 2}, {0x02, 24, 1}, {0x04, 24, 4}, {0x07, 24, 7}, {0x08, 3, 0},
      {0x09, 3, 2}, {0x10, 19, 0}, {0x14, 19, 4}, {0x18, 3, 0},  {0x1F, 3, 7},  {0x20, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bits);
    on_line({vp(10, {el(220, B().u32(6).i32(30000))},
                fakets::reply({ret(0), el(221, B().u32(row.bits))}))},
            [&](int16_t s) {
              uint32_t events = 0xDEAD;
              EXPECT_EQ(VAwaitEvent(s, 6, 30000, &events), row.result);
              EXPECT_EQ(events, row.events);
            });
  }
}

TEST(WaitEvent, TimeOutArgumentAndOutcomes) {
  on_line({vp(10, {el(220, B().u32(2).i32(1))}, fakets::reply({ret(0), el(221, B().u32(8))})),
           vp(10, {el(220, B().u32(0).i32(5))}, fakets::reply({ret(-100)})),
           vp(10, {el(220, B().u32(0).i32(400000))}, fakets::reply({ret(-5)})),
           vp(10, {el(220, B().u32(0).i32(5))}, fakets::reply({ret(-6)})),
           vp(10, {el(220, B().u32(0).i32(5))}, fakets::reply({ret(0)}))},
          [&](int16_t s) {
            uint32_t events = 9;
            EXPECT_EQ(VAwaitEvent(s, 2, 0, &events), 3);  // 0 is sent as 1
            EXPECT_EQ(events, 0u);
            EXPECT_EQ(VAwaitEvent(s, 0, -1, &events), -1);  // nothing sent
            expect_words(12, 202);
            EXPECT_EQ(VAwaitEvent(s, 0, 5, nullptr), -1);
            expect_words(12, 202);
            EXPECT_EQ(VAwaitEvent(s, 0, 5, &events), 2);
            EXPECT_EQ(VAwaitEvent(s, 0, 400000, &events), -1);
            expect_words(12, 0);
            EXPECT_EQ(VAwaitEvent(s, 0, 5, &events), -1);
            expect_words(49, 200);
            EXPECT_EQ(VAwaitEvent(s, 0, 5, &events), -1);
            expect_words(49, 201, 7);
          });
}

TEST(PlayIn, BitTable) {
  struct Row {
    uint8_t bits;
    int16_t result;
  };
  const std::vector<Row> rows = {{0x00, 0},  {0x10, 0}, {0x01, 1},  {0x02, 2},  {0x04, 26},
                                 {0x08, 19}, {0x03, 2}, {0x05, 26}, {0x0F, 19}, {0x11, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bits);
    on_line({vp(11, {el(240, B().i32(1).i32(2000))},
                fakets::reply({ret(0), el(241, B().u8(row.bits).u8(0xFF))}))},
            [&](int16_t s) { EXPECT_EQ(VAplayIn(s, 1, 2000), row.result); });
  }
}

TEST(PlayIn, Outcomes) {
  struct Row {
    int16_t funrc;
    int16_t result, srverr, apierr, apirc;
  };
  const std::vector<Row> rows = {{-100, 2, 0, 0, 0},   {-5, -1, 12, 0, 0},   {43, -1, 40, 0, 0},
                                 {-6, -1, 49, 200, 0}, {70, -1, 49, 200, 0}, {0, -1, 49, 201, 7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.funrc);
    on_line({vp(11, {el(240, B().i32(0).i32(-3))}, fakets::reply({ret(row.funrc)}))},
            [&](int16_t s) { expect_outcome(VAplayIn(s, 0, -3), row); });
  }
}

TEST(VoiceProcessor, InvalidSessionsSendNothing) {
  char tones[4];
  int32_t n = 0;
  uint32_t events = 0;
  for (int16_t s : {int16_t{0}, int16_t{2048}, int16_t{5}}) {
    EXPECT_EQ(VAgetD(s, 2, '#', 1, tones), -2);
    EXPECT_EQ(VAgetDE(s, 2, "#", 1, tones), -2);
    EXPECT_EQ(VAclrD(s), -2);
    EXPECT_EQ(VAcntD(s, &n), -2);
    EXPECT_EQ(VAplayF(s, "f", 1, 0x0202, 0, &n), -2);
    EXPECT_EQ(VAwaitEvent(s, 0, 1, &events), -2);
    EXPECT_EQ(VAplayIn(s, 0, 1), -2);
    EXPECT_EQ(va_neterrF(), 202);
  }
}

}  // namespace

}  // namespace phapi_tones_test
