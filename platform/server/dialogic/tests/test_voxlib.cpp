// The voice library through its own calls, with the simulated caller of
// voxsim.h on the other side of the bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../codec.h"
#include "../dtmf.h"
#include "testenv.h"
#include "voxlib.h"
#include "voxsim.h"

namespace {

constexpr std::int64_t kMs = 1000000;

// A user-I/O stream: what a play reads, what a record wrote, and when.
struct Stream {
  std::mutex m;
  std::string data;  // play: the bytes to hand out
  std::size_t pos = 0;
  std::string got;  // record: the bytes received
  std::vector<std::int64_t> when;
  std::vector<unsigned> sizes;
  std::atomic<int> block_ms{0};  // a read blocks this long (real) once
};
Stream g_streams[16];

int uio_read(int fd, char* buf, unsigned n) {
  Stream& s = g_streams[fd];
  const int block = s.block_ms.exchange(0);
  if (block > 0) std::this_thread::sleep_for(std::chrono::milliseconds(block));
  std::lock_guard<std::mutex> g(s.m);
  s.when.push_back(vsim_now_ns());
  s.sizes.push_back(n);
  const std::size_t k = std::min<std::size_t>(n, s.data.size() - s.pos);
  std::memcpy(buf, s.data.data() + s.pos, k);
  s.pos += k;
  return static_cast<int>(k);
}
int uio_write(int fd, char* buf, unsigned n) {
  Stream& s = g_streams[fd];
  std::lock_guard<std::mutex> g(s.m);
  s.when.push_back(vsim_now_ns());
  s.sizes.push_back(n);
  s.got.append(buf, n);
  return static_cast<int>(n);
}
long uio_seek(int, long offset, int) { return offset; }

// A termination table from {condition, length, flags, data} rows.
struct Tpt {
  std::vector<DV_TPT> e;
  Tpt(std::initializer_list<std::array<unsigned short, 4>> rows) {
    for (const auto& r : rows) {
      DV_TPT t{};
      t.tp_type = IO_CONT;
      t.tp_termno = r[0];
      t.tp_length = r[1];
      t.tp_flags = r[2];
      t.tp_data = r[3];
      e.push_back(t);
    }
    e.back().tp_type = IO_EOT;
  }
  // The last entry links to another table.
  void link(Tpt& next) {
    e.back().tp_type = IO_LINK;
    e.back().tp_nextp = next.e.data();
  }
  DV_TPT* get() { return e.data(); }
};

DX_IOTT uio_iott(int handle) {
  DX_IOTT t{};
  t.io_type = IO_UIO | IO_EOT;
  t.io_fhandle = handle;
  t.io_length = -1;
  return t;
}

DX_IOTT mem_iott(void* buf, long len) {
  DX_IOTT t{};
  t.io_type = IO_MEM | IO_EOT;
  t.io_bufp = static_cast<char*>(buf);
  t.io_length = len;
  return t;
}

// 8 kHz 8-bit in the bus law (A-law by default).
constexpr unsigned short kMode8k = PM_SR8 | MD_PCM | PM_ALAW;
constexpr double kScale = 20.0;

class VoxLib : public ::testing::Test {
 protected:
  void SetUp() override {
    vsim_reset();
    ASSERT_EQ(vsim_set_clock_scale(kScale), 0);
    DX_UIO uio{uio_read, uio_write, uio_seek};
    ASSERT_EQ(dx_setuio(uio), 0);
    for (Stream& s : g_streams) {
      std::lock_guard<std::mutex> g(s.m);
      s.data.clear();
      s.pos = 0;
      s.got.clear();
      s.when.clear();
      s.sizes.clear();
      s.block_ms = 0;
    }
  }
  void TearDown() override {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    vsim_reset();
  }
  int open(const std::string& name) {
    const int d = dx_open(name.c_str(), 0);
    EXPECT_GT(d, 0) << name;
    return d;
  }
  template <typename F>
  void in_thread(F f) {
    threads_.emplace_back(f);
  }
  void join() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }
  // B2C3 (listener_) hears the timeslot of B1C1 and records 8 s of it into
  // heard_ on a thread of its own; B1C1's descriptor once it records.
  int record_a_player() {
    const int player = open("dxxxB1C1");
    listener_ = open("dxxxB2C3");
    long ts = vsim_xmit_ts(1, 1);
    SC_TSINFO info{1, &ts};
    EXPECT_EQ(dx_listen(listener_, &info), 0);
    heard_.assign(64000, '\0');
    in_thread([this] {
      DX_IOTT rec = mem_iott(heard_.data(), static_cast<long>(heard_.size()));
      ASSERT_EQ(dx_rec(listener_, &rec, nullptr, kMode8k), 0);
    });
    EXPECT_EQ(vsim_wait_state(listener_, CS_RECD, 20000), 0);
    return player;
  }
  static std::string pattern() {
    std::string audio;
    for (int i = 0; i < 4000; ++i) audio += static_cast<char>((i * 37) % 251);
    return audio;
  }
  std::vector<std::thread> threads_;
  int listener_ = -1;
  std::string heard_;
};

// ---- devices, errors, parameters ---------------------------------------------

TEST_F(VoxLib, DevicesOpenByNameAndUnknownNamesFail) {
  const int brd = open("dxxxB1");
  const int ch = open("dxxxB1C4");
  const int again = open("dxxxB1C4 ");  // a second descriptor of the same channel
  EXPECT_NE(ch, again);
  EXPECT_STREQ(ATDV_NAMEP(ch), "dxxxB1C4");
  EXPECT_STREQ(ATDV_NAMEP(brd), "dxxxB1");
  EXPECT_EQ(ATDV_SUBDEVS(brd), 4);
  EXPECT_EQ(ATDX_STATE(ch), CS_IDLE);
  for (const char* bad : {"dxxxB0", "dxxxB1C5", "dxxxB1C0", "dxxxB513", "dxxxb1", "dxxxB1C1x",
                          "dxxxB01", "dtiB1T1", "", "dxxxBC1"}) {
    errno = 0;
    EXPECT_EQ(dx_open(bad, 0), -1) << bad;
    EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), EDX_OPENFAIL) << bad;
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(dx_open(nullptr, 0), -1);
  EXPECT_STREQ(ATDV_ERRMSGP(SRL_DEVICE), "Device could not be opened");

  // Board calls on a channel and channel calls on a board fail on that device.
  SC_TSINFO ts{};
  EXPECT_EQ(dx_getxmitslot(brd, &ts), -1);
  EXPECT_EQ(ATDV_LASTERR(brd), EDX_BADDEV);
  EXPECT_STREQ(ATDV_ERRMSGP(brd), "Invalid device descriptor");
  EXPECT_EQ(dx_route(ch, 1, 0), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADDEV);
  EXPECT_EQ(ATDX_STATE(brd), AT_FAILURE);
  // A closed or made-up descriptor fails with the library's error.
  EXPECT_EQ(dx_close(again), 0);
  EXPECT_EQ(dx_stopch(again, EV_SYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), EDX_BADDEV);
  EXPECT_EQ(ATDX_STATE(9999), AT_FAILURE);
  EXPECT_EQ(dx_close(again), -1);

  // More boards only while nothing is open.
  EXPECT_EQ(vsim_set_boards(600), -1);
  vsim_reset();
  EXPECT_EQ(vsim_set_boards(600), 0);
  EXPECT_GT(dx_open("dxxxB600C1", 0), 0);
}

TEST_F(VoxLib, ChannelInformationAndParameters) {
  const int brd = open("dxxxB3");
  const int ch = open("dxxxB3C2");
  long slot = -1;
  SC_TSINFO ts{1, &slot};
  ASSERT_EQ(dx_getxmitslot(ch, &ts), 0);
  EXPECT_EQ(slot, 2048 + 4 * 2 + 1);
  EXPECT_EQ(slot, vsim_xmit_ts(3, 2));

  CT_DEVINFO info{};
  ASSERT_EQ(dx_getctinfo(ch, &info), 0);
  EXPECT_EQ(info.ct_busmode, CT_BMSCBUS);
  EXPECT_EQ(info.ct_busencoding, CT_BEALAW);
  ASSERT_EQ(vsim_set_bus_law(VSIM_MULAW), 0);
  ASSERT_EQ(dx_getctinfo(ch, &info), 0);
  EXPECT_EQ(info.ct_busencoding, CT_BEULAW);

  int v = 0x2000;
  EXPECT_EQ(dx_setparm(ch, DXCH_DTINITSET, &v), 0);
  v = 7;
  EXPECT_EQ(dx_setparm(brd, 0x20800402, &v), 0);
  int got = 0;
  EXPECT_EQ(dx_getparm(ch, DXCH_DTINITSET, &got), 0);
  EXPECT_EQ(got, 0x2000);
  EXPECT_EQ(dx_getparm(brd, 0x20800402, &got), 0);
  EXPECT_EQ(got, 7);
  EXPECT_EQ(dx_setparm(ch, 0x20800402, &v), -1);  // a board parameter on a channel
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADPARM);
  EXPECT_EQ(dx_setparm(brd, DXCH_DTINITSET, &v), -1);
  EXPECT_EQ(dx_setparm(ch, DXCH_DTINITSET, nullptr), -1);

  struct {
    int code;
    long bytes;
  } sizes[] = {{DX_XFER_4K, 4096}, {DX_XFER_8K, 8192}, {DX_XFER_16K, 16384},
               {DX_XFER_2K, 2048}, {DX_XFER_1K, 1024}, {DX_XFER_1536, 1536}};
  EXPECT_EQ(ATDX_XFERBUFSIZE(ch), 16384);
  for (auto s : sizes) {
    ASSERT_EQ(dx_setchxfercnt(ch, s.code), 0);
    EXPECT_EQ(ATDX_XFERBUFSIZE(ch), s.bytes);
  }
  EXPECT_EQ(dx_setchxfercnt(ch, 7), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADPARM);

  DX_QUALTMPLT t{};
  t.qt_data[0] = 42;
  EXPECT_EQ(dx_setqualtmplate(brd, 1, &t), 0);
  DX_QUALTMPLT back{};
  EXPECT_EQ(dx_getqualtmplate(brd, 1, &back), 0);
  EXPECT_EQ(back.qt_data[0], 42);
  EXPECT_EQ(dx_getqualtmplate(brd, DX_MAXQUALTMPLT + 1, &back), -1);
  EXPECT_EQ(ATDV_LASTERR(brd), EDX_MAXTMPLT);
}

TEST_F(VoxLib, ScriptedFailuresAndBusyChannels) {
  const int ch = open("dxxxB1C1");
  const int other = open("dxxxB1C2");
  ASSERT_EQ(vsim_fail(ch, "dx_play", EDX_SH_BADCMD, 1), 0);
  ASSERT_EQ(vsim_fail(0, "dx_clrdigbuf", EDX_SYSTEM, 2), 0);
  DX_IOTT io = uio_iott(1);
  EXPECT_EQ(dx_play(other, &io, nullptr, kMode8k), 0);  // not that device
  EXPECT_EQ(dx_play(ch, &io, nullptr, kMode8k), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_SH_BADCMD);
  EXPECT_EQ(ATDX_STATE(ch), CS_IDLE);
  EXPECT_EQ(dx_play(ch, &io, nullptr, kMode8k), 0);  // once only
  EXPECT_EQ(dx_clrdigbuf(other), -1);
  EXPECT_EQ(dx_clrdigbuf(ch), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_SYSTEM);
  EXPECT_EQ(dx_clrdigbuf(ch), 0);

  // A second function while one runs.
  Tpt long_wait{{DX_MAXTIME, 600, 0, 0}};
  in_thread([&] {
    DV_DIGIT d;
    EXPECT_EQ(dx_getdig(ch, long_wait.get(), &d, EV_SYNC), 0);
  });
  ASSERT_EQ(vsim_wait_state(ch, CS_GTDIG, 10000), 0);
  EXPECT_EQ(dx_play(ch, &io, nullptr, kMode8k), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BUSY);
  EXPECT_EQ(dx_stopch(ch, EV_SYNC), 0);
  EXPECT_EQ(ATDX_STATE(ch), CS_IDLE);
  join();
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_USRSTOP);

  // Bad tables and modes.
  Tpt bad{{99, 1, 0, 0}};
  EXPECT_EQ(dx_play(ch, &io, bad.get(), kMode8k), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADTPT);
  EXPECT_EQ(dx_play(ch, nullptr, nullptr, kMode8k), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADIOTT);
  EXPECT_EQ(dx_play(ch, &io, nullptr, PM_SR6 | PM_SR8), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADPARM);
  EXPECT_EQ(dx_play(ch, &io, nullptr, kMode8k | EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_NOSUPPORT);
}

// ---- media ---------------------------------------------------------------------

TEST_F(VoxLib, PlayPullsDataAtTheCodingRateAndEndsAtItsEnd) {
  struct Case {
    unsigned short mode;
    int xfer_code;
    unsigned xfer;
    std::int64_t bytes_per_sec;
  } cases[] = {{kMode8k, DX_XFER_1K, 1024, 8000},
               {PM_SR6 | MD_ADPCM, DX_XFER_2K, 2048, 3000},
               {PM_SR6 | MD_PCM, DX_XFER_1536, 1536, 6000}};
  const int ch = open("dxxxB1C1");
  ASSERT_EQ(vsim_capture(ch, 1 << 20), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Stream& s = g_streams[1];
    s.data.clear();
    for (int i = 0; i < 6 * static_cast<int>(c.xfer) + 300; ++i) s.data += static_cast<char>(i * 7);
    s.pos = 0;
    s.when.clear();
    s.sizes.clear();
    ASSERT_EQ(dx_setchxfercnt(ch, c.xfer_code), 0);
    ASSERT_EQ(vsim_capture(ch, 1 << 20), 0);
    DX_IOTT io = uio_iott(1);
    const std::int64_t before = vsim_now_ns();
    ASSERT_EQ(dx_play(ch, &io, nullptr, c.mode), 0);
    const std::int64_t after = vsim_now_ns();
    EXPECT_EQ(ATDX_TERMMSK(ch), TM_EOD);
    EXPECT_EQ(ATDX_TRCOUNT(ch), static_cast<long>(s.data.size()));
    // Seven reads of the transfer size; the seventh is short and ends it.
    ASSERT_EQ(s.when.size(), 7u);
    for (unsigned n : s.sizes) EXPECT_EQ(n, c.xfer);
    const std::int64_t period = c.xfer * 1000000000LL / c.bytes_per_sec;
    for (std::size_t k = 0; k < s.when.size(); ++k)
      EXPECT_GE(s.when[k], before + static_cast<std::int64_t>(k) * period) << "read " << k;
    // The play lasts as long as its bytes take at the rate, on the board's
    // own clock (when this thread sees the end depends on the machine).
    const std::int64_t length =
        static_cast<std::int64_t>(s.data.size()) * 1000000000LL / c.bytes_per_sec;
    EXPECT_GE(after - before, length);
    std::int64_t start = 0, end = 0;
    ASSERT_EQ(vsim_last_span(ch, &start, &end), 0);
    EXPECT_GE(start, before);
    EXPECT_LE(end, after);
    EXPECT_GE(end - start, length);
    EXPECT_LT(end - start, length + 10 * kMs);
    std::string played(s.data.size(), '\0');
    EXPECT_EQ(vsim_played(ch, played.data(), played.size()), s.data.size());
    EXPECT_EQ(played, s.data);
  }
}

TEST_F(VoxLib, MemoryAndFileTablesChainTheirEntries) {
  const int ch = open("dxxxB1C1");
  ASSERT_EQ(vsim_capture(ch, 1 << 20), 0);
  char none[4] = {'z', 'z', 'z', 'z'};
  EXPECT_EQ(vsim_played(ch, none, sizeof none), 0u);  // nothing played yet
  EXPECT_EQ(std::string(none, 4), "zzzz");
  std::string a(1000, 'a'), b(500, 'b');
  const std::string path = vstest::work_dir() + "/part.vox";
  vstest::write_file(path, std::string(300, 'x') + std::string(700, 'c'));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  DX_IOTT io[3] = {mem_iott(a.data(), 1000), mem_iott(b.data(), 200), {}};
  io[0].io_type = IO_MEM | IO_CONT;
  io[1].io_type = IO_MEM | IO_LINK;
  io[1].io_nextp = &io[2];
  io[2].io_type = IO_DEV | IO_EOT;
  io[2].io_fhandle = fd;
  io[2].io_offset = 300;
  io[2].io_length = -1;
  ASSERT_EQ(dx_play(ch, io, nullptr, kMode8k), 0);
  ::close(fd);
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_EOD);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 1900);
  std::string played(1900, '\0');
  ASSERT_EQ(vsim_played(ch, played.data(), played.size()), 1900u);
  EXPECT_EQ(played, a + b.substr(0, 200) + std::string(700, 'c'));

  // dx_playf plays a whole file; a record into memory stops when it is full.
  ASSERT_EQ(dx_playf(ch, path.c_str(), nullptr, PM_SR8 | MD_PCM), 0);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 1000);
  EXPECT_EQ(dx_playf(ch, "no-such-file", nullptr, kMode8k), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_SYSTEM);
  std::string into(3000, '\0');
  DX_IOTT rec = mem_iott(into.data(), 3000);
  ASSERT_EQ(dx_rec(ch, &rec, nullptr, kMode8k), 0);
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_EOD);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 3000);
  EXPECT_EQ(into, std::string(3000, '\xD5'));  // nobody on the line: A-law silence

  // dx_recf records into a new file until the table ends it.
  const std::string out = vstest::work_dir() + "/rec.vox";
  vstest::write_file(out, std::string(50000, 'z'));
  Tpt second{{DX_MAXTIME, 10, 0, 0}};
  ASSERT_EQ(dx_recf(ch, out.c_str(), second.get(), PM_SR6 | MD_ADPCM), 0);
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_MAXTIME);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 3000);
  EXPECT_EQ(vstest::read_file(out).size(), 3000u);
}

TEST_F(VoxLib, RecordStopsPromptlyWhenStoppedFromAnotherThread) {
  const int ch = open("dxxxB1C3");
  ASSERT_EQ(dx_setchxfercnt(ch, DX_XFER_1K), 0);
  Tpt five_minutes{{DX_MAXTIME, 3000, 0, 0}};
  DX_IOTT io = uio_iott(2);
  // Media time stands still from the stop on: the record ends on the stop
  // itself, not on a later frame, however slow the machine is.
  std::atomic<std::int64_t> stopped{0};
  in_thread([&] {
    ASSERT_EQ(vsim_wait_callbacks(ch, 3, 20000), 0);  // data is flowing
    EXPECT_EQ(ATDX_STATE(ch), CS_RECD);
    ASSERT_EQ(vsim_hold_clock(1), 0);
    stopped = vsim_now_ns();
    EXPECT_EQ(dx_stopch(ch, EV_ASYNC), 0);
  });
  ASSERT_EQ(dx_rec(ch, &io, five_minutes.get(), kMode8k), 0);
  const std::int64_t returned = vsim_now_ns();
  join();
  ASSERT_EQ(vsim_hold_clock(0), 0);
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_USRSTOP);
  EXPECT_LT(returned - stopped.load(), 200 * kMs) << "media ns from the stop to the return";
  Stream& s = g_streams[2];
  // Whole blocks, then what was recorded up to the stop; all of it counted.
  ASSERT_GE(s.sizes.size(), 3u);
  for (std::size_t i = 0; i + 1 < s.sizes.size(); ++i) EXPECT_EQ(s.sizes[i], 1024u);
  EXPECT_LE(s.sizes.back(), 1024u);
  EXPECT_EQ(ATDX_TRCOUNT(ch), static_cast<long>(s.got.size()));

  // A synchronous stop returns once the channel is idle; a stop of an idle
  // channel does nothing.
  in_thread([&] {
    ASSERT_EQ(vsim_wait_state(ch, CS_RECD, 20000), 0);
    EXPECT_EQ(dx_stopch(ch, EV_SYNC), 0);
    EXPECT_EQ(ATDX_STATE(ch), CS_IDLE);
  });
  ASSERT_EQ(dx_rec(ch, &io, five_minutes.get(), kMode8k), 0);
  join();
  EXPECT_EQ(dx_stopch(ch, EV_SYNC), 0);
}

TEST_F(VoxLib, RecordTimeLimitOnTheScaledClock) {
  ASSERT_EQ(vsim_set_clock_scale(20000), 0);
  const int ch = open("dxxxB2C1");
  Tpt five_minutes{{DX_MAXTIME, 3000, 0, 0}};
  DX_IOTT io = uio_iott(3);
  const auto real0 = std::chrono::steady_clock::now();
  ASSERT_EQ(dx_rec(ch, &io, five_minutes.get(), kMode8k), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(20));
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_MAXTIME);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 300L * 8000);
  EXPECT_EQ(g_streams[3].got.size(), 300u * 8000);
  // ADPCM at 6 kHz: 3000 bytes a second.
  g_streams[3].got.clear();
  Tpt ten_seconds{{DX_MAXTIME, 100, 0, 0}};
  ASSERT_EQ(dx_rec(ch, &io, ten_seconds.get(), PM_SR6 | MD_ADPCM), 0);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 30000);
}

TEST_F(VoxLib, StopsCanBeDelayedOrIgnored) {
  const int ch = open("dxxxB1C1");
  DX_IOTT io = uio_iott(4);
  Tpt minute{{DX_MAXTIME, 600, 0, 0}};
  ASSERT_EQ(vsim_stop_ignore(ch, 1), 0);
  ASSERT_EQ(vsim_stop_delay(ch, 2000), 0);
  std::atomic<std::int64_t> stop_at{0};
  // Media time stands still from t0 until the record runs: it begins at t0
  // however slow the machine is.
  ASSERT_EQ(vsim_hold_clock(1), 0);
  in_thread([&] {
    ASSERT_EQ(vsim_wait_state(ch, CS_RECD, 20000), 0);
    ASSERT_EQ(vsim_hold_clock(0), 0);
    EXPECT_EQ(dx_stopch(ch, EV_ASYNC), 0);  // ignored
    vsim_sleep_ms(500);
    EXPECT_EQ(ATDX_STATE(ch), CS_RECD);
    stop_at = vsim_now_ns();
    EXPECT_EQ(dx_stopch(ch, EV_SYNC), 0);  // reaches the channel 2 s later
    EXPECT_GE(vsim_now_ns() - stop_at, 2000 * kMs);
  });
  const std::int64_t t0 = vsim_now_ns();
  ASSERT_EQ(dx_rec(ch, &io, minute.get(), kMode8k), 0);
  join();
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_USRSTOP);
  // Recorded up to the delayed stop: from the start to the stop plus 2 s.
  const long expect = static_cast<long>((stop_at - t0 + 2000 * kMs) / 125000);
  const long slack = static_cast<long>(8 * 50 * kScale);  // 50 ms real, in bytes
  EXPECT_GE(ATDX_TRCOUNT(ch), expect - slack);
  EXPECT_LE(ATDX_TRCOUNT(ch), expect + slack);
}

// ---- digits and tones ------------------------------------------------------------

TEST_F(VoxLib, DigitsEndGetDigOnTheMaskWithTheirTypes) {
  // Paced: a time-out cannot end a function before the channel has heard
  // the digits dialled ahead of it, however late a loaded machine runs its
  // listening.
  ASSERT_EQ(vsim_pace_clock(1), 0);
  const int ch = open("dxxxB1C1");
  const long line = 300;
  long ts = line;
  SC_TSINFO info{1, &ts};
  ASSERT_EQ(dx_listen(ch, &info), 0);
  // Up to 31 digits, '#' ends, ten seconds at most: at real time, so that
  // the function's end is measured well inside the ten seconds even when
  // this thread is held up around it.
  ASSERT_EQ(vsim_set_clock_scale(1), 0);
  Tpt tpt{{DX_MAXDTMF, 31, TF_LEVEL | TF_USE, 0},
          {DX_DIGMASK, DM_P, TF_LEVEL, 0},
          {DX_MAXTIME, 100, 0, 0}};
  in_thread([&] {
    ASSERT_EQ(vsim_wait_state(ch, CS_GTDIG, 20000), 0);
    ASSERT_EQ(vsim_ts_digits(line, "12#", DG_DTMF, 50, 100), 0);
  });
  DV_DIGIT d{};
  const std::int64_t t0 = vsim_now_ns();
  ASSERT_EQ(dx_getdig(ch, tpt.get(), &d, EV_SYNC), 3);
  join();
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_DIGIT);
  EXPECT_STREQ(d.dg_value, "12#");
  EXPECT_STREQ(d.dg_type, "000");
  EXPECT_LT(vsim_now_ns() - t0, 10000 * kMs);
  EXPECT_EQ(ATDX_BUFDIGS(ch), 0);
  ASSERT_EQ(vsim_set_clock_scale(kScale), 0);

  // Dial pulses count only once the channel detects them.
  ASSERT_EQ(vsim_ts_digits(line, "7", DG_DPD, 0, 0), 0);
  ASSERT_EQ(vsim_ts_digits(line, "5", DG_DTMF, 100, 0), 0);
  Tpt one{{DX_MAXDTMF, 1, TF_LEVEL | TF_USE, 0}, {DX_MAXTIME, 50, 0, 0}};
  ASSERT_EQ(dx_getdig(ch, one.get(), &d, EV_SYNC), 1);
  EXPECT_STREQ(d.dg_value, "5");
  ASSERT_EQ(dx_setdigtyp(ch, D_DTMF | D_DPDZ), 0);
  ASSERT_EQ(vsim_ts_digits(line, "7", DG_DPD, 0, 0), 0);
  ASSERT_EQ(dx_getdig(ch, one.get(), &d, EV_SYNC), 1);
  EXPECT_STREQ(d.dg_value, "7");
  EXPECT_STREQ(d.dg_type, "2");
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_MAXDTMF);

  // Buffered digits count at once with TF_LEVEL; the time-outs end the rest.
  ASSERT_EQ(vsim_ts_digits(line, "489", DG_DTMF, 0, 10), 0);
  ASSERT_EQ(vsim_wait_digits(ch, 3, 20000), 0);
  Tpt two{{DX_MAXDTMF, 2, TF_LEVEL, 0}, {DX_MAXTIME, 50, 0, 0}};
  ASSERT_EQ(dx_getdig(ch, two.get(), &d, EV_SYNC), 2);
  EXPECT_STREQ(d.dg_value, "48");
  EXPECT_EQ(ATDX_BUFDIGS(ch), 1);
  ASSERT_EQ(dx_clrdigbuf(ch), 0);
  struct {
    Tpt tpt;
    long mask;
    int count;
  } timeouts[] = {{{{DX_MAXTIME, 5, 0, 0}}, TM_MAXTIME, 0},
                  {{{DX_IDDTIME, 5, 0, 0}, {DX_MAXTIME, 100, 0, 0}}, TM_IDDTIME, 1}};
  for (auto& c : timeouts) {
    if (c.count > 0) {
      ASSERT_EQ(vsim_ts_digits(line, "9", DG_DTMF, 100, 0), 0);
    }
    ASSERT_EQ(dx_getdig(ch, c.tpt.get(), &d, EV_SYNC), c.count);
    EXPECT_EQ(ATDX_TERMMSK(ch), c.mask);
  }
}

TEST_F(VoxLib, HangUpEndsAPlayThroughTheHangUpChain) {
  const int ch = open("dxxxB1C1");
  const long line = 301;
  long ts = line;
  SC_TSINFO info{1, &ts};
  ASSERT_EQ(dx_listen(ch, &info), 0);
  ASSERT_EQ(dx_bldst(201, 425, 50, TN_LEADING), 0);
  ASSERT_EQ(dx_addtone(ch, 0, 0), 0);
  ASSERT_EQ(dx_setevtmsk(ch, DM_LCOFF), 0);
  // The line's hang-up table: loop current off for 100 ms, or tone 201.
  Tpt hangup{{DX_LCOFF, 10, TF_LEVEL | TF_CLREND | TF_USE, 0},
             {DX_TONE, 201, TF_LEVEL | TF_CLREND | TF_USE, DX_TONEON}};
  // The play table: a digit, then (linked) the hang-up table.
  Tpt play{{DX_MAXDTMF, 1, TF_LEVEL | TF_USE, 0}, {DX_MAXTIME, 3000, 0, 0}};
  play.link(hangup);
  struct {
    int kind;
    long mask;
    std::int64_t ends_ms;  // after the hang-up is scripted
  } cases[] = {{VSIM_HUP_TONE, TM_TONE, 300}, {VSIM_HUP_LCOFF, TM_LCOFF, 400}};
  for (auto& c : cases) {
    Stream& s = g_streams[5];
    s.data.assign(8000 * 60, '\x55');
    s.pos = 0;
    ASSERT_EQ(vsim_ts_clear(line), 0);
    // Media time stands still until the hang-up is scripted, and then runs
    // no faster than the play takes its audio: the play ends where the
    // hang-up falls however slow the machine is.
    ASSERT_EQ(vsim_pace_clock(1), 0);
    ASSERT_EQ(vsim_hold_clock(1), 0);
    in_thread([&] {
      ASSERT_EQ(vsim_wait_state(ch, CS_PLAY, 20000), 0);
      ASSERT_EQ(vsim_ts_hangup(line, c.kind, 201, 300), 0);
      ASSERT_EQ(vsim_hold_clock(0), 0);
    });
    DX_IOTT io = uio_iott(5);
    ASSERT_EQ(dx_play(ch, &io, play.get(), kMode8k), 0);
    join();
    ASSERT_EQ(vsim_pace_clock(0), 0);
    EXPECT_EQ(ATDX_TERMMSK(ch), c.mask);
    // Played up to the hang-up (8 bytes a millisecond; the play and the
    // script start at one media instant, so within a millisecond of it), and
    // no further than 50 ms of real time at the test's clock scale.
    EXPECT_GE(ATDX_TRCOUNT(ch), (c.ends_ms - 1) * 8);
    EXPECT_LE(ATDX_TRCOUNT(ch), c.ends_ms * 8 + static_cast<long>(8 * 50 * kScale));
    DX_EBLK e{};
    ASSERT_EQ(dx_getevt(ch, &e, 0), 0);
    if (c.kind == VSIM_HUP_TONE) {
      EXPECT_EQ(ATDX_TONEID(ch), 201);
      EXPECT_EQ(e.ev_event, DE_TONEON);
      EXPECT_EQ(e.ev_data, 201);
    } else {
      EXPECT_EQ(e.ev_event, DE_LCOF);
    }
    EXPECT_EQ(dx_getevt(ch, &e, 0), -1);
    EXPECT_EQ(ATDV_LASTERR(ch), EDX_TIMEOUT);
    // TF_CLREND used the hang-up up: the next function does not end on it.
    Tpt short_wait{{DX_MAXTIME, 2, 0, 0}};
    short_wait.link(hangup);
    DV_DIGIT d;
    ASSERT_EQ(dx_getdig(ch, short_wait.get(), &d, EV_SYNC), 0);
    EXPECT_EQ(ATDX_TERMMSK(ch), TM_MAXTIME);
  }
}

TEST_F(VoxLib, ToneDefinitionsAndStandardTones) {
  const int ch = open("dxxxB1C1");
  EXPECT_EQ(dx_bldst(0, 425, 50, TN_LEADING), -1);
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), EDX_TONEID);
  EXPECT_EQ(dx_bldst(10, 4000, 50, TN_LEADING), -1);
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), EDX_FREQDET);
  ASSERT_EQ(dx_blddtcad(10, 350, 20, 440, 20, 50, 65486, 0, 0, 0), 0);
  ASSERT_EQ(dx_addtone(ch, 'e', DG_USER5), 0);
  EXPECT_EQ(dx_addtone(ch, 'e', DG_USER5), -1);  // the same tone again
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_TONEID);
  ASSERT_EQ(dx_bldstcad(11, 1000, 20, 10, 5, 10, 5, 3), 0);
  ASSERT_EQ(dx_addtone(ch, 0, 0), 0);
  // A detected tone with a digit puts the digit, of its type, in the buffer.
  long ts = 302;
  SC_TSINFO info{1, &ts};
  ASSERT_EQ(dx_listen(ch, &info), 0);
  ASSERT_EQ(vsim_ts_tone(302, 10, 0, 100), 0);
  Tpt one{{DX_MAXDTMF, 1, TF_LEVEL, 0}, {DX_MAXTIME, 50, 0, 0}};
  DV_DIGIT d;
  ASSERT_EQ(dx_getdig(ch, one.get(), &d, EV_SYNC), 1);
  EXPECT_STREQ(d.dg_value, "e");
  EXPECT_STREQ(d.dg_type, "8");
  DX_EBLK e;
  ASSERT_EQ(dx_getevt(ch, &e, 1), 0);
  EXPECT_EQ(e.ev_event, DE_TONEON);
  ASSERT_EQ(dx_getevt(ch, &e, 1), 0);  // the tone ended after 100 ms
  EXPECT_EQ(e.ev_event, DE_TONEOFF);
  ASSERT_EQ(dx_distone(ch, 10, DM_TONEON | DM_TONEOFF), 0);
  EXPECT_EQ(dx_distone(ch, 12, DM_TONEON), -1);
  ASSERT_EQ(dx_deltones(ch), 0);
  ASSERT_EQ(vsim_ts_tone(302, 11, 0, 50), 0);
  EXPECT_EQ(dx_getevt(ch, &e, 1), -1);  // no tone of the channel any more

  ASSERT_EQ(dx_chgfreq(TID_BUSY1, 400, 30, 0, 0), 0);
  ASSERT_EQ(dx_chgdur(TID_BUSY1, 40, 5, 45, 6), 0);
  ASSERT_EQ(dx_chgrepcnt(TID_BUSY1, 3), 0);
  VSIM_TONEDEF t{};
  ASSERT_EQ(vsim_std_tone(TID_BUSY1, &t), 0);
  EXPECT_EQ(t.freq1, 400);
  EXPECT_EQ(t.offtime, 45);
  EXPECT_EQ(t.repcnt, 3);
  EXPECT_EQ(dx_chgfreq(257, 400, 30, 0, 0), -1);
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), EDX_TONEID);
}

TEST_F(VoxLib, DialIsCapturedHeardAndAnalysed) {
  // At real time: the other channel hears the digits in the audio, and the
  // bus keeps two seconds of it, at twenty times real time a tenth of a
  // second, less than a loaded machine held the listening back.
  ASSERT_EQ(vsim_set_clock_scale(1), 0);
  const int a = open("dxxxB1C1");
  const int b = open("dxxxB1C2");
  long ts = vsim_xmit_ts(1, 1);
  SC_TSINFO info{1, &ts};
  ASSERT_EQ(dx_listen(b, &info), 0);  // b hears what a dials
  const std::int64_t t0 = vsim_now_ns();
  ASSERT_EQ(dx_dial(a, "12#", nullptr, EV_SYNC), 0);
  EXPECT_GE(vsim_now_ns() - t0, 300 * kMs);  // 100 ms a digit
  EXPECT_EQ(ATDX_TERMMSK(a), TM_NORMTERM);
  Tpt three{{DX_MAXDTMF, 3, TF_LEVEL, 0}, {DX_MAXTIME, 50, 0, 0}};
  DV_DIGIT d;
  ASSERT_EQ(dx_getdig(b, three.get(), &d, EV_SYNC), 3);
  EXPECT_STREQ(d.dg_value, "12#");

  ASSERT_EQ(dx_setdigtyp(b, D_DTMF | D_DPD), 0);
  ASSERT_EQ(dx_dial(a, "P3", nullptr, EV_SYNC), 0);  // 3 pulses and the pause
  Tpt any{{DX_MAXDTMF, 1, TF_LEVEL, 0}, {DX_MAXTIME, 50, 0, 0}};
  ASSERT_EQ(dx_getdig(b, any.get(), &d, EV_SYNC), 1);
  EXPECT_STREQ(d.dg_type, "2");
  EXPECT_EQ(dx_dial(a, "1x", nullptr, EV_SYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(a), EDX_BADPARM);
  ASSERT_EQ(dx_dial(a, "T", nullptr, EV_SYNC), 0);

  // Call analysis: scripted outcomes in order, then the default.
  VSIM_CPA busy{CR_BUSY, 0, 0, 0, 0, TID_BUSY1, 2000};
  VSIM_CPA answered{CR_CNCT, CON_PVD, 150, 0, 0, 0, 0};
  ASSERT_EQ(vsim_cpa_push(a, &busy), 0);
  ASSERT_EQ(vsim_cpa_push(a, &answered), 0);
  DX_CAP cap;
  dx_clrcap(&cap);
  in_thread([&] { EXPECT_EQ(vsim_wait_state(a, CS_CALL, 20000), 0); });
  ASSERT_EQ(dx_dial(a, "", &cap, DX_CALLP), 0);
  join();
  EXPECT_EQ(ATDX_CPTERM(a), CR_BUSY);
  EXPECT_EQ(ATDX_CRTNID(a), TID_BUSY1);
  ASSERT_EQ(dx_dial(a, "5", &cap, DX_CALLP), 0);
  EXPECT_EQ(ATDX_CPTERM(a), CR_CNCT);
  EXPECT_EQ(ATDX_CONNTYPE(a), CON_PVD);
  EXPECT_EQ(ATDX_ANSRSIZ(a), 150);
  ASSERT_EQ(dx_dial(a, "", &cap, DX_CALLP), 0);
  EXPECT_EQ(ATDX_CPTERM(a), CR_CNCT);
  EXPECT_EQ(ATDX_CONNTYPE(a), CON_CAD);
  // A stopped analysis.
  VSIM_CPA slow{CR_NOANS, 0, 0, 0, 0, 0, 60000};
  ASSERT_EQ(vsim_cpa_push(a, &slow), 0);
  in_thread([&] {
    ASSERT_EQ(vsim_wait_state(a, CS_CALL, 20000), 0);
    EXPECT_EQ(dx_stopch(a, EV_ASYNC), 0);
  });
  ASSERT_EQ(dx_dial(a, "", &cap, DX_CALLP), 0);
  join();
  EXPECT_EQ(ATDX_CPTERM(a), CR_STOPD);
  char dialled[64];
  EXPECT_EQ(vsim_dialled(a, dialled, sizeof dialled), 7u);
  EXPECT_STREQ(dialled, "12#P3T5");
}

// What the caller's audio carries reaches the channel as digits and
// events: DTMF keys, and a tone the channel added while it sounds.
TEST_F(VoxLib, DigitsAndTonesAreHeardInTheCallersAudio) {
  const int ch = open("dxxxB1C1");
  long ts = 304;
  SC_TSINFO info{1, &ts};
  ASSERT_EQ(dx_listen(ch, &info), 0);
  ASSERT_EQ(dx_bldst(20, 1000, 30, TN_LEADING), 0);
  ASSERT_EQ(dx_addtone(ch, 0, 0), 0);
  std::vector<std::int16_t> keys;
  voxsim::append_silence(keys, 100);
  ASSERT_TRUE(voxsim::append_dtmf(keys, "159#", 50, 50));
  std::vector<std::uint8_t> bus;
  voxsim::Encoder({voxsim::Format::alaw, 8000}).encode(keys.data(), keys.size(), bus);
  ASSERT_EQ(vsim_ts_bytes(ts, bus.data(), bus.size(), 0), 0);
  Tpt four{{DX_MAXDTMF, 4, 0, 0}, {DX_MAXTIME, 100, 0, 0}};
  DV_DIGIT d;
  ASSERT_EQ(dx_getdig(ch, four.get(), &d, EV_SYNC), 4);
  EXPECT_STREQ(d.dg_value, "159#");
  EXPECT_STREQ(d.dg_type, "0000");
  DX_EBLK e;
  EXPECT_EQ(dx_getevt(ch, &e, 0), -1);  // no tone in DTMF

  ASSERT_EQ(vsim_ts_sine(ts, 1000, 15), 0);
  ASSERT_EQ(dx_getevt(ch, &e, 10), 0);
  EXPECT_EQ(e.ev_event, DE_TONEON);
  EXPECT_EQ(e.ev_data, 20);
  ASSERT_EQ(vsim_ts_silence(ts), 0);
  ASSERT_EQ(dx_getevt(ch, &e, 10), 0);
  EXPECT_EQ(e.ev_event, DE_TONEOFF);
  ASSERT_EQ(vsim_ts_sine(ts, 1400, 15), 0);  // another frequency
  EXPECT_EQ(dx_getevt(ch, &e, 1), -1);
}

TEST_F(VoxLib, EventsQueueAsTheMaskSays) {
  const int ch = open("dxxxB1C1");
  long ts = 303;
  SC_TSINFO info{1, &ts};
  ASSERT_EQ(dx_listen(ch, &info), 0);
  ASSERT_EQ(vsim_ts_loop_current(303, 0, 0), 0);
  ASSERT_EQ(vsim_ts_loop_current(303, 1, 10), 0);
  // The timeslot's signals reach the channel in order: once the digit
  // behind it is in the buffer, the loop current came under the old mask
  // (a late one would queue under the new mask below).
  ASSERT_EQ(vsim_ts_digits(303, "1", DG_DTMF, 20, 0), 0);
  ASSERT_EQ(vsim_wait_digits(ch, 1, 20000), 0);
  ASSERT_EQ(dx_clrdigbuf(ch), 0);
  DX_EBLK e;
  EXPECT_EQ(dx_getevt(ch, &e, 1), -1);  // masked
  ASSERT_EQ(dx_setevtmsk(ch, DM_LCOFF | DM_LCON | DM_DIGITS), 0);
  ASSERT_EQ(vsim_ts_loop_current(303, 0, 0), 0);
  ASSERT_EQ(vsim_ts_digits(303, "4", DG_DTMF, 10, 0), 0);
  ASSERT_EQ(vsim_ts_loop_current(303, 1, 20), 0);
  const unsigned short want[] = {DE_LCOF, DE_DIGITS, DE_LCON};
  for (unsigned short w : want) {
    ASSERT_EQ(dx_getevt(ch, &e, -1), 0);
    EXPECT_EQ(e.ev_event, w);
  }
  EXPECT_EQ(ATDX_LINEST(ch) & RLS_LCSENSE, RLS_LCSENSE);
  EXPECT_EQ(dx_setevtmsk(ch, 0x8000), -1);
  EXPECT_EQ(dx_sethook(ch, DX_OFFHOOK, EV_SYNC), 0);
  EXPECT_EQ(ATDX_HOOKST(ch), DX_OFFHOOK);
}

// ---- the bus -----------------------------------------------------------------------

TEST_F(VoxLib, AudioPlayedOnOneChannelIsHeardOnItsTimeslot) {
  const int player = record_a_player();
  std::string audio = pattern();
  DX_IOTT play = mem_iott(audio.data(), static_cast<long>(audio.size()));
  ASSERT_EQ(dx_play(player, &play, nullptr, kMode8k), 0);
  join();
  EXPECT_EQ(ATDX_TRCOUNT(listener_), 64000);
  // Silence, then exactly the played bytes, then silence.
  const std::size_t at = heard_.find(audio);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(heard_.substr(0, at), std::string(at, '\xD5'));
  EXPECT_EQ(heard_.substr(at + audio.size()), std::string(64000 - at - audio.size(), '\xD5'));

  // What a timeslot carries can also be read from the network side.
  std::string line(800, '\0');
  const std::int64_t now = vsim_bus_index();
  ASSERT_EQ(vsim_ts_read(vsim_xmit_ts(1, 1), now - 100000,
                         reinterpret_cast<unsigned char*>(line.data()), 800),
            800);
}

// Held, media time stands still; paced, it waits for a player whose
// reader is slow, where a listener would otherwise hear silence in place
// of the late audio.
TEST_F(VoxLib, HeldAndPacedClockLoseNoAudioToASlowReader) {
  ASSERT_EQ(vsim_set_clock_scale(1000), 0);
  ASSERT_EQ(vsim_pace_clock(1), 0);
  ASSERT_EQ(vsim_hold_clock(1), 0);
  EXPECT_EQ(vsim_hold_clock(2), -1);
  EXPECT_EQ(vsim_pace_clock(-1), -1);
  const std::int64_t held_at = vsim_now_ns();
  const int player = record_a_player();
  const std::string audio = pattern();
  g_streams[2].data = audio;
  g_streams[2].block_ms = 400;  // longer than a listener waits for a late player
  in_thread([&] {
    DX_IOTT play = uio_iott(2);
    ASSERT_EQ(dx_play(player, &play, nullptr, kMode8k), 0);
  });
  ASSERT_EQ(vsim_wait_state(player, CS_PLAY, 20000), 0);
  EXPECT_EQ(vsim_now_ns(), held_at);
  ASSERT_EQ(vsim_hold_clock(0), 0);
  join();
  EXPECT_GT(vsim_now_ns(), held_at);
  EXPECT_EQ(ATDX_TRCOUNT(listener_), 64000);
  const std::size_t at = heard_.find(audio);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(heard_.substr(0, at), std::string(at, '\xD5'));
}

TEST_F(VoxLib, EchoReferenceRemovesThePlayersAudio) {
  // Paced: the record's second is not over before the player has put its
  // audio on the bus, however late a loaded machine runs the player.
  ASSERT_EQ(vsim_pace_clock(1), 0);
  const int player = open("dxxxB1C1");
  const int ec = open("dxxxB1C2");
  const long line = 304;
  const long player_ts = vsim_xmit_ts(1, 1);
  // The caller says a 1 kHz tone (eight samples a period) and the line
  // carries the echo of what the player plays, 6 dB down, 8 ms late.
  std::string caller;
  for (int i = 0; i < 8; ++i)
    caller += static_cast<char>(i % 2 == 0 ? 0x9A : 0x1A);  // a rough square wave
  ASSERT_EQ(vsim_ts_bytes(line, caller.data(), caller.size(), 1), 0);
  ASSERT_EQ(vsim_ts_echo(line, player_ts, 6, 8), 0);
  long ts = line;
  SC_TSINFO listen{1, &ts};
  ASSERT_EQ(dx_listen(ec, &listen), 0);
  Stream& s = g_streams[6];
  s.data.clear();
  for (int i = 0; i < 8000 * 30; ++i) s.data += static_cast<char>(i % 6 < 3 ? 0xAA : 0x2A);

  // Records a second while the player plays: what was heard.
  auto record = [&] {
    std::string heard(8000, '\0');
    s.pos = 0;
    const long calls = vsim_callbacks(player);
    in_thread([&] {
      DX_IOTT io = uio_iott(6);
      EXPECT_EQ(dx_play(player, &io, nullptr, kMode8k), 0);
    });
    EXPECT_EQ(vsim_wait_callbacks(player, calls + 1, 20000), 0);
    DX_IOTT rec = mem_iott(heard.data(), 8000);
    EXPECT_EQ(dx_rec(ec, &rec, nullptr, kMode8k), 0);
    EXPECT_EQ(dx_stopch(player, EV_SYNC), 0);
    join();
    return heard;
  };
  // A rotation of the caller's pattern, and nothing else.
  auto only_caller = [&](const std::string& heard) {
    for (int off = 0; off < 8; ++off) {
      bool all = true;
      for (std::size_t i = 0; i < heard.size() && all; ++i) all = heard[i] == caller[(i + off) % 8];
      if (all) return true;
    }
    return false;
  };
  EXPECT_FALSE(only_caller(record()));  // plain listen: caller and echo
  long ref = player_ts;
  SC_TSINFO reference{1, &ref};
  DX_ECRCT ct{5, 0};
  ASSERT_EQ(dx_listenecrex(ec, &reference, &ct), 0);
  in_thread([&] { EXPECT_EQ(vsim_wait_state(ec, CS_RECDEC, 20000), 0); });
  EXPECT_TRUE(only_caller(record()));
  ct.ct_NLPoff = 1;  // without NLP the echo is only reduced
  ASSERT_EQ(dx_listenecrex(ec, &reference, &ct), 0);
  EXPECT_FALSE(only_caller(record()));
  ct.ct_length = 4;
  EXPECT_EQ(dx_listenecrex(ec, &reference, &ct), -1);
  EXPECT_EQ(ATDV_LASTERR(ec), EDX_BADPARM);
}

TEST_F(VoxLib, SilenceAndCadenceEndARecord) {
  const int ch = open("dxxxB1C1");
  const long line = 305;
  long ts = line;
  SC_TSINFO info{1, &ts};
  ASSERT_EQ(dx_listen(ch, &info), 0);
  ASSERT_EQ(vsim_ts_sine(line, 440, 10), 0);
  ASSERT_EQ(vsim_ts_hangup(line, VSIM_HUP_LCOFF, 0, 1000), 0);  // speaks for a second
  Tpt tpt{{DX_MAXSIL, 20, 8, 0}, {DX_MAXTIME, 600, 0, 0}};
  DX_IOTT io = uio_iott(7);
  ASSERT_EQ(dx_rec(ch, &io, tpt.get(), kMode8k), 0);
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_MAXSIL);
  // Up to one second of speech and two of silence.
  EXPECT_LE(ATDX_TRCOUNT(ch), 3 * 8000 + 80);
  EXPECT_GE(ATDX_TRCOUNT(ch), 2 * 8000);

  // Non-silence, and a cadence of 0.5 s on, 0.5 s off three times.
  ASSERT_EQ(vsim_ts_sine(line, 440, 10), 0);
  Tpt nosil{{DX_MAXNOSIL, 10, 8, 0}, {DX_MAXTIME, 600, 0, 0}};
  ASSERT_EQ(dx_rec(ch, &io, nosil.get(), kMode8k), 0);
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_MAXNOSIL);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 8000);
  std::string cadence;
  for (int i = 0; i < 8000; ++i)
    cadence +=
        static_cast<char>(i < 4000 ? (i % 16 < 8 ? 0x9A : 0x1A) : 0xD5);  // loud half, silent half
  ASSERT_EQ(vsim_ts_bytes(line, cadence.data(), cadence.size(), 1), 0);
  Tpt pattern{{DX_PMOFF, 3, 40, 60}, {DX_PMON, 0, 40, 60}, {DX_MAXTIME, 600, 0, 0}};
  ASSERT_EQ(dx_rec(ch, &io, pattern.get(), kMode8k), 0);
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_PATTERN);
  EXPECT_LE(ATDX_TRCOUNT(ch), 4 * 8000);
}

TEST_F(VoxLib, WaveFilesPlayInTheirOwnFormat) {
  const int ch = open("dxxxB1C1");
  ASSERT_EQ(vsim_capture(ch, 1 << 20), 0);
  auto put = [](std::string& s, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string samples;
  for (int i = 0; i < 8000; ++i) put(samples, static_cast<std::uint16_t>(1000 * (i % 50)), 2);
  std::string w = "RIFF";
  put(w, 36 + static_cast<std::uint32_t>(samples.size()), 4);
  w += "WAVEfmt ";
  put(w, 16, 4);
  put(w, 1, 2);
  put(w, 1, 2);
  put(w, 8000, 4);
  put(w, 16000, 4);
  put(w, 2, 2);
  put(w, 16, 2);
  w += "data";
  put(w, static_cast<std::uint32_t>(samples.size()), 4);
  const std::string good = vstest::work_dir() + "/good.wav";
  vstest::write_file(good, w + samples);
  const std::int64_t t0 = vsim_now_ns();
  ASSERT_EQ(dx_playwav(ch, good.c_str(), nullptr, EV_SYNC), 0);
  EXPECT_GE(vsim_now_ns() - t0, 1000 * kMs);  // 16000 bytes at 16000 a second
  EXPECT_EQ(ATDX_TERMMSK(ch), TM_EOD);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 16000);
  std::string played(16000, '\0');
  ASSERT_EQ(vsim_played(ch, played.data(), played.size()), 16000u);
  EXPECT_EQ(played, samples);

  const std::string bad = vstest::work_dir() + "/bad.wav";
  vstest::write_file(bad, w.substr(0, 30));
  EXPECT_EQ(dx_playwav(ch, bad.c_str(), nullptr, EV_SYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADWAVEFILE);
  EXPECT_STREQ(ATDV_ERRMSGP(ch), "Bad or unsupported WAVE file");
  vstest::write_file(bad, w);  // the data chunk claims bytes the file lacks
  EXPECT_EQ(dx_playwav(ch, bad.c_str(), nullptr, EV_SYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADWAVEFILE);
}

TEST_F(VoxLib, DeviceCallbacksTakePrecedenceAndSeekToTheOffset) {
  const int ch = open("dxxxB1C1");
  static std::atomic<int> own_reads{0};
  static std::atomic<long> seeked{-1};
  own_reads = 0;
  seeked = -1;
  DX_UIO own{[](int, char*, unsigned) {
               ++own_reads;
               return 0;
             },
             nullptr,
             [](int, long off, int) {
               seeked = off;
               return off;
             }};
  DX_UIO* before = nullptr;
  ASSERT_EQ(dx_setdevuio(ch, &own, &before), 0);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->u_read, uio_read);
  DX_IOTT io = uio_iott(1);
  io.io_offset = 77;
  ASSERT_EQ(dx_play(ch, &io, nullptr, kMode8k), 0);
  EXPECT_EQ(own_reads, 1);
  EXPECT_EQ(seeked, 77);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 0);
  EXPECT_EQ(dx_rec(ch, &io, nullptr, kMode8k), -1);  // no write callback
  EXPECT_EQ(ATDV_LASTERR(ch), EDX_BADIOTT);
  ASSERT_EQ(dx_setdevuio(ch, nullptr, nullptr), 0);
  g_streams[1].data = "xyz";
  ASSERT_EQ(dx_play(ch, &io, nullptr, kMode8k), 0);
  EXPECT_EQ(ATDX_TRCOUNT(ch), 3);
}

TEST_F(VoxLib, MediaClockScalesAndSleeps) {
  ASSERT_EQ(vsim_set_clock_scale(1000), 0);
  EXPECT_EQ(vsim_clock_scale(), 1000);
  EXPECT_EQ(vsim_real_ms(5000), 5u);
  const auto real0 = std::chrono::steady_clock::now();
  const std::int64_t m0 = vsim_now_ns();
  vsim_sleep_ms(2000);
  EXPECT_GE(vsim_now_ns() - m0, 2000 * kMs);
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(1));
  EXPECT_EQ(vsim_set_clock_scale(0), -1);
  EXPECT_EQ(vsim_set_clock_scale(-2), -1);
  // Continuous across a change of scale.
  const std::int64_t a = vsim_now_ns();
  ASSERT_EQ(vsim_set_clock_scale(1), 0);
  const std::int64_t b = vsim_now_ns();
  EXPECT_GE(b, a);
  EXPECT_LT(b - a, 1000 * kMs);
}

}  // namespace
