// The play list and the segment requests of the voice functions through
// libphapi.so and a scripted Telephony Server: the list built and played,
// the play with recognition control and its implicit attach, the tone count
// after a play, record, delete and check; every reply mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakets.h"
#include "phapi.h"
#include "phline.h"

namespace phapi_segments_test {

namespace {

using namespace phline::names;
using phline::segment;

constexpr int16_t kIV = 4;
constexpr int16_t kVP = 6;
constexpr int16_t kVR = 7;

Element play_cmd(int32_t start) {
  return el(160, B().i16(-1).i16(2).i16(start == 0 ? 1 : 5).i32(start));
}
Element tones(int16_t dtmf_term) { return el(121, B().u16(dtmf_term != 0 ? 2 : 3).zeros(32)); }
Element play_rep(uint16_t reason, int32_t position = 0) {
  return el(162, B().u16(reason).u32(0).i32(position));
}

Step iv(int function, std::vector<Element> elements, fakets::Answer answer) {
  return fakets::step(kIV, function, std::move(elements), std::move(answer));
}
// The play of one segment "NODE1"/"VOICE.DB"/"K1" as voice from the start.
std::vector<Element> play_one(int16_t dtmf_term, std::vector<Element> extra = {}) {
  std::vector<Element> e{play_cmd(0), tones(dtmf_term)};
  e.insert(e.end(), extra.begin(), extra.end());
  e.push_back(segment("NODE1", "VOICE.DB", "K1", 3));
  return e;
}
// The tone count after a play: VP function 8 alone.
Step count_step(int16_t funrc, uint16_t count) {
  return fakets::step(kVP, 8, {}, fakets::reply({ret(funrc), el(181, B().u16(count))}));
}

void add_one(int16_t s) {
  ASSERT_EQ(VAinitFL(s), 0);
  ASSERT_EQ(VAaddFL(s, "NODE1", "VOICE.DB", "K1"), 0);
}

// ---- The play list ---------------------------------------------------------------

TEST(PlayList, BuiltAndPlayedInOrder) {
  const std::string key20 = "ABCDEFGHIJKLMNOPQRST";
  on_line({iv(5,
              {play_cmd(0), tones(1), segment("NODE1", "VOICE.DB", "HELLO", 3),
               segment("NODE2", "DATABASE1234", "K2", 3),  // 16 characters kept, 12 sent
               segment("NODE3", "DB", key20.substr(0, 16), 3)},
              fakets::reply({ret(0), play_rep(2)}))},
          [&](int16_t s) {
            EXPECT_EQ(VAinitFL(s), 0);
            EXPECT_EQ(VAaddFL(s, "NODE1", "VOICE.DB", "HELLO"), 0);
            EXPECT_EQ(VAaddFL(s, "NODE2", "DATABASE12345678", "K2"), 0);
            EXPECT_EQ(VAaddFL(s, "NODE3", "DB", key20.c_str()), 0);  // cut to 16
            EXPECT_EQ(VAplayV(s, 1), 0);
          });
}

TEST(PlayList, WithoutListEmptyListAndFullList) {
  std::vector<Element> all{play_cmd(0), tones(1)};
  for (int i = 0; i < VA_PLAYLIST_MAX; ++i) all.push_back(segment("N", "D", std::to_string(i), 3));
  on_line({iv(5, {play_cmd(0), tones(1)}, fakets::reply({ret(0), play_rep(2)})),
           iv(5, all, fakets::reply({ret(0), play_rep(2)}))},
          [&](int16_t s) {
            // Never initialised: the request goes without segments.
            EXPECT_EQ(VAplayV(s, 1), 0);
            // Initialised and empty: refused before anything is sent, by every request.
            EXPECT_EQ(VAinitFL(s), 0);
            const auto refused = [](int16_t r) {
              EXPECT_EQ(r, -1);
              EXPECT_EQ(va_srverrF(), 12);
              EXPECT_EQ(va_apierrF(), VA_APIERR_FUNRC);
            };
            int16_t time = 7;
            int32_t length = 7;
            refused(VAplayV(s, 1));
            refused(VArecV(s, 10, 0, 1, &time, &length));
            EXPECT_EQ(time, 0);
            EXPECT_EQ(length, 0);
            refused(VAdelV(s));
            refused(VAgetF(s));
            // 128 entries; the 129th is refused with 1 and no srverr.
            for (int i = 0; i < VA_PLAYLIST_MAX; ++i)
              ASSERT_EQ(VAaddFL(s, "N", "D", std::to_string(i).c_str()), 0);
            EXPECT_EQ(VAaddFL(s, "N", "D", "X"), 1);
            EXPECT_EQ(va_srverrF(), 0);
            EXPECT_EQ(VAplayV(s, 1), 0);
          });
}

TEST(PlayList, AddMakesTheListAndNullTextsAreEmpty) {
  on_line({iv(5, {play_cmd(0), tones(1), segment("", "", "K", 3)},
              fakets::reply({ret(0), play_rep(2)}))},
          [&](int16_t s) {
            EXPECT_EQ(VAaddFL(s, nullptr, nullptr, "K"), 0);  // no VAinitFL before
            EXPECT_EQ(VAplayV(s, 1), 0);
          });
}

TEST(PlayList, InvalidSessionsSendNothing) {
  Line l({});
  ASSERT_EQ(l.rc, 0);
  const int16_t closed = l.s;
  l.close();
  int32_t count = 0;
  char word = 0;
  int16_t time = 0;
  for (int16_t s : {int16_t{0}, int16_t{2048}, closed}) {
    EXPECT_EQ(VAinitFL(s), -2);
    EXPECT_EQ(VAaddFL(s, "N", "D", "K"), -2);
    EXPECT_EQ(VAplayV(s, 0), -2);
    EXPECT_EQ(VAplayVE(s, 0, &count), -2);
    EXPECT_EQ(VAplayVR(s, 0, 1, 1, &word), -2);  // no VR attach either
    EXPECT_EQ(VAplayVER(s, 0, &count, 1, 2, &word), -2);
    EXPECT_EQ(VArecV(s, 10, 0, 0, &time, nullptr), -2);
    EXPECT_EQ(VAdelV(s), -2);
    EXPECT_EQ(VAgetF(s), -2);
    EXPECT_EQ(va_neterrF(), 202);
  }
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose);
}

// ---- Play --------------------------------------------------------------------------

TEST(Play, ReplyMapping) {
  using Row = phline::Mapping;  // code -1: no IVD_PLAYREP
  const std::vector<Row> rows = {
      {0, 2, 0, 0, 0, 0},     {0, 3, 1, 0, 0, 0},     {0, 4, 2, 0, 0, 0},
      {0, 12, 19, 0, 0, 0},   {0, 13, 20, 0, 0, 0},   {0, 14, 21, 0, 0, 0},
      {0, 19, 26, 0, 0, 0},   {0, 5, -1, 49, 205, 5}, {0, -1, -1, 49, 201, 7},
      {-100, -1, 2, 0, 0, 0}, {34, -1, -1, 14, 0, 0}, {35, -1, -1, 14, 0, 0},
      {37, -1, -1, 34, 0, 0}, {38, -1, -1, 6, 0, 0},  {39, -1, -1, 40, 0, 0},
      {-6, -1, -1, 44, 0, 0}, {-5, -1, -1, 12, 0, 0}, {36, -1, -1, 49, 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(phline::label(row));
    std::vector<Element> reply{ret(row.funrc, 9)};
    if (row.code >= 0) reply.push_back(play_rep(static_cast<uint16_t>(row.code), 4321));
    on_line({iv(5, play_one(1), fakets::reply(reply))}, [&](int16_t s) {
      add_one(s);
      int32_t count = 0;
      expect_outcome(VAplayVE(s, 1, &count), row);
      const phline::Words w = phline::words();
      EXPECT_EQ(w.funresp, row.funrc);
      EXPECT_EQ(w.funaux, 9);
      EXPECT_EQ(count, row.code >= 0 ? 4321 : 0);  // written before the reason is looked at
    });
  }
}

TEST(Play, StartPositionAndPositionReached) {
  on_line({iv(5, {play_cmd(5000), tones(1), segment("NODE1", "VOICE.DB", "K1", 3)},
              fakets::reply({ret(0), play_rep(3, 7200)})),
           iv(5, play_one(1), fakets::reply({ret(0), play_rep(2, 900)}))},
          [&](int16_t s) {
            add_one(s);
            int32_t count = 5000;
            EXPECT_EQ(VAplayVE(s, 1, &count), 1);  // ended by a tone
            EXPECT_EQ(count, 7200);
            count = 0;
            EXPECT_EQ(VAplayVE(s, 1, &count), 0);
            EXPECT_EQ(count, 900);
          });
}

TEST(Play, ToneCountAfterANormalEndWithoutDtmfTerm) {
  struct Row {
    const char* name;
    int16_t dtmf_term;
    uint16_t reason;
    std::vector<Step> count;  // the tone count steps expected
    int16_t result, srverr, apierr;
  };
  const std::vector<Row> rows = {
      {"tones waiting", 0, 2, {count_step(0, 2)}, 1, 0, 0},
      {"none waiting", 0, 2, {count_step(0, 0)}, 0, 0, 0},
      {"count refused", 0, 2, {count_step(5, 0)}, -1, 49, 200},
      {"count without element",
       0,
       2,
       {fakets::step(kVP, 8, {}, fakets::reply({ret(0)}))},
       -1,
       49,
       201},
      {"dtmf_term 1: no count", 1, 2, {}, 0, 0, 0},
      {"ended by a tone: no count", 0, 3, {}, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Step> steps{
        iv(5, play_one(row.dtmf_term), fakets::reply({ret(0), play_rep(row.reason)}))};
    steps.insert(steps.end(), row.count.begin(), row.count.end());
    on_line(steps, [&](int16_t s) {
      add_one(s);
      EXPECT_EQ(VAplayV(s, row.dtmf_term), row.result);
      EXPECT_EQ(va_srverrF(), row.srverr);
      EXPECT_EQ(va_apierrF(), row.apierr);
    });
  }
}

Element set_voice(uint16_t cont, int16_t vocab) { return el(123, B().u16(cont).i16(vocab)); }

TEST(Play, RecognitionControlAttachesAndDetachesRecognition) {
  const fakets::Answer word_y =
      fakets::reply({ret(0), play_rep(14), el(164, B().u16(0).text("Y"))});
  const fakets::Answer normal = fakets::reply({ret(0), play_rep(2)});
  {  // not attached: attach with the requirement, play, detach; then the tone count
    on_line({fakets::attach(kVR, 0, {fakets::device("vstop")}),
             iv(5, play_one(0, {set_voice(1, 12)}), word_y), fakets::detach(kVR),
             fakets::attach(kVR, 0, {fakets::device("cutthru")}),
             iv(5, play_one(0, {set_voice(2, 3)}), normal), fakets::detach(kVR), count_step(0, 0)},
            [&](int16_t s) {
              add_one(s);
              char word = 0;
              EXPECT_EQ(VAplayVR(s, 0, 12, 1, &word), 21);
              EXPECT_EQ(word, 'Y');
              int32_t count = 0;
              EXPECT_EQ(VAplayVER(s, 0, &count, 3, 2, nullptr), 0);
              EXPECT_EQ(VAdetach(s, VA_RES_VR), -1);  // detached again
              EXPECT_EQ(va_srverrF(), 14);
            });
  }
  {  // attached by VAattach: the attach request is sent, reported as done, no detach
    on_line({fakets::attach(kVR, 0), fakets::attach(kVR, 0, {fakets::device("vstop")}, "", true),
             iv(5, play_one(0, {set_voice(1, 4)}), normal), count_step(0, 1), fakets::detach(kVR)},
            [&](int16_t s) {
              add_one(s);
              ASSERT_EQ(VAattach(s, VA_RES_VR, nullptr), 0);
              char word = 0;
              EXPECT_EQ(VAplayVR(s, 0, 4, 1, &word), 1);
              EXPECT_EQ(VAdetach(s, VA_RES_VR), 0);  // still attached
            });
  }
}

TEST(Play, RecognitionControlFailures) {
  struct Row {
    const char* name;
    int16_t cont;
    std::vector<Step> steps;
    int16_t result, srverr, apierr;
  };
  const fakets::Answer normal = fakets::reply({ret(0), play_rep(2)});
  const std::vector<Row> rows = {
      {"cont 3: nothing sent", 3, {}, -1, 12, 200},
      {"cont -1: nothing sent", -1, {}, -1, 12, 200},
      {"attach refused: no play",
       1,
       {fakets::attach_refused(kVR, 11, 0, {fakets::device("vstop")})},
       -1,
       14,
       0},
      {"host refuses the attach with 32",
       2,
       {fakets::step(1, 1, {el(100, B().u16(kVR).u16(1).u16(1).u16(1)), fakets::device("cutthru")},
                     fakets::refuse(32))},
       -1,
       35,
       204},
      {"failed detach: no tone count",
       1,
       {fakets::attach(kVR, 0, {fakets::device("vstop")}),
        iv(5, play_one(0, {set_voice(1, 0)}), normal), fakets::detach(kVR, 3)},
       0,
       0,
       0},
      {"word without IVD_VCEDATA: still detached",
       1,
       {fakets::attach(kVR, 0, {fakets::device("vstop")}),
        iv(5, play_one(0, {set_voice(1, 0)}), fakets::reply({ret(0), play_rep(14)})),
        fakets::detach(kVR)},
       -1,
       49,
       201},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line(row.steps, [&](int16_t s) {
      add_one(s);
      char word = 0;
      EXPECT_EQ(VAplayVR(s, 0, 0, row.cont, &word), row.result);
      EXPECT_EQ(va_srverrF(), row.srverr);
      EXPECT_EQ(va_apierrF(), row.apierr);
    });
  }
}

// ---- Record, delete, check -------------------------------------------------------------

Element record_cmd(int32_t tenths, bool beep) {
  return el(180, B().i16(-1).i16(0).i32(tenths).i16(beep ? -1 : 0));
}
Element record_rep(uint16_t reason, int32_t tenths, int32_t length) {
  return el(182, B().u16(reason).i32(tenths).i32(length));
}

TEST(Record, FormatCodeFromTheAttributes) {
  struct Row {
    const char* name;
    VA_VOICEATTR attr;
    int format;  // 0: refused before sending
  };
  const std::vector<Row> rows = {
      {"ADPCM 6000 x 4", {3, 6000, 4}, 11},
      {"ADPCM 8000 x 4", {3, 8000, 4}, 12},
      {"A-law 6000 x 8", {1, 6000, 8}, 13},
      {"A-law 8000 x 8", {1, 8000, 8}, 14},
      {"mu-law 6000 x 8", {2, 6000, 8}, 15},
      {"mu-law 8000 x 8", {2, 8000, 8}, 16},
      {"99 6000 x 8", {99, 6000, 8}, 17},
      {"99 8000 x 8", {99, 8000, 8}, 18},
      {"product only: 4000 x 12", {1, 4000, 12}, 13},
      {"ADPCM at 64000", {3, 8000, 8}, 0},
      {"A-law at 24000", {1, 6000, 4}, 0},
      {"99 at 32000", {99, 8000, 4}, 0},
      {"rate 7000", {1, 7000, 8}, 0},
      {"encoding 4", {4, 8000, 8}, 0},
      {"encoding 0", {0, 8000, 8}, 0},
      {"product beyond 32 bits", {1, 33554807, 128}, 0},  // 2^32 + 48000
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Step> steps;
    if (row.format != 0)
      steps.push_back(iv(6,
                         {record_cmd(300, true), tones(0),
                          segment("NODE1", "VOICE.DB", "K1", 3, static_cast<uint16_t>(row.format))},
                         fakets::reply({ret(0), record_rep(5, 300, 2400)})));
    on_line(steps, [&](int16_t s) {
      add_one(s);
      int16_t time = -1;
      int32_t length = -1;
      EXPECT_EQ(VArecVE(s, 30, 1, 0, &row.attr, &time, &length), row.format != 0 ? 3 : -1);
      if (row.format == 0) {
        EXPECT_EQ(va_srverrF(), 12);
        EXPECT_EQ(va_apierrF(), VA_APIERR_ARG);
        EXPECT_EQ(time, 0);
        EXPECT_EQ(length, 0);
      } else {
        EXPECT_EQ(time, 30);
        EXPECT_EQ(length, 2400);
      }
    });
  }
}

TEST(Record, ReplyMapping) {
  using Row = phline::Mapping;  // code -1: no IVD_RECORDREP
  const std::vector<Row> rows = {
      {0, 3, 1, 0, 0, 0},     {0, 4, 2, 0, 0, 0},       {0, 5, 3, 0, 0, 0},
      {0, 6, 23, 0, 0, 0},    {0, 8, -1, 18, 0, 0},     {0, 9, -1, 18, 0, 0},
      {0, 12, 19, 0, 0, 0},   {0, 15, -1, 20, 0, 0},    {0, 2, -1, 49, 205, 2},
      {0, 7, -1, 49, 205, 7}, {0, 14, -1, 49, 205, 14}, {0, -1, -1, 49, 201, 7},
      {-100, -1, 2, 0, 0, 0}, {38, -1, -1, 6, 0, 0},    {41, -1, -1, 4, 0, 0},
      {42, -1, -1, 4, 0, 0},  {-6, -1, -1, 44, 0, 0},   {-5, -1, -1, 49, 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(phline::label(row));
    std::vector<Element> reply{ret(row.funrc)};
    if (row.code >= 0) reply.push_back(record_rep(static_cast<uint16_t>(row.code), 14, 1120));
    on_line({iv(6, {record_cmd(100, false), tones(1), segment("NODE1", "VOICE.DB", "K1", 3)},
                fakets::reply(reply))},
            [&](int16_t s) {
              add_one(s);
              int16_t time = -1;
              int32_t length = -1;
              expect_outcome(VArecV(s, 10, 0, 1, &time, &length), row);
              EXPECT_EQ(time, row.code >= 0 ? 1 : 0);  // 14 tenths: 1 second
              EXPECT_EQ(length, row.code >= 0 ? 1120 : 0);
            });
  }
}

TEST(Record, TimeRoundingAndNullOutputs) {
  const auto rec = [](int32_t tenths) {
    return iv(6, {record_cmd(50, false), tones(1), segment("NODE1", "VOICE.DB", "K1", 3)},
              fakets::reply({ret(0), record_rep(5, tenths, 8)}));
  };
  on_line({rec(14), rec(15), rec(0), rec(5)}, [&](int16_t s) {
    add_one(s);
    int16_t time = 0;
    EXPECT_EQ(VArecV(s, 5, 0, 1, &time, nullptr), 3);
    EXPECT_EQ(time, 1);
    EXPECT_EQ(VArecV(s, 5, 0, 1, &time, nullptr), 3);
    EXPECT_EQ(time, 2);
    EXPECT_EQ(VArecV(s, 5, 0, 1, &time, nullptr), 3);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(VArecVE(s, 5, 0, 1, nullptr, nullptr, nullptr), 3);
  });
}

TEST(Delete, ReplyMapping) {
  struct Row {
    int16_t funrc;
    int16_t result, srverr, apierr;
  };
  for (const Row& row :
       {Row{0, 0, 0, 0}, Row{-6, -1, 44, 0}, Row{50, -1, 49, 200}, Row{-100, -1, 49, 200}}) {
    SCOPED_TRACE(row.funrc);
    on_line({iv(7,
                {el(200, B().i16(-1)), segment("NODE1", "VOICE.DB", "K1", 0),
                 segment("NODE1", "VOICE.DB", "K2", 0)},
                fakets::reply({ret(row.funrc)}))},
            [&](int16_t s) {
              add_one(s);
              ASSERT_EQ(VAaddFL(s, "NODE1", "VOICE.DB", "K2"), 0);
              EXPECT_EQ(VAdelV(s), row.result);
              EXPECT_EQ(va_srverrF(), row.srverr);
              EXPECT_EQ(va_apierrF(), row.apierr);
            });
  }
}

TEST(Check, ReplyMapping) {
  struct Row {
    const char* name;
    std::vector<Element> reply;
    int16_t result, srverr, apierr, apirc;
  };
  const auto missing = [](uint16_t reason) {
    return el(163, B().text(std::string(44, ' ')).u16(0).u16(reason));
  };
  const auto check = [](int16_t v) { return el(241, B().i16(v)); };
  const std::vector<Row> rows = {
      {"all there", {ret(0), check(0)}, 0, 0, 0, 0},
      {"result 50, all there", {ret(50), check(0)}, 0, 0, 0, 0},
      {"missing, reason 1", {ret(0), check(1), missing(1)}, -1, 16, 0, 0},
      {"missing, reason 2", {ret(50), check(-1), missing(2)}, -1, 17, 0, 0},
      {"missing, reason 3", {ret(0), check(1), missing(3)}, -1, 4, 0, 0},
      {"missing, reason 4", {ret(0), check(1), missing(4)}, -1, 1, 0, 0},
      {"no IVD_CHECKREP", {ret(0)}, -1, 49, 201, 7},
      {"no IVD_MISSSEG", {ret(0), check(1)}, -1, 49, 201, 7},
      {"short IVD_MISSSEG", {ret(0), check(1), el(163, B().zeros(46))}, -1, 49, 201, 8},
      {"-6", {ret(-6)}, -1, 44, 0, 0},
      {"other", {ret(51)}, -1, 49, 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line({iv(9, {el(240, B().i16(-1)), segment("NODE1", "VOICE.DB", "K1", 0)},
                fakets::reply(row.reply))},
            [&](int16_t s) {
              add_one(s);
              expect_outcome(VAgetF(s), row);
            });
  }
}

}  // namespace

}  // namespace phapi_segments_test
