// Text-to-speech and text telephone requests through libphapi.so and a
// scripted Telephony Server: the implicit attach and detach around each
// call as ordered request lists, the request elements, every reply mapping,
// received text larger than the caller's buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakets.h"
#include "phapi.h"
#include "phline.h"

namespace phapi_speech_test {

namespace {

using namespace phline::names;

constexpr int16_t kIV = 4;
constexpr int16_t kVP = 6;
constexpr int16_t kTTS = 8;
constexpr int16_t kTDD = 9;

Step count_step(uint16_t count) {
  return fakets::step(kVP, 8, {}, fakets::reply({ret(0), el(181, B().u16(count))}));
}

// The play of the one-entry list as segments of `type`.
Step play_step(uint16_t type, int16_t dtmf_term) {
  const auto pad = [](std::string t, std::size_t w) {
    t.resize(w, ' ');
    return t;
  };
  return fakets::step(kIV, 5,
                      {el(160, B().i16(-1).i16(2).i16(1).i32(0)),
                       el(121, B().u16(dtmf_term != 0 ? 2 : 3).zeros(32)),
                       el(122, B().text(pad("NODE1", 16))
                                   .text(pad("TEXT.DB", 12))
                                   .text(pad("GREETING", 16))
                                   .u16(type)
                                   .u16(1))},
                      fakets::reply({ret(0), el(162, B().u16(2).zeros(8))}));
}

void add_one(int16_t s) {
  ASSERT_EQ(VAinitFL(s), 0);
  ASSERT_EQ(VAaddFL(s, "NODE1", "TEXT.DB", "GREETING"), 0);
}

// ---- Text-to-speech -------------------------------------------------------------------

Step say_step(int16_t dtmf_flag, const std::string& text, fakets::Answer answer) {
  return fakets::step(kTTS, 1,
                      {el(100, B().u32(0).u32(0).u16(0x8000).u16(static_cast<uint16_t>(dtmf_flag))),
                       el(101, B().text(text))},
                      std::move(answer));
}
fakets::Answer said(uint16_t reason) { return fakets::reply({ret(0), el(102, B().u16(reason))}); }

TEST(SayText, ImplicitAttachAroundTheRequest) {
  {  // without TTS: attach, say, tone count, detach, in this order
    on_line({fakets::attach(kTTS, 0), say_step(0, "Hello", said(53)), count_step(1),
             fakets::detach(kTTS)},
            [&](int16_t s) { EXPECT_EQ(VAplayS(s, 0, "Hello"), 1); });
  }
  {  // attached by VAattach: only the say request
    on_line({fakets::attach(kTTS, 0), say_step(0x10, "Hi", said(53)), fakets::detach(kTTS)},
            [&](int16_t s) {
              ASSERT_EQ(VAattach(s, VA_RES_TTS, nullptr), 0);
              EXPECT_EQ(VAplayS(s, 5, "Hi"), 0);
              EXPECT_EQ(VAdetach(s, VA_RES_TTS), 0);
            });
  }
}

TEST(SayText, ReplyMapping) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    int16_t result, srverr, apierr, apirc;
  };
  const std::vector<Row> rows = {
      {"52 tone", said(52), 1, 0, 0, 0},
      {"53 done", said(53), 0, 0, 0, 0},
      {"54 hang-up", said(54), 2, 0, 0, 0},
      {"55 stream-out", said(55), 26, 0, 0, 0},
      {"56 unknown", said(56), -1, 49, 205, 56},
      {"no TTSD_SAYTEXTREP", fakets::reply({ret(0)}), -1, 49, 201, 7},
      {"not off hook", fakets::reply({ret(-100)}), 2, 0, 0, 0},
      {"11", fakets::reply({ret(11)}), -1, 40, 0, 0},
      {"-6", fakets::reply({ret(-6)}), -1, 49, 200, 0},
      {"3", fakets::reply({ret(3)}), -1, 49, 200, 0},
      {"host refuses 33", fakets::refuse(33), -1, 44, 204, 33},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line(
        {fakets::attach(kTTS, 0), say_step(0x10, "Good morning", row.answer), fakets::detach(kTTS)},
        [&](int16_t s) { expect_outcome(VAplayS(s, 1, "Good morning"), row); });
  }
}

TEST(SayText, EmptyTextAndFailedAttach) {
  on_line({count_step(2), count_step(0),
           fakets::step(1, 1, {el(100, B().u16(kTTS).u16(1).u16(1).u16(1))}, fakets::refuse(32)),
           fakets::attach_refused(kTTS, 11),
           // a failed detach leaves the result as it was
           fakets::attach(kTTS, 0), say_step(0x10, "x", said(52)), fakets::detach(kTTS, 3)},
          [&](int16_t s) {
            EXPECT_EQ(VAplayS(s, 1, ""), 0);  // nothing sent
            EXPECT_EQ(VAplayS(s, 1, nullptr), 0);
            EXPECT_EQ(VAplayS(s, 0, ""), 1);  // the tone count only
            EXPECT_EQ(VAplayS(s, 0, nullptr), 0);
            EXPECT_EQ(VAplayS(s, 0, "x"), -1);  // no say request, no tone count
            expect_words(35, 204, 32);
            EXPECT_EQ(VAplayS(s, 0, "x"), -1);
            EXPECT_EQ(va_srverrF(), 14);
            EXPECT_EQ(VAplayS(s, 1, "x"), 1);
            EXPECT_EQ(VAplayS(0, 1, "x"), -2);
          });
}

TEST(PlayText, ListAsTextSegments) {
  {  // without TTS: attach, play, tone count, detach
    on_line({fakets::attach(kTTS, 0), play_step(4, 0), count_step(0), fakets::detach(kTTS)},
            [&](int16_t s) {
              add_one(s);
              EXPECT_EQ(VAplayT(s, 0), 0);
            });
  }
  {  // attached: the play alone; a refused attach plays nothing
    on_line({fakets::attach(kTTS, 0), play_step(4, 1), fakets::detach(kTTS),
             fakets::attach_refused(kTTS, 13)},
            [&](int16_t s) {
              add_one(s);
              ASSERT_EQ(VAattach(s, VA_RES_TTS, nullptr), 0);
              EXPECT_EQ(VAplayT(s, 1), 0);
              ASSERT_EQ(VAdetach(s, VA_RES_TTS), 0);
              EXPECT_EQ(VAplayT(s, 1), -1);
              EXPECT_EQ(va_srverrF(), 14);
              EXPECT_EQ(VAplayT(0, 1), -2);
            });
  }
}

// ---- Text telephones ---------------------------------------------------------------------

Step tx_step(uint16_t dtmf_flag, const std::string& text, fakets::Answer answer) {
  return fakets::step(
      kTDD, 1, {el(100, B().u32(0).u32(0).u16(0x8000).u16(dtmf_flag)), el(101, B().text(text))},
      std::move(answer));
}
Element rx_cmd(int32_t tenths, int16_t max_chars, uint16_t dtmf, const std::string& term) {
  return el(
      120,
      B().i32(tenths).i16(max_chars).u16(dtmf).u16(static_cast<uint16_t>(term.size())).text(term));
}
fakets::Answer code(uint16_t rep, uint16_t c) {
  return fakets::reply({ret(0), el(rep, B().u16(c))});
}

TEST(TddSend, ImplicitAttachAndReplyMapping) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    int16_t result, srverr, apierr, apirc;
  };
  const std::vector<Row> rows = {
      {"62 tone", code(102, 62), 1, 0, 0, 0},
      {"63 done", code(102, 63), 0, 0, 0, 0},
      {"64 hang-up", code(102, 64), 2, 0, 0, 0},
      {"65 unknown", code(102, 65), -1, 49, 205, 65},
      {"no TDDD_TRANSMITREP", fakets::reply({ret(0)}), -1, 49, 201, 7},
      {"not off hook", fakets::reply({ret(-100)}), 2, 0, 0, 0},
      {"-6", fakets::reply({ret(-6)}), -1, 44, 0, 0},
      {"7", fakets::reply({ret(7)}), -1, 49, 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line({fakets::attach(kTDD, 0), tx_step(1, "HELLO GA", row.answer), fakets::detach(kTDD)},
            [&](int16_t s) { expect_outcome(VAtddStr(s, 3, "HELLO GA"), row); });
  }
}

TEST(TddSend, EmptyTextAndAttachedTdd) {
  on_line({fakets::attach(kTDD, 0), tx_step(0, "GA", code(102, 63)), fakets::detach(kTDD)},
          [&](int16_t s) {
            EXPECT_EQ(VAtddStr(s, 0, ""), 0);  // no attach, no request
            EXPECT_EQ(VAtddStr(s, 0, nullptr), 0);
            ASSERT_EQ(VAattach(s, VA_RES_TDD, nullptr), 0);
            EXPECT_EQ(VAtddStr(s, 0, "GA"), 0);  // no tone count either
            ASSERT_EQ(VAdetach(s, VA_RES_TDD), 0);
            EXPECT_EQ(VAtddStr(0, 0, "GA"), -2);
          });
}

TEST(TddReceive, RequestElements) {
  const auto got = code(121, 65);
  on_line({fakets::attach(kTDD, 0), fakets::step(kTDD, 2, {rx_cmd(300, 40, 1, "#*")}, got),
           fakets::detach(kTDD), fakets::attach(kTDD, 0),
           fakets::step(kTDD, 2, {rx_cmd(10, 1, 0, "")}, got), fakets::detach(kTDD)},
          [&](int16_t s) {
            char text[41];
            EXPECT_EQ(VAtddRX(s, 7, 30, 40, "#*", text), 3);
            EXPECT_EQ(VAtddRX(s, 0, 1, 1, nullptr, text), 3);
          });
}

TEST(TddReceive, ReplyMapping) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    std::string text;
    int16_t result, srverr, apierr, apirc;
  };
  const auto rx = [](std::vector<Element> e) {
    std::vector<Element> all{ret(0)};
    all.insert(all.end(), e.begin(), e.end());
    return fakets::reply(all);
  };
  const Element hello = el(122, B().text("HELLO"));
  // TSD_RET, then an element that claims more bytes than the reply holds.
  const fakets::Answer broken =
      fakets::raw(B().zeros(8).u16(2).u16(16).zeros(16).u16(122).u16(40).text("HELL"));
  const std::vector<Row> rows = {
      {"62", rx({hello, el(121, B().u16(62))}), "HELLO", 1, 0, 0, 0},
      {"64", rx({hello, el(121, B().u16(64))}), "HELLO", 2, 0, 0, 0},
      {"65", rx({hello, el(121, B().u16(65))}), "HELLO", 3, 0, 0, 0},
      {"66 without text", rx({el(121, B().u16(66))}), "", 5, 0, 0, 0},
      {"67", rx({el(121, B().u16(67)), hello}), "HELLO", 4, 0, 0, 0},
      {"63 unknown", rx({hello, el(121, B().u16(63))}), "HELLO", -1, 49, 205, 63},
      {"no TDDD_RECEIVEREP", rx({hello}), "HELLO", -1, 49, 201, 7},
      {"broken TDDD_RXDATA", broken, "", -1, 49, 201, 8},
      {"not off hook", fakets::reply({ret(-100), hello}), "", 2, 0, 0, 0},
      {"-6", fakets::reply({ret(-6)}), "", -1, 44, 0, 0},
      {"-5", fakets::reply({ret(-5)}), "", -1, 49, 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line({fakets::attach(kTDD, 0), fakets::step(kTDD, 2, {rx_cmd(50, 20, 0, "")}, row.answer),
             fakets::detach(kTDD)},
            [&](int16_t s) {
              char text[21] = "junk";
              EXPECT_EQ(VAtddRX(s, 0, 5, 20, "", text), row.result);
              EXPECT_EQ(std::string(text), row.text);
              expect_words(row.srverr, row.apierr, row.apirc);
            });
  }
}

TEST(TddReceive, TextLongerThanTheMaximumIsCut) {
  const std::string long_text(300, 'z');
  on_line(
      {fakets::attach(kTDD, 0),
       fakets::step(kTDD, 2, {rx_cmd(10, 5, 0, "")},
                    fakets::reply({ret(0), el(122, B().text(long_text)), el(121, B().u16(66))})),
       fakets::detach(kTDD)},
      [&](int16_t s) {
        std::vector<char> text(6 + 16, 'X');
        EXPECT_EQ(VAtddRX(s, 0, 1, 5, nullptr, text.data()), 5);
        EXPECT_EQ(std::string(text.data()), "zzzzz");
        EXPECT_EQ(std::string(text.begin() + 6, text.end()), std::string(16, 'X'));
      });
}

TEST(TddReceive, RefusedArgumentsSendNothing) {
  Line l({});
  ASSERT_EQ(l.rc, 0);
  struct Row {
    const char* name;
    int16_t max_time, max_chars;
    bool text;
  };
  for (const Row& row :
       {Row{"time 0", 0, 10, true}, Row{"time -1", -1, 10, true}, Row{"no characters", 5, 0, true},
        Row{"negative characters", 5, -4, true}, Row{"no buffer", 5, 10, false}}) {
    SCOPED_TRACE(row.name);
    char text[16] = "junk";
    EXPECT_EQ(VAtddRX(l.s, 0, row.max_time, row.max_chars, nullptr, row.text ? text : nullptr), -1);
    EXPECT_EQ(va_srverrF(), 12);
    if (row.text) {
      EXPECT_STREQ(text, "");
    }
  }
  char text[4] = "old";
  EXPECT_EQ(VAtddRX(0, 0, 5, 3, nullptr, text), -2);
  EXPECT_STREQ(text, "");
  l.close();
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose);
}

TEST(TddSegments, ListAsTddSegmentsWithToneCount) {
  on_line({fakets::attach(kTDD, 0), play_step(6, 0), count_step(3), fakets::detach(kTDD)},
          [&](int16_t s) {
            add_one(s);
            EXPECT_EQ(VAtddSeg(s, 0), 1);
            EXPECT_EQ(VAtddSeg(0, 0), -2);
          });
}

}  // namespace

}  // namespace phapi_speech_test
