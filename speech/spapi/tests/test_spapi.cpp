// The speech client API without a node: the mappings of answers to API
// results, the trace's forms and the refusals made before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kqslot.h"
#include "kqtrace.h"
#include "replies.h"
#include "session.h"
#include "spapi.h"

namespace {

TEST(SpeechApiMapping, ServerCodes) {
  struct Case {
    std::int16_t rc, api;
  };
  const Case cases[] = {{2, 199}, {3, 198}, {4, 6},     {5, 13},    {6, 14},    {7, 199},
                        {1, 199}, {8, 199}, {199, 199}, {200, 200}, {310, 310}, {888, 888}};
  for (const Case& c : cases) EXPECT_EQ(spapi::map_server_code(7, c.rc), c.api) << c.rc;
}

TEST(SpeechApiMapping, ResultCodes) {
  struct Case {
    std::int32_t result, api;
  };
  const Case cases[] = {{0, 0},    {6, 0},    {1, 8},    {15, 8},  {18, 8}, {2, 6},
                        {17, 6},   {3, 21},   {4, 2},    {5, 19},  {7, 11}, {8, 9},
                        {9, 12},   {10, 10},  {11, 14},  {12, 4},  {13, 5}, {16, 13},
                        {19, 199}, {98, 199}, {99, 199}, {-1, 199}};
  for (const Case& c : cases) EXPECT_EQ(spapi::map_result(7, 116, c.result), c.api) << c.result;
  // 14: a missing default for the connects and profile loads, else 20.
  for (std::int16_t code : {112, 114, 212, 214}) EXPECT_EQ(spapi::map_result(7, code, 14), 5);
  for (std::int16_t code : {116, 118, 119, 130, 216}) EXPECT_EQ(spapi::map_result(7, code, 14), 20);
}

TEST(SpeechApiTrace, Forms) {
  EXPECT_EQ(spapi::trace_value(12), "  12 (0000000C)");
  EXPECT_EQ(spapi::trace_value(-5), "  -5 (FFFFFFFB)");
  EXPECT_EQ(spapi::trace_value(999), " 999 (000003E7)");
  EXPECT_EQ(spapi::trace_value(1000), "000003E8");
  EXPECT_EQ(spapi::trace_value(-1000), "FFFFFC18");
  EXPECT_EQ(spapi::trace_file_name(123456), "KQAP3456.OUT");
  EXPECT_EQ(spapi::trace_file_name(42), "KQAP0042.OUT");
  EXPECT_EQ(spapi::trace_session(-1), "----");
  EXPECT_EQ(spapi::trace_session(5), "0005");
  EXPECT_EQ(spapi::trace_session(2048), "2048");
  EXPECT_EQ(spapi::trace_session(spapi::kNoSession), "9999");
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"yes", true}, {"Y", true},      {"YES", true},  {"NO", false},
                        {"", false},   {nullptr, false}, {" yes", false}};
  for (const Case& c : cases)
    EXPECT_EQ(spapi::trace_wanted(c.value), c.on) << (c.value != nullptr ? c.value : "(unset)");
}

TEST(SpeechApiSessions, HandlesNotOpenAnswer7) {
  for (std::int16_t h : {-1, 0, 5, 2048, 2049, 32767}) {
    EXPECT_EQ(KQclose(h), 7) << h;
    EXPECT_EQ(KQlinkCT(h), 7) << h;
    EXPECT_EQ(KQunlinkCT(h), 7) << h;
    EXPECT_EQ(KQtrace(h, 0, 1, 0, "1"), 7) << h;
  }
}

// Names out of range are refused before any session is opened (no node
// runs here: a try to open would answer a transport code).
TEST(SpeechApiSessions, NamesRefused) {
  struct Case {
    const char *client, *applic, *node;
  };
  const std::string c17(17, 'C'), n9(9, 'N');
  const Case cases[] = {{"", "APP", "VSNODE"},       {c17.c_str(), "APP", "VSNODE"},
                        {nullptr, "APP", "VSNODE"},  {"CL", c17.c_str(), "VSNODE"},
                        {c17.c_str(), "", "VSNODE"}, {"CL", "APP", ""},
                        {"CL", "APP", n9.c_str()},   {"CL", "APP", nullptr}};
  for (const Case& c : cases) {
    std::int16_t h = -5;
    EXPECT_EQ(
        KQopen(&h, nullptr, 0, nullptr, c.applic, -1, c.client, c.node, 255, 10, 1, 64, nullptr, 0),
        6);
    EXPECT_EQ(h, -5);
  }
}

// ---- Understanding texts ---------------------------------------------------

TEST(SpeechApiUnderstanding, GetValue) {
  const std::string two = "04CITY0005Paris02ZZ0001x";
  struct Case {
    std::string text;
    const char* name;
    std::int32_t size;
    std::int16_t rc;
    const char* value;
  };
  const Case cases[] = {
      {two, "city", 16, 0, "Paris"},
      {two, "CiTy", 16, 0, "Paris"},
      {two, "town", 16, 4, ""},
      {two, "city", 3, 18, "Pa"},
      {two, "city", 6, 0, "Paris"},
      {two, "city", 5, 18, "Pari"},
      {two, "zz", 16, 0, "x"},
      {"04CITY0005Pari", "city", 16, 6, ""},    // an item one byte short
      {"04CITY0005Paris9", "town", 16, 6, ""},  // a length cut off
      {"04CITY0005Paris!rest", "town", 16, 4, ""},
      {"0XCITY0005Paris", "city", 16, 6, ""},
      {"04CITY000xParis", "city", 16, 6, ""},
      {"04CITY0000", "city", 16, 0, ""},
      {"", "city", 16, 4, ""},
      {"abc", "city", 16, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.name + " / " + std::to_string(c.size));
    std::vector<char> buf(static_cast<std::size_t>(c.size) + 1, 'Q');
    EXPECT_EQ(KQ_NLUgetvalue(c.text.c_str(), c.name, buf.data(), c.size), c.rc);
    EXPECT_STREQ(buf.data(), c.value);
    EXPECT_EQ(buf.back(), 'Q');
  }
  char buf[4];
  EXPECT_EQ(KQ_NLUgetvalue(nullptr, "city", buf, 4), 6);
  EXPECT_EQ(KQ_NLUgetvalue("04CITY0001P", "city", buf, 0), 18);
}

TEST(SpeechApiUnderstanding, SetValue) {
  const std::string ten(10, 'v');
  struct Case {
    const char *text, *name, *value;
    std::int32_t size;
    std::int16_t rc;
    std::string after;
  };
  const Case cases[] = {
      {"", "A", "xyz", 9, 0, "A:3:xyz:"},
      {"", "A", "xyz", 8, 18, ""},
      {"B:1:q:", "A", "", 12, 0, "B:1:q:A:0::"},
      {"B:1:q:", "A", "", 11, 18, "B:1:q:"},
      {"", "N", ten.c_str(), 17, 0, "N:10:" + ten + ":"},
      {"", "N", ten.c_str(), 16, 18, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " + " + c.name + " / " + std::to_string(c.size));
    std::vector<char> buf(static_cast<std::size_t>(c.size) + 1, 'Q');
    std::memcpy(buf.data(), c.text, std::strlen(c.text) + 1);
    EXPECT_EQ(KQ_NLUsetvalue(c.name, c.value, buf.data(), c.size), c.rc);
    EXPECT_EQ(std::string(buf.data()), c.after);
    EXPECT_EQ(buf.back(), 'Q');
  }
}

// ---- Replies read as outside input -----------------------------------------

std::vector<std::uint8_t> results_reply(std::int32_t matches, std::int32_t hypotheses,
                                        std::int32_t words_length) {
  const auto& l = kq::kResultsAnswer;
  std::vector<std::uint8_t> r(l.size, 'w');
  kq::put_i32(r.data(), l.off("result"), 6);
  kq::put_i32(r.data(), l.off("hypotheses"), hypotheses);
  kq::put_i32(r.data(), l.off("matches"), matches);
  for (std::uint32_t i = 0; i < 3; ++i) {
    kq::put_i32(r.data(), l.off("words", i), words_length);
    kq::put_i32(r.data(), l.off("annotation", i), 1);
    kq::put_i32(r.data(), l.off("vocabulary", i), 600);
  }
  return r;  // the recording's name has no terminator
}

TEST(SpeechApiReplies, ResultsAreReadWithinTheirWidths) {
  struct Case {
    std::int32_t matches, hypotheses, words_length, want;
    std::size_t cached;
    std::int32_t hyp_read;
    std::size_t words;
  };
  const Case cases[] = {
      {3, 3, 5, 3, 3, 3, 5},       {5, 5, 5, 3, 3, 5, 5},       {5, 5, 5, 2, 2, 5, 5},
      {2, 9, 2500, 3, 2, 9, 2000}, {-4, -4, -1, 3, 0, 0, 0},    {1, 1, -7, 3, 1, 1, 0},
      {3, 3, 5, 0, 0, 3, 0},       {1, 1, 2000, 3, 1, 1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.matches << "/" << c.words_length << "/" << c.want);
    const std::vector<std::uint8_t> reply = results_reply(c.matches, c.hypotheses, c.words_length);
    spapi::Results r;
    ASSERT_TRUE(
        spapi::read_results(reply.data(), static_cast<std::uint32_t>(reply.size()), c.want, &r));
    EXPECT_EQ(r.matches.size(), c.cached);
    EXPECT_EQ(r.hypotheses, c.hyp_read);
    for (const spapi::Match& m : r.matches) {
      EXPECT_EQ(m.words.size(), c.words);
      EXPECT_EQ(m.vocabulary.size(), 500u);
    }
    EXPECT_EQ(r.recording, std::string(30, 'w'));
    EXPECT_FALSE(spapi::read_results(reply.data(), static_cast<std::uint32_t>(reply.size() - 1),
                                     c.want, &r));
  }
  std::string action, params;
  const std::vector<std::uint8_t> nlu(kq::kNluAnswer.size, 'n');
  ASSERT_TRUE(spapi::read_nlu_answer(nlu.data(), kq::kNluAnswer.size, &action, &params));
  EXPECT_EQ(action.size(), 15u);
  EXPECT_EQ(params.size(), 15000u);
  EXPECT_FALSE(spapi::read_nlu_answer(nlu.data(), kq::kNluAnswer.size - 1, &action, &params));
}

}  // namespace
