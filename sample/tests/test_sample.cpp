// The sample installation as a user runs it: the node VSNODE on the
// sample's own files (ACUTRNK lines on the simulated trunk board, DLGVOICE,
// VFUNC on the voice database PROMPTS, TTYSOFT, the audio streams), served
// to this process as the trunks' far end, and a client of the telephony
// API on line 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "streamblk.h"
#include "testenv.h"
#include "voicesegs.h"
#include "wave.h"

namespace {

using linee2e::Audio;

constexpr int kTs = 1;  // line 1: port 0, timeslot 1
const char* const kPrompts[] = {"GREETING", "DIGIT0", "DIGIT1", "DIGIT2", "DIGIT3", "DIGIT4",
                                "DIGIT5",   "DIGIT6", "DIGIT7", "DIGIT8", "DIGIT9", "GOODBYE"};

// The samples of the prompt's WAVE file in the installation.
Audio said(const std::string& key) {
  const std::string file = vstest::read_file(vstest::bin("prompts/" + key + ".WAV"));
  voxsim::WaveInfo info;
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  if (voxsim::parse_wave(b, file.size(), &info) != voxsim::WaveError::ok ||
      info.coding.fmt != voxsim::Format::alaw)
    return {};
  return Audio(b + info.data_offset, b + info.data_offset + info.data_size);
}

TEST(SampleInstallation, ALineAnswersPlaysRecordsStreamsAndSendsText) {
  samplenode::Node node({}, {"VS_ACUSIM_SERVE=1", "VS_MEDIA_PACED=1"}, samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();

  // The voice database holds every prompt as saywave said it.
  {
    for (const char* key : kPrompts) {
      const Audio wave = said(key);
      EXPECT_GT(wave.size(), 2000u) << key;
      EXPECT_EQ(voicesegs::stored("PROMPTS", key), wave) << key;
    }
  }

  // A caller rings line 1 and the client answers.
  ASSERT_EQ(acusim_connect(), 0);
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "SAMPLE", 1), 0)
      << va_srverrF() << " " << va_neterrF() << node.output();
  ASSERT_TRUE(linee2e::answer(s, kTs));

  // The greeting and a digit from the database: the caller hears them.
  {
    const Audio greeting = said("GREETING"), seven = said("DIGIT7");
    ASSERT_EQ(VAinitFL(s), 0);
    ASSERT_EQ(VAaddFL(s, "VSNODE", "PROMPTS", "GREETING"), 0);
    ASSERT_EQ(VAaddFL(s, "VSNODE", "PROMPTS", "DIGIT7"), 0);
    const int64_t from = acusim_bus_index();
    auto ear = std::async(std::launch::async, [&] {
      return linee2e::heard(0, kTs, from, greeting.size() + seven.size() + 16000);
    });
    EXPECT_EQ(VAplayV(s, 0), 0) << va_srverrF() << " " << va_apierrF();
    const Audio got = ear.get();
    EXPECT_TRUE(linee2e::contains(got, greeting));
    EXPECT_TRUE(linee2e::contains(got, seven));
  }

  // The caller talks while a message records for a second into the
  // database.
  {
    const Audio talk = linee2e::pattern(4001, 4);
    ASSERT_EQ(acusim_rx_bytes(0, kTs, talk.data(), talk.size(), 1), 0);
    ASSERT_EQ(VAinitFL(s), 0);
    ASSERT_EQ(VAaddFL(s, "VSNODE", "PROMPTS", "MESSAGE"), 0);
    int16_t secs = 0;
    int32_t length = 0;
    EXPECT_EQ(VArecV(s, 1, 0, 0, &secs, &length), 3) << va_srverrF();  // the maximum time
    ASSERT_EQ(acusim_rx_silence(0, kTs), 0);
    EXPECT_GE(length, 7000);
  }

  // Stream-out and stream-in open and close; the TDD modem sends text.
  {
    void* t = nullptr;
    EXPECT_EQ(VAoutInit(s, STR_FLAG_LOCAL, &t, 8000, 8, 1), 0) << va_srverrF();
    EXPECT_EQ(VAoutEnd(s), 0) << va_srverrF();
    EXPECT_EQ(VAinInit(s, STR_FLAG_LOCAL, &t, 8000, 8, 1, 1), 0) << va_srverrF();
    EXPECT_EQ(VAinEnd(s), 0) << va_srverrF();
    EXPECT_EQ(VAtddStr(s, 0, "HI"), 0) << va_srverrF();
  }
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
