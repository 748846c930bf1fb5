// Tone definitions from a Telephony Server tone statement: the one check
// of the tables with its operator messages, the tones built on voice
// channels of the simulated board, the standard tones replaced, and the
// printed tables. Each case runs in a copy of the process: the check is
// made once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nametbl.h"
#include "phglobal.h"
#include "testenv.h"
#include "tonedef.h"
#include "trnklib.h"
#include "trnktest.h"
#include "tshost.h"
#include "voxlib.h"
#include "voxsim.h"

namespace trnk_tones_test {

namespace {

namespace fs = std::filesystem;

using trnktest::in_child;
using trnktest::messages;

// One "TONECLASS=" sub-statement.
std::string tone(const char* cls, const char* type, const char* id, const std::string& rest) {
  return std::string("TONECLASS=") + cls + " TONETYPE=" + type + " " + rest + " ID=" + id + " :";
}
const std::string kCad =
    "FREQ_1=425 FREQ_DEV_1=25 ON_TIME=35 ON_TIME_DEV=7 OFF_TIME=35 "
    "OFF_TIME_DEV=7 REPETITIONS=3";
const std::string kDualCad =
    "FREQ_1=480 FREQ_DEV_1=30 FREQ_2=620 FREQ_DEV_2=30 ON_TIME=50 "
    "ON_TIME_DEV=10 OFF_TIME=50 OFF_TIME_DEV=10 REPETITIONS=4";

// The tables of the tone statement (the initialiser's reader), the message
// catalogue beside, a test host for the log.
PIB* define(const std::vector<std::string>& tones) {
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
  PIB* p = tshost::start(2, 4);
  EXPECT_EQ(tone_create_tables(p), 0);
  std::string stmt = "TYPE=TONE_DET";
  for (const auto& t : tones) stmt += " " + t;
  EXPECT_TRUE(messages([&] { EXPECT_EQ(tone_define(p, stmt.c_str()), 0); }).empty());
  return p;
}

const TONEDEF* def(HNT table, uint16_t index) {
  char* name = nullptr;
  void* data = nullptr;
  EXPECT_EQ(NT_GetData(nullptr, table, index, &name, &data), 0);
  return static_cast<const TONEDEF*>(data);
}

const std::vector<std::string>& standard_tones() {
  static const std::vector<std::string> t = {
      tone("HANGUP", "SINGLE_CADENCE", "HUP1", kCad),
      tone("HANGUP", "DUAL_CADENCE", "HUP2", kDualCad),
      tone("HANGUP", "SINGLE_EDGE", "HUP3", "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=LEADING"),
      tone("DTONE", "DUAL_FREQUENCY", "DTONEL",
           "FREQ_1=350 FREQ_DEV_1=20 FREQ_2=440 FREQ_DEV_2=20"),
      tone("DTONE", "DUAL_FREQUENCY", "DTONEI",
           "FREQ_1=400 FREQ_DEV_1=20 FREQ_2=5000 FREQ_DEV_2=20"),
      tone("DTONE", "SINGLE_FREQUENCY", "DIAL", "FREQ_1=400 FREQ_DEV_1=20"),
      tone("BUSY", "SINGLE_CADENCE", "BUSY1",
           "FREQ_1=425 FREQ_DEV_1=25 ON_TIME=20000 ON_TIME_DEV=7 OFF_TIME=35 OFF_TIME_DEV=7 "
           "REPETITIONS=3"),
      tone("BUSY", "SINGLE_CADENCE", "BUSY3", kCad),
      tone("RINGBACK", "DUAL_CADENCE", "RB3",
           "FREQ_1=480 FREQ_DEV_1=30 FREQ_2=480 FREQ_DEV_2=30 ON_TIME=50 ON_TIME_DEV=10 "
           "OFF_TIME=50 OFF_TIME_DEV=10 REPETITIONS=4"),
      tone("FAX", "DUAL_DURATION", "FAX1",
           "FREQ_1=1100 FREQ_DEV_1=50 FREQ_2=2100 FREQ_DEV_2=50 ON_TIME=50"),
      tone("USERTERM", "SINGLE_EDGE", "M", "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=TRAILING"),
      tone("USERTERM", "SINGLE_EDGE", "d", "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=TRAILING"),
      tone("USERTERM", "SINGLE_EDGE", "o", "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=TRAILING"),
      tone("USERTERM", "SINGLE_EDGE", "ab", "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=TRAILING"),
  };
  return t;
}

TEST(Tones, CheckNumbersValidTonesAndMarksTheOthers) {
  in_child([] {
    PIB* p = define(standard_tones());
    int16_t rc = -1;
    const auto msgs = messages([&] { rc = nu_checktones(p, 0, 0); });
    EXPECT_EQ(rc, 0);
    struct Want {
      HNT table;
      uint16_t index, type, id;
    };
    const std::vector<Want> want = {
        {hntQXHangUp, 0, 5, 1},    {hntQXHangUp, 1, 6, 2},    {hntQXHangUp, 2, 1, 3},
        {hntQXDTone, 0, 8, 4},     {hntQXDTone, 1, 8, 5},     {hntQXDTone, 2, 999, 9999},
        {hntQXBusy, 0, 5, 6},      {hntQXBusy, 1, 5, 7},      {hntQXRingBack, 0, 999, 9999},
        {hntQXFAX, 0, 4, 8},       {hntQXUser, 0, 1, 9},      {hntQXUser, 1, 999, 9999},
        {hntQXUser, 2, 999, 9999}, {hntQXUser, 3, 999, 9999},
    };
    for (const auto& w : want) {
      const TONEDEF* d = def(w.table, w.index);
      EXPECT_EQ(d->usType, w.type) << std::string(d->achId, 10);
      EXPECT_EQ(d->usToneId, w.id) << std::string(d->achId, 10);
    }
    EXPECT_EQ(msgs, (std::vector<std::string>{
                        "Dial tone DIAL: the name is not allowed in its tone class",
                        "RingBack tone RB3: the two frequency bands are not in order",
                        "User Term tone d: the name is not allowed in its tone class",
                        "User Term tone o: the name is not allowed in its tone class",
                        "User Term tone ab: the name is not allowed in its tone class"}));
    // A later initialisation keeps the first check's identifiers.
    EXPECT_TRUE(messages([&] { EXPECT_EQ(nu_checktones(p, 0, 0), 0); }).empty());
    EXPECT_EQ(def(hntQXUser, 0)->usToneId, 9);
    EXPECT_EQ(def(hntQXDTone, 2)->usToneId, 9999);
  });
}

TEST(Tones, AtMostTenUserTonesAndOneLimitLine) {
  in_child([] {
    std::vector<std::string> t;
    for (char c = 'e'; c <= 'n'; ++c) {
      const std::string id(1, c);
      t.push_back(tone("USERTERM", "SINGLE_EDGE", id.c_str(),
                       "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=LEADING"));
    }
    t.push_back(
        tone("USERTERM", "SINGLE_EDGE", "o", "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=LEADING"));
    t.push_back(
        tone("USERTERM", "SINGLE_EDGE", "p", "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=LEADING"));
    PIB* p = define(t);
    EXPECT_EQ(nu_checktones(p, 0, 0), 0);
    for (uint16_t i = 0; i < 10; ++i) EXPECT_EQ(def(hntQXUser, i)->usToneId, i + 1);
    EXPECT_EQ(def(hntQXUser, 10)->usToneId, 0);  // never looked at
    EXPECT_EQ(def(hntQXUser, 10)->usType, TONE_SINGLE_EDGE);
    int limit = 0;
    for (const auto& l : tshost::log_lines())
      limit += l == "Number of user defined tones exceeds limit of 10";
    EXPECT_EQ(limit, 1);
    // Built on a channel: the ten tones, each with its digit.
    vsim_reset();
    const int ch = dx_open("dxxxB1C1", 0);
    ASSERT_GT(ch, 0);
    EXPECT_EQ(nu_settones(p, static_cast<int16_t>(ch), 2, 0, nullptr), 0);
    EXPECT_EQ(vsim_chan_tones(ch), 10);
  });
}

TEST(Tones, HangUpListAndStandardTonesOnTheBoard) {
  in_child([] {
    PIB* p = define(standard_tones());
    ASSERT_EQ(nu_checktones(p, 0, 0), 0);
    vsim_reset();
    VSIM_TONEDEF busy_before{}, fax{};
    ASSERT_EQ(vsim_std_tone(TID_BUSY1, &busy_before), 0);
    const int ch1 = dx_open("dxxxB1C1", 0), ch2 = dx_open("dxxxB1C2", 0);
    ASSERT_GT(ch1, 0);
    ASSERT_GT(ch2, 0);
    // Flags 2, enhanced: the line's own tones, no standard tone changed, and
    // BUSY3 reported as not standard.
    unsigned char* list1 = nullptr;
    std::vector<std::string> msgs;
    msgs = messages([&] { EXPECT_EQ(nu_settones(p, static_cast<int16_t>(ch1), 2, 1, &list1), 0); });
    ASSERT_NE(list1, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(list1, list1 + 4),
              (std::vector<unsigned char>{1, 2, 3, 255}));
    EXPECT_EQ(vsim_chan_tones(ch1), 4);  // three hang-up tones and M
    EXPECT_EQ(msgs,
              std::vector<std::string>{"Busy tone BUSY3 is not a standard tone and is not used"});
    VSIM_TONEDEF busy{};
    ASSERT_EQ(vsim_std_tone(TID_BUSY1, &busy), 0);
    EXPECT_EQ(std::memcmp(&busy, &busy_before, sizeof busy), 0);
    // A later line gets the same list.
    unsigned char* list2 = nullptr;
    messages([&] { EXPECT_EQ(nu_settones(p, static_cast<int16_t>(ch2), 2, 1, &list2), 0); });
    EXPECT_EQ(list2, list1);
    EXPECT_EQ(vsim_chan_tones(ch2), 4);
    // Flag 1 (call-progress set-up): FAX1 of type 4 with both frequencies
    // and no off time; BUSY1 with its cadence; DTONEL both frequencies.
    EXPECT_TRUE(messages([&] {
                  EXPECT_EQ(nu_settones(p, static_cast<int16_t>(ch1), 1, 1, nullptr), 0);
                }).empty());
    ASSERT_EQ(vsim_std_tone(TID_FAX1, &fax), 0);
    EXPECT_EQ(fax.freq1, 1100);
    EXPECT_EQ(fax.fq1dev, 50);
    EXPECT_EQ(fax.freq2, 2100);
    EXPECT_EQ(fax.fq2dev, 50);
    EXPECT_EQ(fax.ontime, 50);
    EXPECT_EQ(fax.offtime, 0);
    EXPECT_EQ(fax.offtdev, 0);
    ASSERT_EQ(vsim_std_tone(TID_BUSY1, &busy), 0);
    EXPECT_EQ(busy.freq1, 425);
    EXPECT_EQ(busy.repcnt, 3);
    VSIM_TONEDEF dial{};
    ASSERT_EQ(vsim_std_tone(TID_DIAL_LCL, &dial), 0);
    EXPECT_EQ(dial.freq1, 350);
    EXPECT_EQ(dial.freq2, 440);
  });
}

TEST(Tones, LinesStartingTogetherShareOneHangUpList) {
  in_child([] {
    PIB* p = define(standard_tones());
    messages([&] { ASSERT_EQ(nu_checktones(p, 0, 0), 0); });
    vsim_reset();
    constexpr int kLines = 4;
    std::vector<unsigned char*> lists(kLines, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLines; ++i)
      threads.emplace_back([&, i] {
        const std::string name = "dxxxB1C" + std::to_string(i + 1);
        const int ch = dx_open(name.c_str(), 0);
        ASSERT_GT(ch, 0);
        EXPECT_EQ(nu_settones(p, static_cast<int16_t>(ch), 2, 0, &lists[static_cast<size_t>(i)]),
                  0);
        EXPECT_EQ(vsim_chan_tones(ch), 4);
      });
    for (auto& t : threads) t.join();
    ASSERT_NE(lists[0], nullptr);
    for (unsigned char* l : lists) EXPECT_EQ(l, lists[0]);
    EXPECT_EQ(std::vector<unsigned char>(lists[0], lists[0] + 4),
              (std::vector<unsigned char>{1, 2, 3, 255}));
  });
}

TEST(Tones, PrintedTables) {
  in_child([] {
    PIB* p = define(
        {tone("HANGUP", "SINGLE_CADENCE", "HUP1", kCad),
         tone("DTONE", "SINGLE_FREQUENCY", "DIAL", "FREQ_1=400 FREQ_DEV_1=20"),
         tone("USERTERM", "SINGLE_EDGE", "e", "FREQ_1=1000 FREQ_DEV_1=40 TONE_EDGE=LEADING")});
    messages([&] { ASSERT_EQ(nu_checktones(p, 0, 0), 0); });
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    nu_printtones(p, f);
    std::fclose(f);
    const std::string got(buf, len);
    std::free(buf);
    EXPECT_EQ(got,
              "  Hangup Tones - 1\n"
              "    HUP1       type sing-cad f1= 425 f1dev=  25 f2=   0 f2dev=   0\n"
              "     ontime= 35 ondev=  7 offtime= 35 offdev=  7 edge=none rep=3 val=1\n"
              "  Dial Tones - 1\n"
              "    DIAL       type INVALID  f1= 400 f1dev=  20 f2=   0 f2dev=   0\n"
              "     ontime=  0 ondev=  0 offtime=  0 offdev=  0 edge=none rep=0 val=9999\n"
              "  Busy Tones - none\n"
              "  RingBack Tones - none\n"
              "  Fax Tones - none\n"
              "  User Tones - 1\n"
              "    e          type sing-edg f1=1000 f1dev=  40 f2=   0 f2dev=   0\n"
              "     ontime=  0 ondev=  0 offtime=  0 offdev=  0 edge=lead rep=0 val=2\n");
  });
}

}  // namespace

}  // namespace trnk_tones_test
