// Speech recognition requests through libphapi.so and a scripted Telephony
// Server: the implicit attach and detach as ordered request lists, the
// request elements, every reply mapping, and replies larger than the
// caller's buffers (cut or refused, never copied past them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakets.h"
#include "fakevr.h"
#include "phapi.h"
#include "phline.h"

namespace phapi_recog_test {

namespace {

using namespace phline::names;

using fakevr::cont_cmd;
using fakevr::cont_rep;
using fakevr::info_rep;
using fakevr::kVR;
using fakevr::raw_rep;
using fakevr::reco_cmd;
using fakevr::str;
using fakevr::words_rep;

Step attach(const char* requirement, bool already = false) {
  return fakets::attach(kVR, 0, {fakets::device(requirement)}, "", already);
}
Step vr(int function, std::vector<Element> elements, fakets::Answer answer) {
  return fakets::step(kVR, function, std::move(elements), std::move(answer));
}
fakets::Answer answer(int16_t funrc, std::vector<Element> more = {}) {
  std::vector<Element> all{ret(funrc)};
  all.insert(all.end(), more.begin(), more.end());
  return fakets::reply(all);
}
// The request between the attach ("disc") and the detach.
std::vector<Step> around(Step request, const char* requirement = "disc") {
  return {attach(requirement), std::move(request), fakets::detach(kVR)};
}

// ---- Words ---------------------------------------------------------------------------

TEST(RecogniseWords, TerminatorOfEachForm) {
  const auto done = answer(0, {words_rep(3, "")});
  std::vector<Step> steps = around(vr(1, {reco_cmd(4, 1, 2, 3, 10, "#")}, done));
  for (const Step& s : around(vr(1, {reco_cmd(4, 1, 2, 0, 10, "")}, done))) steps.push_back(s);
  for (const Step& s : around(vr(1, {reco_cmd(9, 1, -1, 0, 3, "*#")}, done))) steps.push_back(s);
  on_line(steps, [&](int16_t s) {
    char words[10];
    EXPECT_EQ(VArecg(s, 4, '#', 10, 2, 'Y', words), 3);
    EXPECT_EQ(VArecg(s, 4, '\0', 10, 2, '\0', words), 3);
    EXPECT_EQ(VArecgE(s, 9, "*#", 3, -1, 0, words), 3);
  });
}

TEST(RecogniseWords, ReplyMapping) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    std::string words;
    int16_t result, srverr, apierr, apirc;
  };
  const std::vector<Row> rows = {
      {"1 maximum", answer(0, {words_rep(1, "ABC")}), "ABC", 5, 0, 0, 0},
      {"2 terminator", answer(0, {words_rep(2, "A#")}), "A#", 4, 0, 0, 0},
      {"3 time-out", answer(0, {words_rep(3, "")}), "", 3, 0, 0, 0},
      {"5 hang-up", answer(0, {words_rep(5, "A")}), "A", 2, 0, 0, 0},
      {"4 unknown, words kept", answer(0, {words_rep(4, "AB")}), "AB", -1, 49, 205, 4},
      {"no VRD_RECOREP", answer(0), "", -1, 49, 201, 7},
      {"words beyond the element", answer(0, {el(101, B().u16(1).u16(2).u16(0).u8('A').zeros(23))}),
       "", -1, 49, 201, 8},
      {"-100", answer(-100), "", 2, 0, 0, 0},
      {"-6", answer(-6), "", -1, 44, 0, 0},
      {"-5", answer(-5), "", -1, 12, 0, 0},
      {"-1", answer(-1), "", -1, 14, 0, 0},
      {"9", answer(9), "", -1, 49, 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line(around(vr(1, {reco_cmd(5, 1, 7, 0, 20, "#")}, row.answer)), [&](int16_t s) {
      char words[6] = "junk";
      EXPECT_EQ(VArecgE(s, 5, "#", 20, 7, 0, words), row.result);
      EXPECT_EQ(std::string(words), row.words);
      expect_words(row.srverr, row.apierr, row.apirc);
    });
  }
}

TEST(RecogniseWords, MoreWordsThanTheMaximumAreCut) {
  on_line(around(vr(1, {reco_cmd(2, 1, 0, 0, 5, "")}, answer(0, {words_rep(1, "ABCDEFGH")}))),
          [&](int16_t s) {
            char words[3 + 8];
            std::memset(words, 'X', sizeof words);
            EXPECT_EQ(VArecgE(s, 2, nullptr, 5, 0, 0, words), 5);
            EXPECT_STREQ(words, "AB");
            EXPECT_EQ(std::string(words + 3, 8), std::string(8, 'X'));
          });
}

TEST(RecogniseWords, RefusedArgumentsNeitherAttachNorSend) {
  Line l({});
  ASSERT_EQ(l.rc, 0);
  char words[4] = "old";
  EXPECT_EQ(VArecgE(l.s, 3, "#", 0, 1, 0, words), -1);
  expect_words(12, 0);
  EXPECT_STREQ(words, "");
  EXPECT_EQ(VArecg(l.s, 3, '#', 5, 1, 0, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(VArecg(0, 3, '#', 5, 1, 0, words), -2);
  l.close();
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose);
}

TEST(RecogniseWords, AttachedByTheApplicationOrRefused) {
  on_line({attach("disc"), attach("disc", true),
           vr(1, {reco_cmd(1, 1, 0, 0, 1, "")}, answer(0, {words_rep(3, "")})), fakets::detach(kVR),
           fakets::attach_refused(kVR, 11, 0, {fakets::device("disc")})},
          [&](int16_t s) {
            ASSERT_EQ(VAattach(s, VA_RES_VR, "disc"), 0);
            char words[2];
            EXPECT_EQ(VArecgE(s, 1, "", 1, 0, 0, words), 3);  // no detach
            ASSERT_EQ(VAdetach(s, VA_RES_VR), 0);
            EXPECT_EQ(VArecgE(s, 1, "", 1, 0, 0, words), -1);  // nothing sent, no detach
            EXPECT_EQ(va_srverrF(), 14);
          });
}

// ---- Raw -------------------------------------------------------------------------------

TEST(RecogniseRaw, InformationOnly) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    int16_t result, srverr, apierr, apirc;
    bool info;
  };
  const std::vector<Row> rows = {
      {"info", answer(0, {info_rep(10, 20, 30)}), 0, 0, 0, 0, true},
      {"no info", answer(0), -1, 49, 201, 7, false},
      {"-6", answer(-6), -1, 44, 0, 0, false},
      {"5", answer(5), -1, 49, 200, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line(around(vr(2, {}, row.answer)), [&](int16_t s) {
      VA_RECORAW rec;
      std::memset(&rec, 0x55, sizeof rec);
      expect_outcome(VArecgR(s, 3, -1, 1, &rec), row);
      EXPECT_EQ(rec.info[0], row.info ? 30 : 0);
      EXPECT_EQ(rec.info[1], row.info ? 20 : 0);
      EXPECT_EQ(rec.info[2], row.info ? 10 : 0);
    });
  }
}

TEST(RecogniseRaw, ReplyMapping) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    int16_t result, srverr, apierr, apirc;
    int16_t reject;
    std::string words;
  };
  const std::vector<std::pair<char, int16_t>> five = {
      {'A', 90}, {'B', 80}, {'C', 70}, {'D', 60}, {'E', 50}};
  const Element info = info_rep(1, 2, 3);
  const std::vector<Row> rows = {
      {"status 0, five candidates", answer(0, {raw_rep(1, 0, five), info}), 0, 0, 0, 0, 0, "ABC"},
      {"status 2, one", answer(0, {raw_rep(1, 2, {{'Z', 7}}), info}), 0, 0, 0, 0, 0, "Z"},
      {"no information", answer(0, {raw_rep(1, 0, {})}), -1, 49, 201, 7, 0, ""},
      {"candidates beyond the element",
       answer(0, {el(101, B().u16(1).u16(0).u16(0).u16(0).u16(2).u8('A').u8(0).i16(1)), info}), -1,
       49, 201, 8, 0, ""},
      {"status 3", answer(0, {raw_rep(1, 3, {})}), 17, 0, 0, 0, 5, ""},
      {"status 4", answer(0, {raw_rep(1, 4, {})}), 17, 0, 0, 0, 5, ""},
      {"status 5", answer(0, {raw_rep(1, 5, {})}), 17, 0, 0, 0, 7, ""},
      {"status 7", answer(0, {raw_rep(1, 7, {})}), 17, 0, 0, 0, 8, ""},
      {"status 9", answer(0, {raw_rep(1, 9, {})}), 17, 0, 0, 0, 1, ""},
      {"reason 3", answer(0, {raw_rep(3, 0, {})}), 3, 0, 0, 0, 0, ""},
      {"reason 5", answer(0, {raw_rep(5, 0, {})}), 2, 0, 0, 0, 0, ""},
      {"reason -6", answer(0, {raw_rep(0xFFFA, 0, {})}), -1, 44, 0, 0, 0, ""},
      {"reason 4", answer(0, {raw_rep(4, 0, {})}), -1, 49, 205, 4, 0, ""},
      {"-100", answer(-100), 2, 0, 0, 0, 0, ""},
      {"-5", answer(-5), -1, 12, 0, 0, 0, ""},
      {"-1", answer(-1), -1, 14, 0, 0, 0, ""},
      {"-6 is not named here", answer(-6), -1, 49, 200, 0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line(around(vr(1, {reco_cmd(1, 17, 4, 3, 6, nullptr)}, row.answer)), [&](int16_t s) {
      VA_RECORAW rec;
      std::memset(&rec, 0x55, sizeof rec);
      expect_outcome(VArecgR(s, 6, 4, 'y', &rec), row);
      EXPECT_EQ(rec.reject, row.reject);
      EXPECT_EQ(std::string(rec.words, strnlen(rec.words, 3)), row.words);
      if (row.words == "ABC") {
        EXPECT_EQ((std::vector<int>{rec.scores[0], rec.scores[1], rec.scores[2]}),
                  (std::vector<int>{90, 80, 70}));
        EXPECT_EQ((std::vector<int>{rec.info[0], rec.info[1], rec.info[2]}),
                  (std::vector<int>{3, 2, 1}));
      }
      EXPECT_EQ(rec.spare, 0);  // cleared, never written
      EXPECT_EQ(rec.spare2, 0);
    });
  }
}

TEST(RecogniseRaw, TimeZeroAcceptedNegativeRefused) {
  on_line(around(vr(1, {reco_cmd(1, 17, 0, 0, 0, nullptr)}, answer(0, {raw_rep(3, 0, {})}))),
          [&](int16_t s) {
            VA_RECORAW rec;
            EXPECT_EQ(VArecgR(s, 0, 0, 0, &rec), 3);  // kind 92, value 0
            EXPECT_EQ(VArecgR(s, -1, 0, 0, &rec), -1);
            EXPECT_EQ(va_srverrF(), 12);
            EXPECT_EQ(VArecgR(s, 1, 0, 0, nullptr), -1);
            EXPECT_EQ(va_srverrF(), 12);
          });
}

// ---- Scores ------------------------------------------------------------------------------

Element scores_el(std::size_t n) {
  B b;
  for (std::size_t i = 0; i < n; ++i) b.i16(static_cast<int16_t>(100 + i));
  return el(106, b);
}

TEST(RecogniseScores, ScoresAndTemplatesBoundedByTheCallersMaxima) {
  struct Row {
    const char* name;
    int16_t max_scores;
    std::vector<Element> reply;
    int16_t result, srverr, apierr, status, count;
  };
  const Element templates = el(105, B().text("TEMPLATES"));
  const std::vector<Row> rows = {
      {"five of five", 5, {scores_el(5), templates}, 0, 0, 0, 0, 5},
      {"five of four", 4, {scores_el(5), templates}, -1, 22, 0, 1, 0},
      {"odd byte", 2, {el(106, B().i16(100).i16(101).u8(9)), templates}, 0, 0, 0, 0, 2},
      {"no scores allowed", -1, {scores_el(1), templates}, -1, 22, 0, 1, 0},
      {"templates too large",
       5,
       {scores_el(1), el(105, B().zeros(VA_TEMPLATE_SIZE + 1))},
       -1,
       22,
       0,
       1,
       0},
      {"templates missing", 5, {scores_el(2)}, -1, 49, 201, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Element> reply{ret(0)};
    reply.insert(reply.end(), row.reply.begin(), row.reply.end());
    on_line(
        around(vr(1, {reco_cmd(1, 2, 6, 0, 8, nullptr)}, fakets::reply(reply))), [&](int16_t s) {
          const std::size_t room =
              row.max_scores > 0 ? static_cast<std::size_t>(row.max_scores) : 0;
          std::vector<int16_t> scores(room + 4, -7);
          std::vector<unsigned char> tbuf(VA_TEMPLATE_SIZE + 4, 0xEE);
          VA_RECOSCORES rec{9, 9, tbuf.data(), scores.data()};
          EXPECT_EQ(VArecgS(s, 8, 6, 0, row.max_scores, &rec), row.result);
          expect_words(row.srverr, row.apierr, row.apierr == 201 ? 7 : 0);
          EXPECT_EQ(rec.status, row.status);
          EXPECT_EQ(rec.count, row.count);
          for (std::size_t i = 0; i < scores.size(); ++i)
            EXPECT_EQ(scores[i], i < static_cast<std::size_t>(row.count) ? 100 + int(i) : -7) << i;
          if (row.result == 0) {
            EXPECT_EQ(std::string(tbuf.begin(), tbuf.begin() + 9), "TEMPLATES");
          }
          EXPECT_EQ(tbuf[row.result == 0 ? 9 : 0], 0xEE);
          EXPECT_EQ(tbuf[VA_TEMPLATE_SIZE], 0xEE);
        });
  }
}

TEST(RecogniseScores, WithoutScores) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    int16_t result, srverr, apierr, status;
  };
  const auto rep = [](uint16_t reason, uint16_t status) {
    return answer(0, {el(101, B().u16(reason).u16(0).u16(status))});
  };
  const std::vector<Row> rows = {
      {"status 3", rep(1, 3), 0, 0, 0, 2}, {"status 4", rep(1, 4), 0, 0, 0, 2},
      {"status 5", rep(1, 5), 0, 0, 0, 3}, {"status 7", rep(1, 7), 0, 0, 0, 4},
      {"status 0", rep(1, 0), 0, 0, 0, 5}, {"reason 3", rep(3, 0), 3, 0, 0, 1},
      {"reason 5", rep(5, 0), 2, 0, 0, 1}, {"reason 9", rep(9, 0), -1, 49, 205, 1},
      {"-6", answer(-6), -1, 44, 0, 1},    {"-100", answer(-100), 2, 0, 0, 1},
      {"33", answer(33), -1, 49, 200, 1},  {"nothing", answer(0), -1, 49, 201, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line(around(vr(1, {reco_cmd(1, 2, 6, 3, 8, nullptr)}, row.answer)), [&](int16_t s) {
      int16_t scores[2];
      VA_RECOSCORES rec{9, 9, nullptr, scores};
      EXPECT_EQ(VArecgS(s, 8, 6, 1, 2, &rec), row.result);
      expect_words(row.srverr, row.apierr, row.apierr == 201 ? 7 : row.apierr == 205 ? 9 : 0);
      EXPECT_EQ(rec.status, row.status);
      EXPECT_EQ(rec.count, 0);
    });
  }
  Line l({});
  ASSERT_EQ(l.rc, 0);
  VA_RECOSCORES rec{9, 9, nullptr, nullptr};
  EXPECT_EQ(VArecgS(l.s, 0, 6, 1, 2, &rec), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(rec.status, 1);
  EXPECT_EQ(VArecgS(l.s, 1, 6, 1, 2, nullptr), -1);
  l.close();
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose);
}

// ---- Continuous --------------------------------------------------------------------------

TEST(RecogniseContinuous, ReplyMapping) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    int16_t result, srverr, apierr, apirc, count;
  };
  const std::vector<Row> rows = {
      {"3", answer(0, {cont_rep(3, 0)}), 3, 0, 0, 0, 0},
      {"5", answer(0, {cont_rep(5, 0)}), 2, 0, 0, 0, 0},
      {"6", answer(0, {cont_rep(6, 0)}), 23, 0, 0, 0, 0},
      {"52", answer(0, {cont_rep(52, 2), str(1, "x")}), 0, 0, 0, 0, 0},
      {"51, 3 announced, 2 there",
       answer(0, {cont_rep(51, 3), str(11, "1234"), el(150, B().u16(0)), str(12, "5678")}), 0, 0, 0,
       0, 2},
      {"99", answer(0, {cont_rep(99, 0)}), -1, 49, 205, 99, 0},
      {"no VRD_CONTREP", answer(0), -1, 49, 201, 7, 0},
      {"text beyond its element",
       answer(0, {cont_rep(51, 1), el(143, B().i16(1).u16(30).text("abc"))}), -1, 49, 201, 8, 0},
      {"-6", answer(-6), -1, 44, 0, 0, 0},
      {"-1", answer(-1), -1, 14, 0, 0, 0},
      {"7", answer(7), -1, 49, 200, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line(around(vr(3, {cont_cmd(2, 8, 5, 1, 40, 4)}, row.answer), "cont"), [&](int16_t s) {
      VA_RECOSTRING out[4];
      std::memset(out, 'X', sizeof out);
      int16_t count = -1;
      expect_outcome(VArecgC(s, 40, 2, 8, 5, 'y', 4, &count, out), row);
      EXPECT_EQ(count, row.count);
      if (row.count == 2) {
        EXPECT_EQ(out[0].value, 11);
        EXPECT_STREQ(out[0].text, "1234");
        EXPECT_EQ(out[1].value, 12);
        EXPECT_STREQ(out[1].text, "5678");
        EXPECT_EQ(out[2].value, 0x5858);  // untouched
      }
    });
  }
}

TEST(RecogniseContinuous, StringsBoundedByTheOptionsAndTextsCut) {
  const std::string long_text(40, 'L');
  Line l(around(
      vr(3, {cont_cmd(1, 25, 0, 0, 1, 2)},
         answer(0, {cont_rep(51, 4), str(1, long_text), str(2, "b"), str(3, "c"), str(4, "d")})),
      "cont"));
  ASSERT_EQ(l.rc, 0);
  VA_RECOSTRING out[3];
  std::memset(out, 'X', sizeof out);
  int16_t count = 0;
  EXPECT_EQ(VArecgC(l.s, 1, 1, 25, 0, 0, 2, &count, out), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(out[0].text), long_text.substr(0, VA_STRING_TEXT));
  EXPECT_STREQ(out[1].text, "b");
  EXPECT_EQ(out[2].value, 0x5858);  // the third entry is not the caller's
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(RecogniseContinuous, RefusedArgumentsNeitherAttachNorSend) {
  struct Row {
    const char* name;
    int16_t time, min, max;
    bool array;
    int16_t apierr;
  };
  Line l({});
  ASSERT_EQ(l.rc, 0);
  for (const Row& row :
       {Row{"time 0", 0, 1, 5, true, 0}, Row{"no array", 5, 1, 5, false, 0},
        Row{"1 to 26", 5, 1, 26, true, 200}, Row{"min 0", 5, 0, 5, true, 200},
        Row{"max below min", 5, 6, 5, true, 200}, Row{"both below 1", 5, -2, -1, true, 200}}) {
    SCOPED_TRACE(row.name);
    VA_RECOSTRING out[1];
    int16_t count = 9;
    EXPECT_EQ(VArecgC(l.s, row.time, row.min, row.max, 0, 0, 1, &count, row.array ? out : nullptr),
              -1);
    expect_words(12, row.apierr);
    EXPECT_EQ(count, 0);
  }
  l.close();
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose);
}

// ---- Vocabulary information ----------------------------------------------------------------

TEST(VocabularyInfo, OnlyWithRecognitionAttached) {
  B rec;
  rec.i32(4).i32(2).text("engine").zeros(34).text("digits").zeros(14).i32(2).i32(0).i32(0x11).i32(
      0x22);
  rec.zeros(17 * 4);
  const Element cmd = el(161, B().i32(1));
  on_line({attach("x"), vr(4, {cmd}, answer(0, {el(162, rec)})), vr(4, {cmd}, answer(-6)),
           vr(4, {cmd}, answer(-5)), vr(4, {cmd}, answer(3)),
           vr(4, {cmd}, answer(0, {el(162, B().zeros(151))}))},
          [&](int16_t s) {
            VA_VOCINFO info;
            EXPECT_EQ(VArecgInf(s, 1, &info), -1);  // never attached: nothing sent
            expect_words(14, 0);
            ASSERT_EQ(VAattach(s, VA_RES_VR, "x"), 0);
            EXPECT_EQ(VArecgInf(s, 2, &info), -1);
            EXPECT_EQ(va_srverrF(), 12);
            EXPECT_EQ(VArecgInf(s, 1, nullptr), -1);
            EXPECT_EQ(va_srverrF(), 12);
            EXPECT_EQ(VArecgInf(s, 1, &info), 0);
            EXPECT_EQ(info.tech_id, 4);
            EXPECT_EQ(info.version, 2);
            EXPECT_STREQ(info.name, "engine");
            EXPECT_STREQ(info.vocab, "digits");
            EXPECT_EQ(info.num_subvocab, 2);
            EXPECT_EQ(info.subvocab[1], 0x22);
            EXPECT_EQ(VArecgInf(s, 1, &info), -1);
            expect_words(44, 0);
            EXPECT_EQ(VArecgInf(s, 1, &info), -1);
            expect_words(12, 0);
            EXPECT_EQ(VArecgInf(s, 1, &info), -1);
            expect_words(49, 200);
            EXPECT_EQ(VArecgInf(s, 1, &info), -1);
            expect_words(49, 201, 8);
            EXPECT_EQ(VArecgInf(0, 1, &info), -2);
          });
}

}  // namespace

}  // namespace phapi_recog_test
