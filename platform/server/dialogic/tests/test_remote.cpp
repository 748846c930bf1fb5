// The caller's side across processes: a second process feeds a channel the
// caller's audio and digits through the control socket and hears the
// digits the channel dials; what it sends malformed is refused, and this
// process goes on serving.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

TEST_F(VoxsimRemote, ASecondProcessFeedsAudioAndDigitsAndHearsDialling) {
  const long xmit = vsim_xmit_ts(1, 1);
  // The bus stands still while the audio is fed, so that the second piece
  // lands right behind the first however slow the machine is.
  ASSERT_EQ(vsim_hold_clock(1), 0);
  vstest::Child peer = vstest::Child::fork([xmit] {
    if (vsim_connect() != 0) return 3;
    if (vsim_ts_heard(xmit, nullptr, 0, 0, 0) != 0) return 4;  // keeps them from now on
    std::printf("armed\n");
    std::fflush(stdout);
    // Two pieces of audio, the second right behind the first; both read
    // back as the bus carries them.
    std::vector<unsigned char> a(1600), b(800), got(2400);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i * 7 % 251);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 11 % 253);
    const int64_t at = vsim_ts_feed(kCallerTs, -1, a.data(), a.size());
    if (at < vsim_bus_index() - 8000) return 5;
    if (vsim_ts_feed(kCallerTs, -1, b.data(), b.size()) != at + 1600) return 6;
    if (vsim_ts_read(kCallerTs, at, got.data(), 2400) != 2400) return 7;
    a.insert(a.end(), b.begin(), b.end());
    std::printf("fed %s\n", got == a ? "same" : "different");
    std::fflush(stdout);
    if (vsim_ts_digits(kCallerTs, "45#", DG_DTMF, 0, 50) != 0) return 8;
    char heard[16];
    const int n = vsim_ts_heard(xmit, heard, sizeof heard, 3, 20000);
    std::printf("heard %d %s\n", n, heard);
    std::fflush(stdout);
    return 0;
  });
  ASSERT_TRUE(peer.started());
  ASSERT_EQ(peer.line(), "armed");
  EXPECT_EQ(peer.line(), "fed same");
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
  EXPECT_EQ(peer.line(), "heard 3 123");
  EXPECT_EQ(peer.wait().code, 0);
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
  DX_IOTT io{};
  io.io_type = IO_UIO | IO_EOT;
  io.io_length = 8 * 1024;
  ASSERT_EQ(dx_play(chan_, &io, nullptr, PM_SR8 | MD_PCM), 0);
  vstest::Child peer = vstest::Child::fork([] {
    if (vsim_connect() != 0) return 3;
    for (int stage : {VSIM_STAGE_CALLBACKS, VSIM_STAGE_JOBS, VSIM_STAGE_RETURNS}) {
      VSIM_LATENESS got{};
      const int r = vsim_stage_lateness(stage, &got, 0);
      std::printf("%d %d %llu %s\n", stage, r, static_cast<unsigned long long>(got.callbacks),
                  got.p50_us <= got.p99_us && got.p99_us <= got.max_us ? "ordered" : "not");
    }
    VSIM_LATENESS got{};
    const int reset = vsim_stage_lateness(VSIM_STAGE_RETURNS, &got, 1);
    const int after = vsim_stage_lateness(VSIM_STAGE_RETURNS, &got, 0);
    std::printf("reset %d %d %llu\n", reset, after, static_cast<unsigned long long>(got.callbacks));
    got.callbacks = 7;
    const int none = vsim_stage_lateness(3, &got, 0);
    std::printf("none %d %llu\n", none, static_cast<unsigned long long>(got.callbacks));
    std::fflush(stdout);
    return 0;
  });
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.line(), "0 0 8 ordered");
  const std::string jobs = peer.line();
  unsigned long long n = 0;
  ASSERT_EQ(std::sscanf(jobs.c_str(), "1 0 %llu", &n), 1) << jobs;
  EXPECT_GE(n, 8u);
  EXPECT_NE(jobs.find("ordered"), std::string::npos) << jobs;
  EXPECT_EQ(peer.line(), "2 0 1 ordered");
  EXPECT_EQ(peer.line(), "reset 0 0 0");
  EXPECT_EQ(peer.line(), "none -1 0");
  EXPECT_EQ(peer.wait().code, 0);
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
  vstest::Child peer = vstest::Child::fork([&cases] {
    if (vsim_connect() != 0) return 3;
    for (const auto& c : cases) {
      size_t len = 99;
      const int r = vsim_raw(c.cmd.data(), c.cmd.size(), nullptr, 0, &len);
      std::printf("%s: %d %zu\n", c.what, r, len);
    }
    // Over the longest command: the server reads its length and refuses it.
    std::vector<unsigned char> huge(70000, 0x41);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "vs." + std::string(getenv("VS_NAMESPACE")) + ".voxsim";
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    const socklen_t alen =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), alen) != 0) return 4;
    int sz = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
    if (send(fd, huge.data(), huge.size(), 0) != static_cast<ssize_t>(huge.size())) return 5;
    unsigned char rep[64];
    const ssize_t n = recv(fd, rep, sizeof rep, 0);
    const std::int32_t result = static_cast<std::int32_t>(rep[4] | rep[5] << 8 | rep[6] << 16 |
                                                          static_cast<unsigned>(rep[7]) << 24);
    std::printf("huge: %zd %d\n", n, result);
    // Still served: the media time.
    std::printf("now %s\n", vsim_bus_index() > 0 ? "read" : "lost");
    std::fflush(stdout);
    return 0;
  });
  ASSERT_TRUE(peer.started());
  for (const auto& c : cases)
    EXPECT_EQ(peer.line(), std::string(c.what) + ": " + std::to_string(VSIM_REFUSED) + " 0");
  EXPECT_EQ(peer.line(), "huge: 12 " + std::to_string(VSIM_REFUSED));
  EXPECT_EQ(peer.line(), "now read");
  EXPECT_EQ(peer.wait().code, 0);
}

}  // namespace
