// Trace facility: line format, gating, buffering modes, flush on error,
// rotation and concurrent tracing of one block.
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include "testenv.h"
#include "tsdefs.h"
#include "tshost.h"
#include "vsbase/oscall.h"

using namespace tshost;
namespace fs = std::filesystem;

namespace {

TRACESW sw(uint8_t mode, const char* on = "1234567") {
  TRACESW r{};
  r.bMode = mode;
  for (const char* p = on; *p; ++p) r.abSw[*p - '1'] = TRSW_ON;
  return r;
}

PIB* traced(int16_t comp, int16_t inst, TRACESW r, int16_t session = -1) {
  PIB* p = pib(comp, inst, session);
  p->TraceSw = r;
  tr_trace_init(p);
  return p;
}

std::vector<std::string> lines(const std::string& file) {
  std::vector<std::string> out;
  const std::string s = read_file(file);
  size_t at = 0;
  while (at < s.size()) {
    size_t e = s.find("\r\n", at);
    if (e == std::string::npos) {
      out.push_back(s.substr(at) + "<no CRLF>");
      break;
    }
    out.push_back(s.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

// The line without its 18-character time stamp.
std::string body(const std::string& l) { return l.size() >= 18 ? l.substr(18) : l; }

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports go out as catalogue messages.
    fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
  }
};

TEST_F(Trace, LineFormat) {
  PIB* p = traced(COMP_NIF, 3, sw(TRSW_THROUGH));
  ASSERT_EQ(p->Trace.lState, TRC_ACTIVE);
  EXPECT_STREQ(p->Trace.szFile, "TS050003.OUT");
  struct stat st {};
  ASSERT_EQ(stat("TS050003.OUT", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ts_comp_tr(p, 3, 0, "value", 1000);
  ts_comp_tr(p, 3, 0, "negative", -5);
  ts_comp_tr(p, 3, 0, "zero of type 3", 0);
  ts_comp_tr(p, 6, 0, "zero of type 6", 0);
  ts_comp_tr(p, 70, 0, "zero of type 70", 0);
  ts_comp_tr(p, 7, 0, "message system", 55);
  ts_comp_tr(p, 3, 0, nullptr, 999);
  ts_comp_tr(p, 3, 0, std::string(200, 'x').c_str(), 1);
  ts_comp_tr(p, 1, 0, "func", 5);
  ts_comp_tr(p, 3, 0, "inside", -999);
  ts_comp_tr(p, 1, 1, "func", 5);
  ts_comp_tr(p, 1, 0, "g", 0);
  ts_comp_tr(p, 1, 33, "g", 7);
  const char data[20] = "ABCDEFGHIJKLMNOP\x01\x7f\xff";
  ts_comp_tr(p, 4, 0, data, 20);

  const auto l = lines("TS050003.OUT");
  ASSERT_EQ(l.size(), 17u);
  const std::regex stamp(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d)");
  EXPECT_TRUE(std::regex_match(l[0].substr(0, 18), stamp)) << l[0];
  const std::vector<std::string> want = {
      " Trace started or modified",
      " value = 000003E8",
      " negative =   -5 (FFFFFFFB)",
      " zero of type 3",
      " zero of type 6",
      " zero of type 70 =    0 (00000000)",
      " message system",
      " <null> =  999 (000003E7)",
      "?" + std::string(109, 'x') + " =    1 (00000001)",
      " Enter func",
      "   inside = -999 (FFFFFC19)",
      " Exit func =    5 (00000005)",
      " Enter g",
      " Exit g",
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(body(l[i]), want[i]) << i;
  EXPECT_TRUE(body(l[14]).starts_with(" Dump buffer = ")) << l[14];
  EXPECT_EQ(l[15], "0000 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP");
  EXPECT_EQ(l[16], "0010 01 7F FF 00" + std::string(12 * 3 + 2, ' ') + "....");
}

TEST_F(Trace, NestingIndentsAtMostThirtyOneBlanks) {
  PIB* p = traced(COMP_VP, 1, sw(TRSW_THROUGH));
  for (int i = 0; i < 20; ++i) ts_comp_tr(p, 1, 0, "f", 0);
  for (int i = 0; i < 20; ++i) ts_comp_tr(p, 1, 1, "f", 0);
  ts_comp_tr(p, 3, 0, "after", 0);
  const auto l = lines("TS060001.OUT");
  ASSERT_EQ(l.size(), 42u);
  size_t widest = 0;
  for (size_t i = 1; i <= 40; ++i) widest = std::max(widest, body(l[i]).find_first_not_of(' '));
  EXPECT_EQ(widest, 31u);
  EXPECT_EQ(body(l[40]), " Exit f =    0 (00000000)");
  EXPECT_EQ(body(l[41]), " after");
  // A long text at depth is cut to keep indentation and text within 110.
  for (int i = 0; i < 3; ++i) ts_comp_tr(p, 1, 0, "f", 0);
  ts_comp_tr(p, 3, 0, std::string(200, 'y').c_str(), 0);
  const auto m = lines("TS060001.OUT");
  EXPECT_EQ(body(m.back()), std::string(6, ' ') + "?" + std::string(103, 'y'));
}

// Before its loop an instance derives the summary bytes: a mode already
// set is replaced by 1 when a switch is on.
TEST(Pib, SummaryBytesDerivedFromTheSwitches) {
  struct Case {
    uint8_t mode;
    int sw2;    // a second-set switch to set, or -1
    int trace;  // a trace switch to set, or -1
    uint8_t sum_after, mode_after;
  } cases[] = {
      {TRSW_MEMORY, -1, -1, 0, TRSW_MEMORY},
      {TRSW_MEMORY, -1, 2, 0, 1},
      {TRSW_THROUGH, 8, 8, 1, 1},
      {0, 4, -1, 1, 0},
      {0, -1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    PIB p{};
    p.TraceSw.bMode = c.mode;
    if (c.sw2 >= 0) p.abSw2[c.sw2] = TRSW_ON;
    if (c.trace >= 0) p.TraceSw.abSw[c.trace] = TRSW_TIMED;
    pib_derive_summary(&p);
    const auto* raw = reinterpret_cast<const uint8_t*>(&p);
    EXPECT_EQ(raw[PIB_OFF_SW2SUM], c.sum_after) << int(c.mode) << " " << c.sw2 << " " << c.trace;
    EXPECT_EQ(raw[PIB_OFF_TRACESW], c.mode_after) << int(c.mode) << " " << c.sw2 << " " << c.trace;
  }
}

TEST_F(Trace, GatingBySwitchesAndMode) {
  // Mode "M" with every switch off: only types 0 and 8; file made anyway.
  PIB* p = traced(COMP_EC, 2, sw(TRSW_MEMORY, ""));
  ASSERT_TRUE(fs::exists("TS140002.OUT"));
  for (int t : {1, 2, 3, 4, 5, 6, 7, 9}) ts_comp_tr(p, t, 0, "off", 0);
  ts_comp_tr(p, 0, 0, "type 0", 0);
  ts_comp_tr(p, 8, 0, "type 8", 0);
  tr_trace_flush(p);
  auto l = lines("TS140002.OUT");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(body(l[0]), " In mem trace started or modified");
  EXPECT_EQ(body(l[1]), " type 0 =    0 (00000000)");
  EXPECT_EQ(body(l[2]), " type 8 =    0 (00000000)");

  // Type 9 uses switch 1; with the mode byte 0 nothing at all.
  PIB* q = traced(COMP_EC, 3, sw(TRSW_THROUGH, "1"));
  ts_comp_tr(q, 9, 0, "nine", 0);
  ts_comp_tr(q, 2, 0, "two", 0);
  q->TraceSw.bMode = 0;
  ts_comp_tr(q, 0, 0, "zero", 0);
  l = lines("TS140003.OUT");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(body(l[1]), " Enter nine");

  // Never started (mode 0): no file.
  PIB* r = traced(COMP_EC, 4, sw(0));
  ts_comp_tr(r, 3, 0, "x", 0);
  EXPECT_FALSE(fs::exists("TS140004.OUT"));
  EXPECT_EQ(r->Trace.lState, TRC_NOT_STARTED);
}

TEST_F(Trace, BufferedModeWritesFullBuffers) {
  PIB* p = traced(COMP_TTS, 0, sw('1'));
  EXPECT_EQ(fs::file_size("TS080000.OUT"), 0u);
  int n = 0;
  while (fs::file_size("TS080000.OUT") == 0 && n < 1000)
    ts_comp_tr(p, 3, 0, "a line of some length", ++n);
  // A buffer goes out once past 3850 bytes, as whole lines.
  const auto size = fs::file_size("TS080000.OUT");
  EXPECT_GT(size, 3850u);
  EXPECT_LE(size, 4000u);
  EXPECT_EQ(read_file("TS080000.OUT").substr(size - 2), "\r\n");
  ts_comp_tr(p, 3, 0, "held", 1);
  tr_trace_flush(p);
  EXPECT_EQ(body(lines("TS080000.OUT").back()), " held =    1 (00000001)");

  // Stopping: a last line, what is held goes out, the switches stay.
  TRACESW off = sw(0);
  tr_change_sw(p, &off, 0);
  ts_comp_tr(p, 3, 0, "ignored", 0);
  auto l = lines("TS080000.OUT");
  EXPECT_EQ(body(l.back()), " Trace stopped");
  EXPECT_EQ(p->TraceSw.bMode, 0);
  EXPECT_EQ(p->TraceSw.abSw[2], TRSW_ON);
  // Restarting appends to the same file.
  TRACESW on = sw('1');
  tr_change_sw(p, &on, 0);
  ts_comp_tr(p, 3, 0, "again", 0);
  tr_trace_stop(p);
  EXPECT_EQ(p->Trace.lState, TRC_STOPPED);
  ts_comp_tr(p, 3, 0, "after stop", 0);
  tr_trace_flush(p);
  l = lines("TS080000.OUT");
  EXPECT_EQ(body(l.back()), " again");
  EXPECT_EQ(body(l[l.size() - 2]), " Trace started or modified");
}

TEST_F(Trace, MemoryModeFlushesOnErrorForTheSession) {
  PIB* host = start(2, 2);
  static SESSRVROW table[2];
  for (auto& row : table)
    for (auto& c : row) c = -1;
  table[1][COMP_NIF] = 1;
  table[1][COMP_VP] = 0;
  table[1][COMP_TRD] = 0;
  table[1][COMP_CS] = 1;
  SesSrvTbl = table;

  PIB* p = traced(COMP_VP, 0, sw(TRSW_MEMORY, "123456"), 1);
  // Fill more than two buffers: the oldest lines fall out of the ring.
  for (int i = 0; i < 200; ++i) ts_comp_tr(p, 3, 0, "ring line", i);
  EXPECT_EQ(fs::file_size("TS060000.OUT"), 0u);
  ts_comp_tr(p, 2, 0, "an error", -1);
  const auto l = lines("TS060000.OUT");
  ASSERT_GT(l.size(), 60u);
  // The previous buffer's first line is starred out behind the stamp.
  EXPECT_EQ(l[0].substr(18), std::string(l[0].size() - 18, '*'));
  EXPECT_EQ(body(l.back()), " an error =   -1 (FFFFFFFF)");
  EXPECT_EQ(body(l[l.size() - 2]), " ring line =  199 (000000C7)");
  // Consecutive lines, none lost between the two buffers.
  for (size_t i = 2; i + 1 < l.size(); ++i) {
    int a = std::stoi(l[i - 1].substr(l[i - 1].find('=') + 2, 4));
    int b = std::stoi(l[i].substr(l[i].find('=') + 2, 4));
    EXPECT_EQ(b, a + 1) << i;
  }

  // Flush signal to the session's other instances (not TRD, not itself).
  for (auto [comp, inst] : {std::pair{COMP_NIF, 1}, std::pair{COMP_CS, 1}}) {
    PIB* r = pib(static_cast<int16_t>(comp), static_cast<int16_t>(inst));
    uint16_t m[4] = {};
    uint16_t len = 0;
    uint32_t from = 0;
    ASSERT_EQ(TSMsgGet(r, m, sizeof m, 0, &from, &len), 0) << comp;
    EXPECT_EQ(len, 6);
    EXPECT_EQ(m[0], TSID_FLUSHTRACE);
    EXPECT_EQ(m[1], 2);
    EXPECT_EQ(from, pib_address(p));
    EXPECT_EQ(TSMsgGet(r, m, sizeof m, 0, &from, &len), MSG_NO_MSG_FOUND);
  }
  uint16_t m[4];
  uint16_t len;
  EXPECT_EQ(TSMsgGet(pib(COMP_TRD, 0), m, sizeof m, 0, nullptr, &len), MSG_NO_MSG_FOUND);
  EXPECT_EQ(TSMsgGet(p, m, sizeof m, 0, nullptr, &len), MSG_NO_MSG_FOUND);

  // A second error writes only what came after the first.
  ts_comp_tr(p, 3, 0, "later", 0);
  ts_comp_tr(p, 2, 0, "second", 0);
  const auto k = lines("TS060000.OUT");
  ASSERT_EQ(k.size(), l.size() + 2);
  EXPECT_EQ(body(k[k.size() - 2]), " later");
  (void)host;
}

TEST_F(Trace, SwitchingToMemoryKeepsTheFileMode) {
  PIB* p = traced(COMP_IV, 1, sw('1'));
  ts_comp_tr(p, 3, 0, "written before", 0);
  TRACESW m = sw(TRSW_MEMORY);
  tr_change_sw(p, &m, 1);
  // What was held went out; from now on lines stay in memory.
  auto l = lines("TS040001.OUT");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(body(l[1]), " written before");
  ts_comp_tr(p, 3, 0, "held", 0);
  EXPECT_EQ(lines("TS040001.OUT").size(), 2u);
  tr_trace_stop(p);
  l = lines("TS040001.OUT");
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(body(l[2]), " In mem trace started or modified");
  EXPECT_EQ(body(l[3]), " held");
}

TEST_F(Trace, RotationRenamesTheFileWithATimePrefix) {
  PIB* p = traced(COMP_ASY, 7, sw('1'));
  const std::string line(90, 'r');
  // Three files' worth: two rotations.
  uint64_t written = 0;
  while (written < 2 * 1400000 + 100000) {
    ts_comp_tr(p, 3, 0, line.c_str(), 0);
    written += 18 + 1 + 90 + 2;
  }
  tr_trace_flush(p);
  std::vector<std::string> rotated;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().ends_with(".TS120007.OUT"))
      rotated.push_back(e.path().filename());
  std::sort(rotated.begin(), rotated.end());
  ASSERT_EQ(rotated.size(), 2u);
  const std::regex plain(R"(\d{10}\.TS120007\.OUT)");
  const std::regex second(R"(\d{10}\.0\.TS120007\.OUT)");
  if (rotated[0].substr(0, 10) == rotated[1].substr(0, 10) ||
      std::regex_match(rotated[0], second)) {
    // Same second: the second rename found the first name taken.
    EXPECT_TRUE(std::regex_match(rotated[0], second)) << rotated[0];
    EXPECT_TRUE(std::regex_match(rotated[1], plain)) << rotated[1];
  } else {
    EXPECT_TRUE(std::regex_match(rotated[0], plain)) << rotated[0];
    EXPECT_TRUE(std::regex_match(rotated[1], plain)) << rotated[1];
  }
  for (const auto& r : rotated) {
    // Renamed at the first buffer write past the limit.
    EXPECT_GT(fs::file_size(r), 1400000u);
    EXPECT_LT(fs::file_size(r), 1400000u + 4000u);
  }
  EXPECT_LT(fs::file_size("TS120007.OUT"), 1400000u);
  EXPECT_EQ(p->Trace.ulOffset, fs::file_size("TS120007.OUT"));
}

// Settings of "VSGBL.CFG" while the object lives.
struct Settings {
  explicit Settings(const std::string& text) { vstest::write_file("VSGBL.CFG", text); }
  ~Settings() { fs::remove("VSGBL.CFG"); }
};

// Two instances of one component trace far past their total bound: the
// files rotated aside go, oldest first, so the component's files stay
// near the bound and the newest lines are kept; another component's
// rotated file and other files stay.
TEST_F(Trace, RotatedFilesBeyondTheComponentsTotalAreRemovedOldestFirst) {
  Settings set("trace_total_max \"400000\"\n");
  vstest::write_file("0101000000.TS130001.OUT", "another component");
  vstest::write_file("NOTES.OUT", "not a trace");
  PIB* a = traced(COMP_ASY, 21, sw('1'));
  PIB* b = traced(COMP_ASY, 22, sw('1'));
  const std::string line(90, 'r');
  for (int i = 0; i < 30000; ++i) {
    ts_comp_tr(i % 2 == 0 ? a : b, 3, 0, (line + std::to_string(i)).c_str(), 0);
  }
  tr_trace_flush(a);
  tr_trace_flush(b);
  uint64_t total = 0;
  std::vector<std::string> rotated;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string n = e.path().filename();
    if (n.find("TS12002") == std::string::npos) continue;
    total += e.file_size();
    if (n.size() > 12) rotated.push_back(n);
  }
  // Rotated past a quarter of the bound; pruned at each rotation, so at
  // most each live file's growth since comes on top.
  EXPECT_LE(total, 400000u + 2 * (100000u + 4000u));
  EXPECT_LT(fs::file_size("TS120021.OUT"), 100000u + 4000u);
  ASSERT_FALSE(rotated.empty());
  EXPECT_LT(rotated.size(), 10u);  // about 3 MB were written
  // The newest lines are in the live files, the lines before them in the
  // newest rotated files.
  EXPECT_TRUE(lines("TS120022.OUT").back().ends_with(line + "29999"));
  EXPECT_EQ(read_file("0101000000.TS130001.OUT"), "another component");
  EXPECT_EQ(read_file("NOTES.OUT"), "not a trace");
}

// Free space below the reserve: nothing more is written, and the first
// refused write is reported once.
TEST_F(Trace, NoWriteBelowTheFreeSpaceReserveReportedOnce) {
  Settings set("store_free_reserve \"9000000000000000000\"\n");
  testing::internal::CaptureStdout();
  PIB* p = traced(COMP_ASY, 23, sw(TRSW_THROUGH));
  for (int i = 0; i < 100; ++i) ts_comp_tr(p, 3, 0, "line", i);
  tr_trace_flush(p);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fs::file_size("TS120023.OUT"), 0u);
  const std::string told = "[12:23] trace writes stopped: free space is below the reserve";
  const std::size_t at = out.find(told);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(told, at + 1), std::string::npos) << out;
  EXPECT_EQ(p->Trace.lState, TRC_ACTIVE);
}

TEST_F(Trace, FailuresAreReportedAndStopTheTrace) {
  fs::create_directory("TS130001.OUT");
  testing::internal::CaptureStdout();
  PIB* p = traced(COMP_FAX, 1, sw('1'));
  ts_comp_tr(p, 3, 0, "x", 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(p->Trace.lState, TRC_FAILED);
  EXPECT_NE(out.find("[13:1] Unable to open file TS130001.OUT reason 21"), std::string::npos)
      << out;
}

// A write that fails is reported with its file position and reason; the
// lines after it are written as usual (after the lost line's place).
TEST_F(Trace, WriteFailureIsReportedAndTracingGoesOn) {
  PIB* p = traced(COMP_FAX, 2, sw(TRSW_THROUGH));
  const uint32_t at = p->Trace.ulOffset;
  testing::internal::CaptureStdout();
  ASSERT_EQ(vs_syscall_fail("pwrite", ENOSPC, 0, 1), 0);
  ts_comp_tr(p, 3, 0, "lost", 0);
  EXPECT_EQ(vs_syscall_failed("pwrite"), 1);
  vs_syscall_restore();
  ts_comp_tr(p, 3, 0, "kept", 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[13:2] write failed at file pos " + std::to_string(at) + " - reason 28"),
            std::string::npos)
      << out;
  EXPECT_EQ(p->Trace.lState, TRC_ACTIVE);
  const auto l = lines("TS130002.OUT");
  ASSERT_FALSE(l.empty());
  EXPECT_TRUE(l.back().ends_with(" kept")) << l.back();
}

TEST_F(Trace, StreamInstancesTraceFromManyThreadsWithoutTearingLines) {
  for (uint8_t mode : {static_cast<uint8_t>('1'), static_cast<uint8_t>(TRSW_MEMORY)}) {
    PIB* p = traced(COMP_STO, mode == '1' ? 0 : 1, sw(mode));
    ASSERT_NE(p->Trace.hSem, nullptr);
    std::vector<std::thread> th;
    for (int t = 0; t < 4; ++t)
      th.emplace_back([p, t] {
        const std::string text =
            "thread " + std::to_string(t) + std::string(40, static_cast<char>('a' + t));
        for (int i = 0; i < 2000; ++i) {
          ts_comp_tr(p, 1, 0, text.c_str(), 0);
          ts_comp_tr(p, 1, 1, text.c_str(), i);
        }
      });
    for (auto& t : th) t.join();
    tr_trace_stop(p);
    const auto l = lines(p->Trace.szFile);
    ASSERT_GT(l.size(), 30u);
    const std::regex ok(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d( +(Enter|Exit|In mem|Trace).*|\*+))");
    size_t bad = 0;
    for (size_t i = 1; i < l.size(); ++i)
      if (!std::regex_match(l[i], ok)) ++bad;
    EXPECT_EQ(bad, 0u);
  }
}

// The operator changes the switches (tr_change_sw on its own thread) while
// the instance traces and its calls read them: each change is a line of
// its own between whole lines, and the last switches gate what follows.
TEST_F(Trace, SwitchesChangedFromAnotherThreadWhileTheInstanceTraces) {
  PIB* p = traced(COMP_ADS, 6, sw('1'));
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  constexpr int kMostCalls = 5000;  // the file stays below its rotation size
  std::thread inst([&] {
    for (int i = 0; i < kMostCalls && !done.load(); ++i) {
      ts_comp_tr(p, 3, 0, "event", i);
      ts_comp_tr(p, 6, 0, "signal", i);
      calls.fetch_add(1);
    }
    calls.store(kMostCalls);
  });
  constexpr int kChanges = 100;
  for (int i = 0; i < kChanges; ++i) {
    // Each change after a call of the instance that followed the one before.
    const int seen = calls.load();
    while (calls.load() == seen && seen < kMostCalls) std::this_thread::yield();
    const TRACESW r = sw('1', i % 2 == 0 ? "3" : "36");
    tr_change_sw(p, &r, 0);
  }
  done.store(true);
  inst.join();
  const TRACESW last = sw('1', "1");
  tr_change_sw(p, &last, 0);
  ts_comp_tr(p, 3, 0, "after", 0);
  tr_trace_flush(p);

  const auto l = lines("TS100006.OUT");
  ASSERT_FALSE(l.empty());
  size_t changes = 0, bad = 0;
  const std::regex ok(
      R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d (Trace started or modified|(event|signal)( = .+)?))");
  for (const auto& line : l) {
    if (body(line) == " Trace started or modified") ++changes;
    if (!std::regex_match(line, ok)) ++bad;
  }
  EXPECT_EQ(changes, kChanges + 2u);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(body(l.back()), " Trace started or modified");
}

// A dump of the block (ts_printpib, as a sub-server's TS_Dump makes on its
// own thread) while the instance traces, nests and changes its switches;
// afterwards it shows the file's offset and the depth the lines left.
TEST_F(Trace, DumpReadsTheTraceStateWhileTheInstanceTraces) {
  PIB* p = traced(COMP_ADS, 5, sw('1'));
  std::atomic<int> dumps{0};
  std::atomic<bool> done{false};
  std::thread inst([&] {
    for (int i = 0; i < 300 || dumps.load() < 100; ++i) {
      ts_comp_tr(p, 1, 0, "work", 0);
      ts_comp_tr(p, 3, 0, "a line of some length", i);
      ts_comp_tr(p, 1, 1, "work", i);
      if (i % 50 == 0) {
        const TRACESW r = sw('1', i % 100 == 0 ? "13" : "1234567");
        tr_change_sw(p, &r, 0);
      }
    }
    done.store(true);
  });
  FILE* null = std::fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  while (!done.load()) {
    ts_printpib(p, null);
    dumps.fetch_add(1);
  }
  inst.join();
  std::fclose(null);
  tr_trace_flush(p);

  const std::string dump = vstest::written([&](FILE* f) { ts_printpib(p, f); });
  const std::string file = "TS100005.OUT";
  EXPECT_NE(dump.find("trace state 1, flags 0, file " + file + ", offset " +
                      std::to_string(fs::file_size(file)) + ", depth 0,"),
            std::string::npos)
      << dump;
}

}  // namespace
