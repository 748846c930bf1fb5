// The switch matrix: outputs set, queried and refused, and audio and digits
// moved on the media clock between the far end, the bus and voice channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "acutest.h"

namespace {

using acutest::Block;
using acutest::sw;

constexpr unsigned short kMode = PM_SR8 | MD_PCM | PM_ALAW;  // the bus law by default

// A pattern in which every 4 bytes in a row occur once, without the A-law
// silence code.
std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> p(n);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = static_cast<unsigned char>((x >> 16) & 0xFF);
    if (p[i] == 0xD5) p[i] = 0xD4;
  }
  return p;
}

// The length of the longest run of `got` that follows `pat` (looped).
std::size_t run_in(const std::vector<unsigned char>& got, const std::vector<unsigned char>& pat) {
  std::size_t best = 0;
  for (std::size_t i = 0; i + 4 <= got.size(); ++i) {
    for (std::size_t k = 0; k + 4 <= pat.size(); ++k) {
      if (!std::equal(got.begin() + i, got.begin() + i + 4, pat.begin() + k)) continue;
      std::size_t n = 0;
      while (i + n < got.size() && got[i + n] == pat[(k + n) % pat.size()]) ++n;
      best = std::max(best, n);
      i += n;
      break;
    }
  }
  return best;
}

// Media time at real time and paced: the audio checks want whole runs,
// and a job of the board that runs late on a loaded machine would leave a
// hole in what it carries; the paced clock waits for it.
class Switch : public acutest::Board {
 protected:
  Switch() : acutest::Board(1.0) {}
  void SetUp() override {
    acutest::Board::SetUp();
    ASSERT_EQ(vsim_pace_clock(1), 0);
  }
  int open(const char* name) {
    const int d = dx_open(name, 0);
    EXPECT_GT(d, 0);
    return d;
  }
  // Records 8 kHz from the channel's timeslot into memory until n bytes.
  std::vector<unsigned char> record(int ch, long ts, std::size_t n) {
    SC_TSINFO info{1, &ts};
    EXPECT_EQ(dx_listen(ch, &info), 0);
    EXPECT_EQ(dx_setchxfercnt(ch, DX_XFER_1K), 0);
    std::vector<unsigned char> buf(n);
    DX_IOTT io{};
    io.io_type = IO_MEM | IO_EOT;
    io.io_bufp = reinterpret_cast<char*>(buf.data());
    io.io_length = static_cast<long>(n);
    EXPECT_EQ(dx_rec(ch, &io, nullptr, kMode), 0);
    return buf;
  }
  // The far end's read of what the timeslot transmits from a little after
  // now.
  std::vector<unsigned char> heard(int port, int ts, int n) {
    std::vector<unsigned char> out(static_cast<std::size_t>(n));
    const std::int64_t first = acusim_bus_index() + 2 * ACU_FRAME_SAMPLES;
    EXPECT_EQ(acusim_tx_read(port, ts, first, out.data(), n, 60000), n);
    return out;
  }
};

TEST_F(Switch, OutputsAreSetQueriedAndRefused) {
  struct Bad {
    int drv, ost, ots, mode, ist, its, pattern, result;
  };
  const Bad bad[] = {
      {1, 16, 1, ACU_SW_CONNECT, 24, 1, 0, ERR_SW_DEVICE_ERROR},
      {-1, 16, 1, ACU_SW_CONNECT, 24, 1, 0, ERR_SW_DEVICE_ERROR},
      {0, 16, 1, 3, 24, 1, 0, ERR_SW_INVALID_COMMAND},
      {0, 20, 1, ACU_SW_CONNECT, 24, 1, 0, ERR_SW_INVALID_STREAM},
      {0, 16, 1, ACU_SW_CONNECT, 21, 1, 0, ERR_SW_INVALID_STREAM},
      {0, 16, 32, ACU_SW_CONNECT, 24, 1, 0, ERR_SW_INVALID_TIMESLOT},
      {0, 24, SC_MAXTS, ACU_SW_CONNECT, 16, 1, 0, ERR_SW_INVALID_TIMESLOT},
      {0, 16, 1, ACU_SW_CONNECT, 24, -1, 0, ERR_SW_INVALID_TIMESLOT},
      {0, 16, 1, ACU_SW_PATTERN, 0, 0, 256, ERR_SW_INVALID_PARAMETER},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.result);
    EXPECT_EQ(sw(b.drv, b.ost, b.ots, b.mode, b.ist, b.its, b.pattern), b.result);
  }
  EXPECT_EQ(sw_set_output(0, nullptr), ERR_SW_INVALID_PARAMETER);
  int mode = -9, is = -9, it = -9, pat = -9;
  ASSERT_EQ(acusim_output(0, 16, 1, &mode, &is, &it, &pat), 0);  // never set
  EXPECT_EQ(mode, ACU_SW_DISABLE);
  EXPECT_EQ(is, -1);
  ASSERT_EQ(sw(0, 16, 1, ACU_SW_CONNECT, 24, 300), 0);
  ASSERT_EQ(sw(0, 17, 2, ACU_SW_PATTERN, 0, 0, ACU_IDLE_PATTERN), 0);
  Block q(ACU_SWOUT_SIZE);
  q.put(ACU_SWOUT_OSTREAM, 16).put(ACU_SWOUT_OTS, 1);
  ASSERT_EQ(sw_query_output(0, q.p()), 0);
  EXPECT_EQ(q.get(ACU_SWOUT_MODE), ACU_SW_CONNECT);
  EXPECT_EQ(q.get(ACU_SWOUT_ISTREAM), 24);
  EXPECT_EQ(q.get(ACU_SWOUT_ITS), 300);
  EXPECT_TRUE(q.guard_intact());
  ASSERT_EQ(acusim_output(0, 17, 2, &mode, &is, &it, &pat), 0);
  EXPECT_EQ(mode, ACU_SW_PATTERN);
  EXPECT_EQ(pat, ACU_IDLE_PATTERN);
  // A bus timeslot has one driver.
  ASSERT_EQ(acusim_set_cards(2, 1, S_ETS300), 0);
  ASSERT_EQ(sw(0, 24, 400, ACU_SW_CONNECT, 16, 1), 0);
  EXPECT_EQ(sw(1, 24, 400, ACU_SW_CONNECT, 16, 1), ERR_SW_INVALID_TIMESLOT);
  ASSERT_EQ(sw(0, 24, 400, ACU_SW_DISABLE, 0, 0), 0);
  EXPECT_EQ(sw(1, 24, 400, ACU_SW_CONNECT, 16, 1), 0);
  // A reset frees every output of its driver.
  ASSERT_EQ(sw_reset_switch(1), 0);
  ASSERT_EQ(acusim_output(1, 24, 400, &mode, &is, &it, &pat), 0);
  EXPECT_EQ(mode, ACU_SW_DISABLE);
  EXPECT_EQ(acusim_output(2, 24, 400, &mode, &is, &it, &pat), -1);
}

TEST_F(Switch, FarEndAudioReachesAVoiceChannelThroughTheBus) {
  const std::vector<unsigned char> pat = pattern(4000);
  ASSERT_EQ(acusim_rx_bytes(0, 1, pat.data(), pat.size(), 1), 0);
  ASSERT_EQ(sw(0, ACU_BUS_STREAM, 256, ACU_SW_CONNECT, 16, 1), 0);
  const int ch = open("dxxxB1C1");
  const std::vector<unsigned char> got = record(ch, 256, 6000);
  EXPECT_GE(run_in(got, pat), 5000u);
}

TEST_F(Switch, FarEndAudioFedInPiecesIsReceivedInItsPlace) {
  // Three pieces, the first a second ahead, the others each right after
  // the last: a voice channel hears them in a row.
  const std::vector<unsigned char> pat = pattern(6000);
  const std::int64_t first = acusim_bus_index() + 8000;
  std::int64_t at = first;
  for (std::size_t off = 0; off < pat.size(); off += 2000) {
    EXPECT_EQ(acusim_rx_feed(0, 1, off == 0 ? first : -1, pat.data() + off, 2000), at);
    at += 2000;
  }
  // Outside the window or the board: refused.
  EXPECT_EQ(acusim_rx_feed(0, 1, acusim_bus_index() + 12 * 8000, pat.data(), 10), -1);
  EXPECT_EQ(acusim_rx_feed(2, 1, -1, pat.data(), 10), -1);
  ASSERT_EQ(sw(0, ACU_BUS_STREAM, 256, ACU_SW_CONNECT, 16, 1), 0);
  const int ch = open("dxxxB1C1");
  const std::vector<unsigned char> got = record(ch, 256, 24000);
  EXPECT_NE(std::search(got.begin(), got.end(), pat.begin(), pat.end()), got.end());
}

// While every output carries a constant (an idled trunk, a silent far end
// nailed onto the bus) the frames sleep and count no lateness, yet the far
// end hears the idle pattern and a voice channel silence, as frame by
// frame; far-end audio wakes them at once, and they sleep again once it
// goes silent.
TEST_F(Switch, FramesSleepWhileEveryOutputCarriesAConstant) {
  ASSERT_EQ(sw(0, 16, 5, ACU_SW_PATTERN, 0, 0, ACU_IDLE_PATTERN), 0);
  ASSERT_EQ(sw(0, ACU_BUS_STREAM, 600, ACU_SW_CONNECT, 16, 5), 0);
  const int ch = open("dxxxB1C1");
  auto frames = [] {
    VSIM_LATENESS l{};
    acusim_lateness(&l, 1);
    return l.callbacks;
  };
  std::vector<unsigned char> got = heard(0, 5, 1600);
  EXPECT_EQ(std::count(got.begin(), got.end(), ACU_IDLE_PATTERN), 1600);
  frames();
  got = record(ch, 600, 4000);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0xD5), 4000);  // A-law silence
  got = heard(0, 5, 800);
  EXPECT_EQ(std::count(got.begin(), got.end(), ACU_IDLE_PATTERN), 800);
  EXPECT_EQ(frames(), 0u);

  const std::vector<unsigned char> pat = pattern(4000);
  const std::int64_t slept = acusim_bus_index();
  ASSERT_EQ(acusim_rx_bytes(0, 5, pat.data(), pat.size(), 1), 0);
  got = record(ch, 600, 6000);
  EXPECT_GE(run_in(got, pat), 5000u);
  EXPECT_GT(frames(), 0u);
  // What was transmitted asleep stays readable, and the pattern goes on.
  got.assign(1600, 0);
  EXPECT_EQ(acusim_tx_read(0, 5, slept - 1600, got.data(), 1600, 0), 1600);
  EXPECT_EQ(std::count(got.begin(), got.end(), ACU_IDLE_PATTERN), 1600);
  got = heard(0, 5, 800);
  EXPECT_EQ(std::count(got.begin(), got.end(), ACU_IDLE_PATTERN), 800);

  ASSERT_EQ(acusim_rx_silence(0, 5), 0);
  got = heard(0, 5, 800);  // a frame or two before they sleep again
  frames();
  got = heard(0, 5, 1600);
  EXPECT_EQ(std::count(got.begin(), got.end(), ACU_IDLE_PATTERN), 1600);
  EXPECT_EQ(frames(), 0u);
}

// A timeslot's ear sleeps while it is silent and wakes when it sounds: a
// channel's dialled digits reach another that has heard its silence.
TEST_F(Switch, DigitsOnATimeslotThatWasSilentAreHeard) {
  const int a = open("dxxxB2C1"), b = open("dxxxB2C2");
  const std::vector<unsigned char> got = record(b, vsim_xmit_ts(2, 1), 1600);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0xD5), 1600);
  ASSERT_EQ(dx_dial(a, "5", nullptr, EV_SYNC), 0);
  EXPECT_EQ(vsim_wait_digits(b, 1, 20000), 0);
}

TEST_F(Switch, VoiceChannelPlayReachesTheFarEnd) {
  const int ch = open("dxxxB1C2");
  std::vector<unsigned char> pat = pattern(24000);
  ASSERT_EQ(sw(0, 16, 1, ACU_SW_CONNECT, ACU_BUS_STREAM, vsim_xmit_ts(1, 2)), 0);
  std::thread play([&] {
    DX_IOTT io{};
    io.io_type = IO_MEM | IO_EOT;
    io.io_bufp = reinterpret_cast<char*>(pat.data());
    io.io_length = static_cast<long>(pat.size());
    EXPECT_EQ(dx_play(ch, &io, nullptr, kMode), 0);
  });
  ASSERT_EQ(vsim_wait_state(ch, CS_PLAY, 20000), 0);
  const std::vector<unsigned char> got = heard(0, 1, 4000);
  dx_stopch(ch, EV_ASYNC);
  play.join();
  EXPECT_GE(run_in(got, pat), 3800u);
}

// A play that ends just before its line is idled (an application hanging
// up after its last prompt) reaches the far end whole, then the idle
// pattern: what the bus carried before the switch changed goes out on the
// old routing, also the part the frame job had not moved yet.
TEST_F(Switch, APlayEndingJustBeforeTheLineIsIdledIsHeardWhole) {
  const int ch = open("dxxxB1C2");
  std::vector<unsigned char> pat = pattern(200);
  ASSERT_EQ(sw(0, 16, 1, ACU_SW_CONNECT, ACU_BUS_STREAM, vsim_xmit_ts(1, 2)), 0);
  // The trunk transmits from `from` on before the play begins.
  const std::int64_t from = acusim_bus_index() + 2 * ACU_FRAME_SAMPLES;
  unsigned char lead[ACU_FRAME_SAMPLES];
  ASSERT_EQ(acusim_tx_read(0, 1, from, lead, sizeof lead, 60000), ACU_FRAME_SAMPLES);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(sw(0, 16, 1, ACU_SW_CONNECT, ACU_BUS_STREAM, vsim_xmit_ts(1, 2)), 0);
    const std::int64_t start = acusim_bus_index();
    DX_IOTT io{};
    io.io_type = IO_MEM | IO_EOT;
    io.io_bufp = reinterpret_cast<char*>(pat.data());
    io.io_length = static_cast<long>(pat.size());
    ASSERT_EQ(dx_play(ch, &io, nullptr, kMode), 0);
    ASSERT_EQ(sw(0, 16, 1, ACU_SW_PATTERN, 0, 0, ACU_IDLE_PATTERN), 0);
    const int n = static_cast<int>(acusim_bus_index() - start) + 4 * ACU_FRAME_SAMPLES;
    std::vector<unsigned char> got(static_cast<std::size_t>(n));
    ASSERT_EQ(acusim_tx_read(0, 1, start, got.data(), n, 60000), n);
    const auto at = std::search(got.begin(), got.end(), pat.begin(), pat.end());
    ASSERT_NE(at, got.end());
    const auto pattern_from = std::find(at + 200, got.end(), ACU_IDLE_PATTERN);
    EXPECT_EQ(std::count(at + 200, pattern_from, 0xD5), pattern_from - (at + 200));
    EXPECT_EQ(std::count(pattern_from, got.end(), ACU_IDLE_PATTERN), got.end() - pattern_from);
    EXPECT_GT(got.end() - pattern_from, 0);
  }
}

TEST_F(Switch, JoinedTrunksHearEachOther) {
  // Channel 1 plays into trunk (0, 3); its far end is joined to that of
  // trunk (1, 4), whose received audio goes to bus 300, where channel 2
  // records it.
  const int player = open("dxxxB1C1");
  const int recorder = open("dxxxB1C2");
  std::vector<unsigned char> pat = pattern(48000);
  ASSERT_EQ(sw(0, 16, 3, ACU_SW_CONNECT, ACU_BUS_STREAM, vsim_xmit_ts(1, 1)), 0);
  ASSERT_EQ(acusim_join(0, 3, 1, 4), 0);
  ASSERT_EQ(sw(0, ACU_BUS_STREAM, 300, ACU_SW_CONNECT, 18, 4), 0);
  std::thread play([&] {
    DX_IOTT io{};
    io.io_type = IO_MEM | IO_EOT;
    io.io_bufp = reinterpret_cast<char*>(pat.data());
    io.io_length = static_cast<long>(pat.size());
    EXPECT_EQ(dx_play(player, &io, nullptr, kMode), 0);
  });
  ASSERT_EQ(vsim_wait_state(player, CS_PLAY, 20000), 0);
  const std::vector<unsigned char> got = record(recorder, 300, 8000);
  dx_stopch(player, EV_ASYNC);
  play.join();
  EXPECT_GE(run_in(got, pat), 6000u);
  // Parted, the far end of (1, 4) hears nothing more from (0, 3).
  ASSERT_EQ(acusim_join(0, 3, -1, 0), 0);
  std::vector<unsigned char> silent = record(recorder, 300, 2000);
  EXPECT_EQ(std::count(silent.begin() + 1000, silent.end(), 0xD5), 1000);
}

TEST_F(Switch, PatternsLoopsAndTrunkToTrunk) {
  // An idled timeslot carries 0x54.
  ASSERT_EQ(sw(0, 16, 5, ACU_SW_PATTERN, 0, 0, ACU_IDLE_PATTERN), 0);
  std::vector<unsigned char> got = heard(0, 5, 800);
  EXPECT_EQ(std::count(got.begin(), got.end(), ACU_IDLE_PATTERN), 800);
  // A timeslot looped through its paired stream: the far end hears itself.
  const std::vector<unsigned char> pat = pattern(4000);
  ASSERT_EQ(acusim_rx_bytes(0, 6, pat.data(), pat.size(), 1), 0);
  ASSERT_EQ(sw(0, 17, 6, ACU_SW_CONNECT, 16, 6), 0);
  ASSERT_EQ(sw(0, 16, 6, ACU_SW_CONNECT, 17, 6), 0);
  got = heard(0, 6, 2000);
  EXPECT_GE(run_in(got, pat), 1900u);
  // One trunk transmits what another receives.
  ASSERT_EQ(acusim_rx_bytes(1, 8, pat.data(), pat.size(), 1), 0);
  ASSERT_EQ(sw(0, 16, 7, ACU_SW_CONNECT, 18, 8), 0);
  got = heard(0, 7, 2000);
  EXPECT_GE(run_in(got, pat), 1900u);
  // An output no longer driven: the far end reads silence at once.
  ASSERT_EQ(sw(0, 16, 7, ACU_SW_DISABLE, 0, 0), 0);
  std::vector<unsigned char> none(400);
  EXPECT_EQ(acusim_tx_read(0, 7, acusim_bus_index() + 1000, none.data(), 400, 60000), 0);
  EXPECT_EQ(acusim_tx_read(0, 40, 0, none.data(), 400, 0), -1);
}

TEST_F(Switch, DigitsCrossTheSwitchBothWays) {
  // The far end's digits reach the channel hearing the trunk.
  const int ch = open("dxxxB1C3");
  long ts = 256;
  SC_TSINFO info{1, &ts};
  ASSERT_EQ(dx_listen(ch, &info), 0);
  ASSERT_EQ(sw(0, ACU_BUS_STREAM, 256, ACU_SW_CONNECT, 16, 2), 0);
  ASSERT_EQ(acusim_rx_digits(0, 2, "47#", DG_DTMF, 100, 100), 0);
  ASSERT_EQ(vsim_wait_digits(ch, 3, 20000), 0);
  DV_TPT tpt[1]{};
  tpt[0].tp_type = IO_EOT;
  tpt[0].tp_termno = DX_MAXDTMF;
  tpt[0].tp_length = 3;
  tpt[0].tp_flags = TF_LEVEL;
  DV_DIGIT d;
  ASSERT_EQ(dx_getdig(ch, tpt, &d, EV_SYNC), 3);
  EXPECT_STREQ(d.dg_value, "47#");
  // What the channel dials reaches the far end of the trunk it drives.
  ASSERT_EQ(sw(0, 16, 2, ACU_SW_CONNECT, ACU_BUS_STREAM, vsim_xmit_ts(1, 3)), 0);
  ASSERT_EQ(dx_dial(ch, "123", nullptr, EV_SYNC), 0);
  ASSERT_EQ(acusim_wait_digits(0, 2, 3, 20000), 0);
  char dialled[16] = {};
  EXPECT_EQ(acusim_tx_digits(0, 2, dialled, sizeof dialled), 3);
  EXPECT_STREQ(dialled, "123");
}

// One look at several timeslots: what each transmitted up to its distance
// behind the bus, the digits past those already taken, and a call; a look
// too large or without room for its samples is refused whole.
TEST_F(Switch, ALookTakesSeveralTimeslotsInOneExchange) {
  ASSERT_EQ(sw(0, 16, 5, ACU_SW_PATTERN, 0, 0, ACU_IDLE_PATTERN), 0);
  const std::int64_t first = acusim_bus_index() + 2 * ACU_FRAME_SAMPLES;
  heard(0, 5, 800);  // transmitted from `first` on
  const int ch = open("dxxxB1C3");
  ASSERT_EQ(sw(0, 16, 2, ACU_SW_CONNECT, ACU_BUS_STREAM, vsim_xmit_ts(1, 3)), 0);
  ASSERT_EQ(dx_dial(ch, "123", nullptr, EV_SYNC), 0);
  ASSERT_EQ(acusim_wait_digits(0, 2, 3, 20000), 0);
  ASSERT_GT(acutest::openin(0, 1), 0);
  const ACUSIM_NUMBERS n = acutest::numbers("4000", "5001");
  ASSERT_EQ(acusim_ring(0, 1, &n, 0), 0);

  // A look at a timeslot reading cap samples from read_first into out.
  auto look = [](int ts, std::int64_t read_first, int behind, int cap, unsigned char* out) {
    ACUSIM_LOOK l{};
    l.port = 0;
    l.ts = ts;
    l.read_first = read_first;
    l.behind = behind;
    l.cap = cap;
    l.out = out;
    l.timeout_ms = 60000;
    return l;
  };
  std::vector<unsigned char> out(800, 0);
  ACUSIM_LOOK l[3] = {look(5, first, 40, 800, out.data()), look(2, 0, 0, 0, nullptr),
                      look(40, 0, 0, 0, nullptr)};  // no such timeslot
  l[1].digits_seen = 1;
  l[1].call = ACUSIM_SLOT(0, 1);
  std::int64_t idx = -1;
  ASSERT_EQ(acusim_look(l, 3, &idx), 0);
  EXPECT_GE(idx, first + 800 - ACU_FRAME_SAMPLES);
  const int want = static_cast<int>(std::clamp<std::int64_t>(idx - 40 - first, 0, 800));
  EXPECT_EQ(l[0].read, want);
  EXPECT_EQ(std::count(out.begin(), out.begin() + want, ACU_IDLE_PATTERN), want);
  EXPECT_EQ(l[0].digits, 0);
  EXPECT_EQ(l[0].call_result, -1);
  EXPECT_EQ(l[1].read, 0);
  EXPECT_EQ(l[1].digits, 3);
  EXPECT_STREQ(l[1].fresh, "23");
  ASSERT_EQ(l[1].call_result, 0);
  EXPECT_EQ(l[1].state.port, 0);
  EXPECT_EQ(l[1].state.ts, 1);
  EXPECT_STREQ(l[1].state.calling, "4000");
  EXPECT_EQ(l[2].read, -1);
  EXPECT_EQ(l[2].digits, -1);

  std::vector<ACUSIM_LOOK> many(ACUSIM_MAX_LOOKS + 1, look(5, first, 0, 0, nullptr));
  std::vector<unsigned char> room(ACUSIM_LOOK_SAMPLES + 1);
  ACUSIM_LOOK wide = look(5, first, 0, ACUSIM_LOOK_SAMPLES + 1, room.data());
  ACUSIM_LOOK roomless = look(5, first, 0, 10, nullptr);
  EXPECT_EQ(acusim_look(many.data(), ACUSIM_MAX_LOOKS, nullptr), 0);
  EXPECT_EQ(acusim_look(many.data(), ACUSIM_MAX_LOOKS + 1, &idx), -1);
  EXPECT_EQ(acusim_look(&wide, 1, &idx), -1);
  EXPECT_EQ(acusim_look(&roomless, 1, &idx), -1);
  EXPECT_EQ(acusim_look(nullptr, 0, &idx), 0);
}

}  // namespace
