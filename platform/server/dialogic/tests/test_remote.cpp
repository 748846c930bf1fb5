// The caller's side across processes: a second process feeds a channel the
// caller's audio and digits through the control socket and hears the
// digits the channel dials; what it sends malformed is refused, and this
// process goes on serving.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child.h"
#include "ctlcommand.h"
#include "testenv.h"
#include "voxlib.h"
#include "voxsim.h"

namespace {

constexpr long kCallerTs = 100;

using ctltest::command;

constexpr std::uint32_t kMagic = 0x4D495356;
constexpr std::uint16_t kOpFeed = 3;
constexpr std::uint16_t kOpRead = 5;
constexpr std::uint16_t kOpDigits = 6;

class VoxsimRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    vsim_reset();
    ASSERT_EQ(vsim_set_clock_scale(10.0), 0);
    ASSERT_EQ(vsim_serve(), 0);
    ASSERT_EQ(vsim_serve(), 0);  // once a process
    chan_ = dx_open("dxxxB1C1", 0);
    ASSERT_GT(chan_, 0);
    long ts = kCallerTs;
    SC_TSINFO info{1, &ts};
    ASSERT_EQ(dx_listen(chan_, &info), 0);
  }
  void TearDown() override { vsim_reset(); }
  int chan_ = -1;
};

// The second process is a program of its own (voxsim_peer), not a copy of
// this one made by fork: this process's threads (the pacing lanes, the
// socket's servers) may hold a lock at the fork, the allocator's among
// them, which stays held for ever in the copy.
vstest::Child peer(std::vector<std::string> words) {
  words.insert(words.begin(), vstest::bin("voxsim_peer"));
  return vstest::Child(std::move(words));
}

TEST_F(VoxsimRemote, ASecondProcessFeedsAudioAndDigitsAndHearsDialling) {
  const std::string xmit = std::to_string(vsim_xmit_ts(1, 1));
  const std::string caller = std::to_string(kCallerTs);
  // The bus stands still while the audio is fed, so that the second piece
  // lands right behind the first however slow the machine is. The second
  // process keeps the channel's digits from before it feeds; both pieces
  // read back as the bus carries them.
  ASSERT_EQ(vsim_hold_clock(1), 0);
  vstest::Child p =
      peer({"arm", xmit, "feed", caller, "digits", caller, "45#", "heard", xmit, "3", "20000"});
  ASSERT_TRUE(p.started()) << p.error();
  ASSERT_EQ(p.line(), "armed 0");
  EXPECT_EQ(p.line(), "fed same");
  EXPECT_EQ(p.line(), "digits 0");
  // Then the paced clock waits for the timeslot's ear, which would skip
  // the dialled digits' audio when it ran late.
  ASSERT_EQ(vsim_pace_clock(1), 0);
  ASSERT_EQ(vsim_hold_clock(0), 0);
  // The caller's digits reach the channel.
  ASSERT_EQ(vsim_wait_digits(chan_, 3, 20000), 0);
  DV_TPT tpt{IO_EOT, DX_MAXDTMF, 3, TF_LEVEL, 0, 0, nullptr};
  DV_DIGIT digits{};
  ASSERT_EQ(dx_getdig(chan_, &tpt, &digits, 0), 3);
  EXPECT_STREQ(digits.dg_value, "45#");
  // The channel's dialling reaches the second process.
  ASSERT_EQ(dx_dial(chan_, "123", nullptr, 0), 0);
  EXPECT_EQ(p.line(), "heard 3 123");
  EXPECT_EQ(p.wait().code, 0);
}

int fill_block(int, char* buf, unsigned n) {
  std::memset(buf, 0x55, n);
  return static_cast<int>(n);
}

// The voice path's lateness by stage, read from a second process: a play
// of eight user-I/O blocks counts its eight callbacks, at least as many jobs of
// the lanes and one return to its caller; a reset starts the counts anew,
// and a stage that is none is refused.
TEST_F(VoxsimRemote, ASecondProcessReadsTheLatenessOfEachStage) {
  DX_UIO uio{fill_block, nullptr, nullptr};
  ASSERT_EQ(dx_setdevuio(chan_, &uio, nullptr), 0);
  ASSERT_EQ(dx_setchxfercnt(chan_, DX_XFER_1K), 0);
  VSIM_LATENESS l{};
  for (int stage : {VSIM_STAGE_CALLBACKS, VSIM_STAGE_JOBS, VSIM_STAGE_RETURNS})
    ASSERT_EQ(vsim_stage_lateness(stage, &l, 1), 0);
  // Each block is a job of its own: the clock, paced, waits for a play job
  // that runs late rather than letting it catch up on several blocks in
  // one run, and stands still until the play's job is there to wait for.
  ASSERT_EQ(vsim_pace_clock(1), 0);
  ASSERT_EQ(vsim_hold_clock(1), 0);
  std::thread release([this] {
    vsim_wait_state(chan_, CS_PLAY, 20000);
    vsim_hold_clock(0);
  });
  DX_IOTT io{};
  io.io_type = IO_UIO | IO_EOT;
  io.io_length = 8 * 1024;
  EXPECT_EQ(dx_play(chan_, &io, nullptr, PM_SR8 | MD_PCM), 0);
  release.join();
  // Each stage in turn; the returns once more, reset, and once after it;
  // a stage that is none clears what it is given.
  vstest::Child p = peer({"stage", "0", "0", "stage", "1", "0", "stage", "2", "0", "stage", "2",
                          "1", "stage", "2", "0", "stage", "3", "0"});
  ASSERT_TRUE(p.started()) << p.error();
  EXPECT_EQ(p.line(), "stage 0 0 8 ordered");
  const std::string jobs = p.line();
  unsigned long long n = 0;
  ASSERT_EQ(std::sscanf(jobs.c_str(), "stage 1 0 %llu", &n), 1) << jobs;
  EXPECT_GE(n, 8u);
  EXPECT_NE(jobs.find("ordered"), std::string::npos) << jobs;
  EXPECT_EQ(p.line(), "stage 2 0 1 ordered");
  EXPECT_EQ(p.line(), "stage 2 0 1 ordered");
  EXPECT_EQ(p.line(), "stage 2 0 0 ordered");
  EXPECT_EQ(p.line(), "stage 3 -1 0 ordered");
  EXPECT_EQ(p.wait().code, 0);
}

TEST_F(VoxsimRemote, MalformedCommandsAreRefusedAndServingGoesOn) {
  std::vector<unsigned char> long_digits = {100, 0, 0, 0, 0x01, 0x01};
  long_digits.resize(6 + 257, '1');
  long_digits.insert(long_digits.end(), 12, 0);
  const std::vector<unsigned char> lie = {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  const struct {
    const char* what;
    std::vector<unsigned char> cmd;
  } cases[] = {
      {"short header", {0x56, 0x53, 0x49}},
      {"wrong magic", command(0x12345678, 1, 0, {})},
      {"length not the payload's", command(kMagic, 1, 4, {})},
      {"unknown op", command(kMagic, 999, 0, {})},
      {"trailing bytes", command(kMagic, 1, 1, {0})},
      {"field cut short", command(kMagic, kOpDigits, 2, {100, 0})},
      {"text over its bound",
       command(kMagic, kOpDigits, static_cast<std::uint32_t>(long_digits.size()), long_digits)},
      {"byte run longer than sent",
       command(kMagic, kOpFeed, static_cast<std::uint32_t>(lie.size()), lie)},
      {"read over the bound",
       command(kMagic, kOpRead, 16, {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x02, 0})},
  };
  // Each case, then over the longest command, which the server refuses
  // from its length; it still serves: the media time.
  std::vector<std::string> words;
  for (const auto& c : cases) words.insert(words.end(), {"raw", ctltest::hex(c.cmd)});
  words.insert(words.end(), {"huge", "now"});
  vstest::Child p = peer(words);
  ASSERT_TRUE(p.started()) << p.error();
  for (const auto& c : cases)
    EXPECT_EQ(p.line(), "raw " + std::to_string(VSIM_REFUSED) + " 0") << c.what;
  EXPECT_EQ(p.line(), "huge 12 " + std::to_string(VSIM_REFUSED));
  EXPECT_EQ(p.line(), "now read");
  EXPECT_EQ(p.wait().code, 0);
}

}  // namespace
