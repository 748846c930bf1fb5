// The voice path end to end through real processes: the sample
// installation's node VSNODE with the Telephony Server host, the voice
// sub-server DLGVOICE on the simulated voice board and the test line
// sub-server; a client through the telephony client API in this process or
// in a process of its own, and the simulated caller (simcaller) on the
// line's other side.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "phapi.h"
#include "samplenode.h"
#include "voxsim.h"
#include "wave.h"

namespace {

using namespace samplenode;

constexpr auto kNodeWait = std::chrono::seconds(60);
constexpr int16_t kLine = 1;
constexpr long kCallerTs = 100;  // the test line's caller is heard here

// A prompt of `bytes` A-law bytes that no stretch of silence resembles.
std::string voice_prompt(std::size_t bytes) {
  std::string p(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<char>(0x20 + (i * 37 + i / 97) % 160);
  return p;
}

int16_t open_line(int16_t* session) {
  int16_t line = kLine;
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  const int16_t rc = VAopenE(session, "VOICEAPP", "VSNODE", &line, number, GSLIB_ADAPTER_LOCAL, 20,
                             1, 0, &buffer, 0);
  if (rc != 0) return rc;
  return VAhook(*session, 1);  // the test line goes off hook
}

// Waits until no device instance is attached anywhere; the last count.
int wait_detached(Client& watcher) {
  const auto end = std::chrono::steady_clock::now() + kNodeWait;
  int n = 0;
  while ((n = watcher.attached()) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  return n;
}

// Whether the caller heard anything but silence in the last 100 ms.
bool line_sounds(long ts) {
  unsigned char b[800];
  const int64_t now = vsim_bus_index();
  if (vsim_ts_read(ts, now - 1000, b, sizeof b) != static_cast<int>(sizeof b)) return false;
  const unsigned char idle = vsim_bus_law() == VSIM_ALAW ? 0xD5 : 0xFF;
  return std::any_of(std::begin(b), std::end(b), [&](unsigned char c) { return c != idle; });
}

// Waits until the line sounds (or falls silent): false at the deadline.
bool wait_sound(long ts, bool sounds) {
  const auto end = std::chrono::steady_clock::now() + kNodeWait;
  while (line_sounds(ts) != sounds)
    if (std::chrono::steady_clock::now() >= end) return false;
  return true;
}

// A mono 16-bit PCM WAVE file.
void write_wave(const std::string& path, const std::vector<int16_t>& pcm, uint32_t rate) {
  std::string h = "RIFF";
  auto le = [&h](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  };
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  le(36 + bytes, 4);
  h += "WAVEfmt ";
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(rate, 4);
  le(rate * 2, 4);
  le(2, 2);
  le(16, 2);
  h += "data";
  le(bytes, 4);
  h.append(reinterpret_cast<const char*>(pcm.data()), bytes);
  vstest::write_file(path, h);
}

// Waits until timeslot ts carries `bytes` in a row around now: false at the
// deadline.
bool wait_heard(long ts, const std::string& bytes) {
  const auto end = std::chrono::steady_clock::now() + kNodeWait;
  std::string got(24000, '\0');
  while (std::chrono::steady_clock::now() < end) {
    const int64_t now = vsim_bus_index();
    if (vsim_ts_read(ts, now - 16000, reinterpret_cast<unsigned char*>(got.data()),
                     static_cast<int>(got.size())) != static_cast<int>(got.size()))
      return false;
    if (got.find(bytes) != std::string::npos) return true;
  }
  return false;
}

class VoicePath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node_.started()) << node_.output();
    vstest::write_file("PROMPT.AL", voice_prompt(4000));
  }
  void TearDown() override { EXPECT_EQ(node_.stop(), 16) << node_.output(); }
  Node node_{{}, {"VS_VOXSIM_SERVE=1"}};
};

TEST_F(VoicePath, DigitsBothWaysAPromptHeardWholeAndClose) {
  Client watcher;
  int16_t session = 0;
  ASSERT_EQ(open_line(&session), 0) << va_srverrF() << " " << va_neterrF() << " " << va_funrespF();
  // The caller says a second of 16-bit PCM at 16000 Hz.
  std::vector<int16_t> say(16000);
  for (std::size_t i = 0; i < say.size(); ++i)
    say[i] = static_cast<int16_t>(((i / 2) * 997 % 20000) - 10000);
  write_wave("SAY.WAV", say, 16000);
  // Its digits follow as DTMF in its audio.
  vstest::Child caller({vstest::bin("simcaller"), "--say", "SAY.WAV", "--digits", "45#", "--after",
                        "1200", "--record", "HEARD.WAV", "--stdin", std::to_string(kLine)});
  ASSERT_TRUE(caller.started()) << caller.error();
  ASSERT_EQ(caller.line(), "ready");
  // The line hears it in the bus's law at 8000 Hz.
  ASSERT_EQ(vsim_connect(), 0);
  std::string said(8000, '\0');
  for (std::size_t i = 0; i < said.size(); ++i)
    said[i] = static_cast<char>(voxsim::law_encode(voxsim::kLawA, say[2 * i]));
  EXPECT_TRUE(wait_heard(kCallerTs, said));

  // The caller's digits, with the terminating tone.
  char tones[8] = {};
  EXPECT_EQ(VAgetD(session, 6, '#', 10, tones), 4);
  EXPECT_STREQ(tones, "45#");
  // The line's digits reach the caller.
  ASSERT_EQ(VAputD(session, "123"), 0);
  std::string heard;
  while (heard.size() < 3) {
    const std::string l = caller.line();
    ASSERT_EQ(l.rfind("heard ", 0), 0u) << l;
    heard += l.substr(6);
  }
  EXPECT_EQ(heard, "123");
  // A prompt file played to the end.
  int32_t count = 0;
  EXPECT_EQ(VAplayF(session, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &count), 0) << va_srverrF();
  EXPECT_EQ(count, 4000);
  // The wait for events ends at its time-out: nothing happened.
  uint32_t events = 0;
  EXPECT_EQ(VAwaitEvent(session, VA_WAIT_TONE, 200, &events), 3);
  EXPECT_EQ(watcher.attached(), 4);
  EXPECT_EQ(VAclose(session), 0);
  EXPECT_EQ(watcher.attached(), 0);

  // The caller heard the prompt byte for byte.
  caller.close_stdin();
  const std::string end = caller.line();
  EXPECT_EQ(end.rfind("end ", 0), 0u) << end;
  EXPECT_EQ(caller.wait().code, 0);
  const std::string wav = vstest::read_file("HEARD.WAV");
  voxsim::WaveInfo info;
  ASSERT_EQ(voxsim::parse_wave(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), &info),
            voxsim::WaveError::ok);
  EXPECT_EQ(info.coding.fmt, voxsim::Format::alaw);
  const std::string data = wav.substr(info.data_offset, info.data_size);
  const std::string p = voice_prompt(4000);
  EXPECT_NE(std::search(data.begin(), data.end(), p.begin(), p.end()), data.end());
  vsim_disconnect();
}

TEST_F(VoicePath, AClientKilledMidPlayLeavesTheChannelIdleAndReusable) {
  vstest::write_file("LONG.AL", voice_prompt(8000 * 3));
  vstest::Child client = vstest::Child::fork([] {
    int16_t session = 0;
    if (open_line(&session) != 0) return 1;
    std::printf("open\n");
    std::fflush(stdout);
    int32_t count = 0;
    VAplayF(session, "LONG.AL", 0, VA_PLAYF_PCM8K, 1, &count);
    return 2;
  });
  ASSERT_TRUE(client.started());
  ASSERT_EQ(client.line(), "open");
  ASSERT_EQ(vsim_connect(), 0);
  const long ts = vsim_xmit_ts(1, kLine);
  ASSERT_TRUE(wait_sound(ts, true));
  client.kill(SIGKILL);
  client.wait();

  // The session is detached once the voice instance is free: the play in
  // progress runs to its end (nothing stops it sooner), then the line is
  // quiet.
  Client watcher;
  EXPECT_EQ(wait_detached(watcher), 0);
  EXPECT_TRUE(wait_sound(ts, false));
  // The channel serves the next session.
  int16_t session = 0;
  ASSERT_EQ(open_line(&session), 0) << va_srverrF() << " " << va_neterrF();
  int32_t count = 0;
  EXPECT_EQ(VAplayF(session, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &count), 0) << va_srverrF();
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(VAclose(session), 0);
  EXPECT_EQ(watcher.attached(), 0);
  vsim_disconnect();
}

}  // namespace
