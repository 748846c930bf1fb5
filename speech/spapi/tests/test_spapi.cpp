// The speech client API without a node: the mappings of answers to API
// results, the trace's forms and the refusals made before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "kqtrace.h"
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

}  // namespace
