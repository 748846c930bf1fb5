// Trace settings, the trace line format, dumps and concurrent writers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sysk.h"
#include "trace_dump.h"
#include "trace_spawn.h"

namespace {

using tracetest::read_file;

// Levels of a block: byte 0 on, '.' for 0, '1' for 1, 'T', or the
// character '1' written as 'c'.
std::string show(const uint8_t* lv) {
  std::string s;
  for (int i = 0; i < TRACE_LEVEL_FLAGS_SIZE; ++i)
    s += lv[i] == 0 ? '.' : lv[i] == 1 ? '1' : lv[i] == '1' ? 'c' : static_cast<char>(lv[i]);
  return s;
}

// ------------------------------------------------------------ settings

struct SettingCase {
  const char* setting;
  int32_t rc;
  const char* levels;  // after the call, starting from "......1..." (level 6 on)
};

TEST(TraceSettings, TextsGiveTheirLevels) {
  const SettingCase cases[] = {
      {nullptr, 9998, "......1..."}, {"NO", 9998, "......1..."},         {"no", 9998, "......1..."},
      {"Off", 9998, "......1..."},   {"", 9999, "......1..."},           {"T", 9999, "......1..."},
      {"t0x", 9999, "......1..."},   {"Yes please", 9999, "......1..."}, {"on", 0, "1ccccccccc"},
      {"YES", 0, "1ccccccccc"},      {"t1 2t9", 0, "1T1...1..T"},        {"123", 0, "1111..1..."},
      {"tt5", 0, "1....T1..."},      {"T0 3", 0, "1..T..1..."},          {"4T", 0, "1...1.1..."},
      {"8,t7", 0, "1.....1T1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(null)");
    TRACE_BLOCK b{};
    b.levels[6] = 1;
    b.depth = 3;
    b.dump_limit = 64;
    const TRACE_BLOCK before = b;
    EXPECT_EQ(trace_block_init(nullptr, c.setting, &b), c.rc);
    EXPECT_EQ(show(b.levels), c.levels);
    if (c.rc == 0) {
      EXPECT_EQ(b.on, 1);
    } else {
      EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0) << "block changed";
    }
    EXPECT_EQ(b.depth, 3);
    EXPECT_EQ(b.dump_limit, 64);
  }
  EXPECT_EQ(trace_block_init(nullptr, "1", nullptr), 9998);
}

TEST(TraceSettings, TraceFileIsCreatedTruncatedOrKept) {
  {
    FILE* f = std::fopen("old.out", "w");
    std::fputs("old contents", f);
    std::fclose(f);
  }
  TRACE_BLOCK b{};
  ASSERT_EQ(trace_block_init("old.out", "1", &b), 0);
  ASSERT_NE(b.file, nullptr);
  EXPECT_EQ(read_file("old.out"), "");

  // Without a path the levels change and the open file stays.
  FILE* open = b.file;
  ASSERT_EQ(trace_block_init(nullptr, "t2", &b), 0);
  EXPECT_EQ(b.file, open);
  EXPECT_EQ(show(b.levels), "11T.......");
  trace_block_write(TRACE_EVENT, 0, "kept", 0, &b);
  std::fclose(b.file);
  std::string s = read_file("old.out");
  EXPECT_NE(s.find("kept\r\n"), std::string::npos) << s;

  // A file that cannot be created leaves the block off.
  TRACE_BLOCK c{};
  c.on = 1;
  c.levels[0] = 1;
  EXPECT_EQ(trace_block_init("no/such/dir/x.out", "12", &c), 1);
  EXPECT_EQ(c.file, nullptr);
  EXPECT_EQ(c.on, 0);
  EXPECT_EQ(c.levels[0], 0);
  // A switched-off or digit-less text opens nothing.
  TRACE_BLOCK d{};
  EXPECT_EQ(trace_block_init("never.out", "T", &d), 9999);
  EXPECT_EQ(trace_block_init("never.out", "OFF", &d), 9998);
  EXPECT_FALSE(tracetest::exists("never.out"));

  FILE* out = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(RUROpenTraceFile("no/such/dir/y.out", &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(RUROpenTraceFile(nullptr, &out), 1);
  EXPECT_EQ(RUROpenTraceFile("y.out", nullptr), 1);
}

// ------------------------------------------------------------ line format

// One trace file per case; its text is read back after the writes.
class TraceFile {
 public:
  TraceFile() {
    static int n = 0;
    path_ = "line" + std::to_string(++n) + ".out";
    EXPECT_EQ(RUROpenTraceFile(path_.c_str(), &f_), 0);
  }
  ~TraceFile() {
    if (f_ != nullptr) std::fclose(f_);
  }
  FILE* file() const { return f_; }
  std::string text() {
    std::fflush(f_);
    return read_file(path_);
  }

 private:
  std::string path_;
  FILE* f_ = nullptr;
};

const uint8_t kAllOn[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

std::string one_line(int32_t type, int32_t kind, const char* text, int32_t value,
                     const uint8_t* levels = kAllOn, int32_t depth = 0) {
  TraceFile f;
  rur_com_trace(0, f.file(), levels, &depth, type, kind, text, value, 0);
  return f.text();
}

const char* addr(uintptr_t a) { return reinterpret_cast<const char*>(a); }

struct LineCase {
  int32_t type;
  int32_t kind;
  const char* text;
  int32_t value;
  const char* expected;
};

TEST(TraceLine, BodyOfEachLineType) {
  const LineCase cases[] = {
      {1, 0, "cs_x", 0, "Enter cs_x\r\n"},
      {1, 1, "cs_x", 0, "Exit cs_x\r\n"},
      {1, 3, "cs_x", 5376, "Exit cs_x RC=5376 (X'1500')\r\n"},
      {1, 3, "cs_x", -1, "Exit cs_x RC=-1 (X'FFFFFFFF')\r\n"},
      {1, 5, "h=3", 0, "Parm h=3\r\n"},
      {1, 4, "plain", 9, "plain\r\n"},
      {1, 0, nullptr, 0, "Enter !!!! NULL Module Name Pointer !!!!\r\n"},
      {2, 0, "ev", 0, "ev\r\n"},
      {2, 0, "ev", -2, "ev=-2 (X'FFFFFFFE')\r\n"},
      {3, 0, "dt", 7, "dt=7 (X'7')\r\n"},
      {12, 0, "u", -1, "u=4294967295 (X'FFFFFFFF')\r\n"},
      {13, 0, "u", 0, "u=0 (X'0')\r\n"},
      {22, 0, "open RC", 0, "open RC=0 (X'0')\r\n"},
      {23, 0, "v", -5, "v=-5 (X'FFFFFFFB')\r\n"},
      {24, 0, "h", 255, "h=FF\r\n"},
      {26, 0, "h", 0, "h=0\r\n"},
      {99, 0, "always", 3, "always=3 (X'3')\r\n"},
      {99, 0, "always", 0, "always\r\n"},
      {2, 0, nullptr, 0, "!!!! NULL Event Pointer !!!!\r\n"},
      {5, 0, addr(0x1A2B), 16, "Alloc Memory addr=1A2B size=16\r\n"},
      {5, 0, addr(0x1A2B), 0, "Alloc Memory addr=1A2B size=0\r\n"},
      {5, 1, addr(0x1A2B), 0, "Free  Memory addr=1A2B\r\n"},
      {5, 1, addr(0x1A2B), 8, "Free  Memory addr=1A2B size=8\r\n"},
      {5, 0, nullptr, 8, "Alloc Memory !!!! NULL Memory Pointer !!!!\r\n"},
      {9, 0, "VS_SCREEN", 0, "Lock REQUEST VS_SCREEN\r\n"},
      {9, 1, "VS_SCREEN", 2, "Lock GET VS_SCREEN=2\r\n"},
      {9, 2, "Q", 1, "Lock FREE Q=1\r\n"},
      {9, 7, "Q", 0, "Lock UNKNOWN request Q\r\n"},
      {9, 0, addr(0xBEEF), -1, "Lock REQUEST chain lock ptr=BEEF\r\n"},
      {9, 1, addr(0xBEEF), -3, "Lock GET chain lock ptr=BEEF\r\n"},
      {9, 2, addr(0xBEEF), -1, "Lock FREE chain lock ptr=BEEF\r\n"},
      {9, 1, nullptr, 0, "Lock GET !!!! NULL Lock Pointer !!!!\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.kind) + " " + c.expected);
    EXPECT_EQ(one_line(c.type, c.kind, c.text, c.value), c.expected);
  }
}

TEST(TraceLine, TypesWithoutLinesWriteNothing) {
  for (int32_t type : {0, 6, 8, 10, 11, 14, 20, 21, 25, 27, 50, 97, 98, 100, 1000, -1}) {
    SCOPED_TRACE(type);
    int32_t depth = 0;
    TraceFile f;
    rur_com_trace(0, f.file(), kAllOn, &depth, type, 0, "text", 1, 1);
    EXPECT_EQ(f.text(), "");
  }
}

TEST(TraceLine, LongTextsAreCut) {
  const std::string t240(240, 'a');
  const std::string t241(241, 'b');
  EXPECT_EQ(one_line(2, 0, t240.c_str(), 0), t240 + "\r\n");
  EXPECT_EQ(one_line(2, 0, t241.c_str(), 0), std::string(239, 'b') + "\r\n");
  EXPECT_EQ(one_line(1, 0, t241.c_str(), 0), "Enter " + std::string(239, 'b') + "\r\n");
  EXPECT_EQ(one_line(9, 0, t241.c_str(), 4), "Lock REQUEST " + std::string(239, 'b') + "=4\r\n");
}

struct GateCase {
  const char* levels;  // digits of the levels switched on
  int32_t type;
  bool written;
};

TEST(TraceLine, LevelOfTheTypeDecides) {
  const GateCase cases[] = {
      {"1", 1, true},  {"23456789", 1, false}, {"2", 2, true},   {"3", 2, true},  {"3", 22, true},
      {"3", 26, true}, {"2", 3, false},        {"2", 23, false}, {"3", 13, true}, {"3", 24, true},
      {"4", 4, true},  {"1235679", 4, false},  {"5", 5, true},   {"4", 5, false}, {"9", 9, true},
      {"8", 9, false}, {"", 7, true},          {"", 99, true},   {"2", 12, true}, {"1", 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.levels) + " type " + std::to_string(c.type));
    uint8_t lv[10] = {};
    for (const char* p = c.levels; *p; ++p) lv[*p - '0'] = 1;
    const char* text = c.type == 5 ? addr(0x10) : "abcd";
    std::string s = one_line(c.type, 0, text, 4, lv);
    EXPECT_EQ(!s.empty(), c.written) << s;
  }
  // Without any level flags only the always-written types appear.
  EXPECT_EQ(one_line(99, 0, "x", 0, nullptr), "x\r\n");
  EXPECT_EQ(one_line(2, 0, "x", 0, nullptr), "");
}

TEST(TraceLine, IndentationFollowsTheDepth) {
  TraceFile f;
  int32_t depth = 0;
  auto w = [&](int32_t type, int32_t kind, const char* text, int32_t value) {
    rur_com_trace(0, f.file(), kAllOn, &depth, type, kind, text, value, 0);
  };
  w(1, 0, "outer", 0);
  w(1, 5, "n=1", 0);
  w(1, 0, "inner", 0);
  w(3, 0, "detail", 0);
  w(1, 3, "inner", 0);
  w(1, 1, "outer", 0);
  EXPECT_EQ(depth, 0);
  w(1, 1, "unmatched", 0);
  EXPECT_EQ(depth, 0);
  w(2, 0, "at zero", 0);
  EXPECT_EQ(f.text(),
            "Enter outer\r\n"
            " Parm n=1\r\n"
            " Enter inner\r\n"
            "  detail\r\n"
            "  Exit inner RC=0 (X'0')\r\n"
            " Exit outer\r\n"
            "Exit unmatched\r\n"
            "at zero\r\n");

  EXPECT_EQ(one_line(2, 0, "deep", 0, kAllOn, 45), std::string(40, ' ') + "deep\r\n");
  EXPECT_EQ(one_line(2, 0, "neg", 0, kAllOn, -3), "neg\r\n");

  // A flow line that its level keeps out leaves the depth alone.
  uint8_t no_flow[10] = {1, 0, 1};
  int32_t d = 2;
  TraceFile g;
  rur_com_trace(0, g.file(), no_flow, &d, 1, 0, "x", 0, 0);
  EXPECT_EQ(d, 2);
  // Without a file nothing is written, the depth still counts.
  rur_com_trace(0, nullptr, kAllOn, &d, 1, 0, "x", 0, 0);
  EXPECT_EQ(d, 3);
  rur_com_trace(0, nullptr, kAllOn, nullptr, 1, 0, "no depth", 0, 0);
}

// ------------------------------------------------------------ time stamps

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char b[16];
  std::strftime(b, sizeof b, "%y/%m/%d", &tm);
  return b;
}

TEST(TraceLine, TimeStampWhenAskedOrLevelIsT) {
  auto stamped = [](const std::string& s, const std::string& rest) {
    if (s.size() < 2 || s.substr(s.size() - 2) != "\r\n") return false;
    std::string line = s.substr(0, s.size() - 2);
    return tracetest::strip_stamp(line) && line == rest;
  };
  const std::string day = today();
  TraceFile f;
  int32_t depth = 2;
  rur_com_trace(0, f.file(), kAllOn, &depth, 2, 0, "asked", 0, 1);
  std::string s = f.text();
  EXPECT_TRUE(stamped(s, "  asked")) << s;
  if (day == today()) {
    EXPECT_EQ(s.substr(0, 8), day);
  }
  EXPECT_EQ(s.size(), 18u + 2 + 5 + 2);

  uint8_t t1[10] = {1, 'T', 1, 1};
  EXPECT_TRUE(stamped(one_line(1, 0, "op", 0, t1), "Enter op"));
  EXPECT_EQ(one_line(3, 0, "d", 0, t1), "d\r\n");

  // A type-22 line is written at level 2 or 3, stamped by level 2's flag.
  TRACE_BLOCK b{};
  ASSERT_EQ(trace_block_init(nullptr, "t23", &b), 0);
  TraceFile g;
  b.file = g.file();
  trace_block_write(22, 0, "read RC", 5, &b);
  EXPECT_TRUE(stamped(g.text(), "read RC=5 (X'5')"));
  TRACE_BLOCK c{};
  ASSERT_EQ(trace_block_init(nullptr, "2t3", &c), 0);
  TraceFile h;
  c.file = h.file();
  trace_block_write(22, 0, "read RC", 5, &c);
  trace_block_write(99, 0, "always", 0, &c);  // level 3 for the time stamp
  std::string hs = h.text();
  size_t nl = hs.find("\r\n");
  EXPECT_EQ(hs.substr(0, nl + 2), "read RC=5 (X'5')\r\n");
  EXPECT_TRUE(stamped(hs.substr(nl + 2), "always")) << hs;
}

// ------------------------------------------------------------ dumps

std::string dump_line(const void* data, int32_t offset, int32_t count) {
  char out[sysk::trace::kHexLineMax];
  std::memset(out, 'z', sizeof out);
  sysk::trace::hex_line(data, out, offset, count);
  return out;
}

TEST(TraceDumpLine, Layout) {
  const unsigned char data[16] = {0xC1, 0xC2, 0xC3, 0x81, 0x40, 0x5B, 0x4F, 0xAD,
                                  0xBD, 0x00, 0x7F, 0xFF, 'a',  'b',  'c',  'd'};
  const std::string full = dump_line(data, 0, 16);
  EXPECT_EQ(full,
            "0000 C1C2C381 405B4FAD BD007FFF 61626364 *....@[O...\x7F.abcd* *ABCa $|[].\"./...*");
  EXPECT_EQ(full.size(), 78u);
  EXPECT_EQ(dump_line("ABCD", 0x10, 4),
            "0010 41424344                            *ABCD            * *....            *");
  EXPECT_EQ(dump_line("ABCDE", 0x20, 5),
            "0020 41424344 45                         *ABCDE           * *.....           *");
  EXPECT_EQ(dump_line(nullptr, 0, 0),
            "0000                                     *                * *                *");
  EXPECT_EQ(dump_line("x", 0x12345, 1).substr(0, 8), "12345 78");
  EXPECT_EQ(dump_line("x", -1, 1).size(), 82u);  // the longest line fits
  // More than 16 bytes: the first 16.
  EXPECT_EQ(dump_line("0123456789abcdefXYZ", 0, 40), dump_line("0123456789abcdef", 0, 16));
}

TEST(TraceDumpLine, EbcdicColumnIsCodePage1047) {
  std::map<char, int> seen;
  for (int i = 0; i < 256; ++i) {
    unsigned char byte = static_cast<unsigned char>(i);
    std::string l = dump_line(&byte, 0, 1);
    char e = l[l.size() - 17];  // first position of the EBCDIC column
    if (e != '.') seen[e] = i;
  }
  for (int c = 0x20; c < 0x7F; ++c) {
    if (c == '.') continue;
    EXPECT_TRUE(seen.count(static_cast<char>(c))) << "missing " << static_cast<char>(c);
  }
  EXPECT_EQ(seen['['], 0xAD);
  EXPECT_EQ(seen[']'], 0xBD);
  EXPECT_EQ(seen['^'], 0x5F);
  EXPECT_EQ(seen['|'], 0x4F);
  EXPECT_EQ(seen[' '], 0x40);
  EXPECT_EQ(seen['0'], 0xF0);
  EXPECT_EQ(seen['A'], 0xC1);
  EXPECT_EQ(seen['z'], 0xA9);
}

std::vector<unsigned char> bytes(int n) {
  std::vector<unsigned char> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<unsigned char>('A' + i % 26);
  return v;
}

TEST(TraceDump, HeaderThenLinesWithoutIndentation) {
  auto d = bytes(20);
  const char* data = reinterpret_cast<const char*>(d.data());
  EXPECT_EQ(one_line(4, 2, data, 20, kAllOn, 2), "  Data from NetBIOS\r\n" +
                                                     dump_line(data, 0, 16) + "\r\n" +
                                                     dump_line(data + 16, 16, 4) + "\r\n");
  EXPECT_EQ(dump_line(data + 16, 16, 4),
            "0010 51525354                            *QRST            * *....            *");

  // Type 7 goes out with every level off.
  const uint8_t none[10] = {};
  EXPECT_EQ(one_line(7, 0, data, 3, none), "Storage Dump\r\n" + dump_line(data, 0, 3) + "\r\n");
  EXPECT_EQ(one_line(4, 2, data, 20, none), "");

  EXPECT_EQ(one_line(4, 7, data, 0), "     <---------- Data to SNA ---------->\r\n");
  EXPECT_EQ(one_line(4, 17, data, 0), "Data from Appl\r\n");
  EXPECT_EQ(one_line(4, 18, data, 0), "Unknown dump request\r\n");
  EXPECT_EQ(one_line(4, -1, data, 0), "Unknown dump request\r\n");
  EXPECT_EQ(one_line(4, 12, nullptr, 10), "Data to Disk\r\n!!!! NULL Data Pointer !!!!\r\n");
  EXPECT_EQ(one_line(7, 0, data, -5), "Storage Dump\r\n");
}

int count_lines(const std::string& s) {
  int n = 0;
  for (size_t p = 0; (p = s.find("\r\n", p)) != std::string::npos; p += 2) ++n;
  return n;
}

TEST(TraceDump, DumpLimitOfTheBlock) {
  auto d = bytes(5000);
  const char* data = reinterpret_cast<const char*>(d.data());
  TRACE_BLOCK b{};
  ASSERT_EQ(trace_block_init(nullptr, "4", &b), 0);
  b.dump_limit = 32;
  {
    TraceFile f;
    b.file = f.file();
    trace_block_write(4, 0, data, 100, &b);
    trace_block_write(7, 0, data, 20, &b);  // below the limit: whole
    EXPECT_EQ(f.text(), "Data from APPC\r\n" + dump_line(data, 0, 16) + "\r\n" +
                            dump_line(data + 16, 16, 16) + "\r\n" + "Storage Dump\r\n" +
                            dump_line(data, 0, 16) + "\r\n" + dump_line(data + 16, 16, 4) + "\r\n");
  }
  b.dump_limit = 0;
  {
    TraceFile f;
    b.file = f.file();
    trace_block_write(4, 0, data, 5000, &b);
    std::string s = f.text();
    EXPECT_EQ(count_lines(s), 1 + 313);
    std::string last = dump_line(data + 4992, 4992, 8) + "\r\n";
    EXPECT_EQ(s.substr(s.size() - last.size()), last);
    EXPECT_NE(s.find(dump_line(data + 0x1000, 0x1000, 16) + "\r\n"), std::string::npos);
  }
}

// ------------------------------------------------------------ standard output

TEST(TraceLine, StandardOutputForMinusOne) {
  std::fflush(stdout);
  int saved = dup(1);
  FILE* cap = std::fopen("stdout.cap", "wb");
  ASSERT_NE(cap, nullptr);
  dup2(fileno(cap), 1);
  int32_t depth = 1;
  rur_com_trace(0, TRACE_STDOUT, kAllOn, &depth, 1, 0, "screen", 0, 0);
  TRACE_BLOCK b{};
  trace_block_init(nullptr, "2", &b);
  b.file = TRACE_STDOUT;
  trace_block_write(2, 0, "block", 1, &b);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(cap);
  EXPECT_EQ(read_file("stdout.cap"), " Enter screen\r\nblock=1 (X'1')\r\n");
  EXPECT_EQ(depth, 2);
}

// ------------------------------------------------------------ concurrency

TEST(TraceLine, ConcurrentWritersNeverTearLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  TraceFile f;
  auto d = bytes(40);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      int32_t depth = 0;
      char text[80];
      for (int i = 0; i < kLines; ++i) {
        std::snprintf(text, sizeof text, "thread %d line %d with some payload", t, i);
        rur_com_trace(0, f.file(), kAllOn, &depth, 3, 0, text, i + 1, 0);
        if (i % 100 == 0)
          rur_com_trace(0, f.file(), kAllOn, &depth, 4, 14, reinterpret_cast<const char*>(d.data()),
                        40, 0);
      }
    });
  for (auto& t : ts) t.join();

  const std::string d0 = dump_line(d.data(), 0, 16);
  const std::string d1 = dump_line(d.data() + 16, 16, 16);
  const std::string d2 = dump_line(d.data() + 32, 32, 8);
  std::istringstream in(f.text());
  std::vector<int> next(kThreads, 0);
  std::string l;
  int dumps = 0;
  while (std::getline(in, l)) {
    if (l == "Data to Local\r") {
      // A dump's lines stay together.
      std::string a, b, c;
      ASSERT_TRUE(std::getline(in, a) && std::getline(in, b) && std::getline(in, c));
      EXPECT_EQ(a, d0 + "\r");
      EXPECT_EQ(b, d1 + "\r");
      EXPECT_EQ(c, d2 + "\r");
      ++dumps;
      continue;
    }
    // The line must be exactly what its thread wrote.
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "thread %d line %d", &t, &i), 2) << "torn line: " << l;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    char want[120];
    std::snprintf(want, sizeof want, "thread %d line %d with some payload=%d (X'%X')\r", t, i,
                  i + 1, static_cast<unsigned>(i + 1));
    ASSERT_EQ(l, want) << "torn line";
    EXPECT_EQ(i, next[static_cast<size_t>(t)]) << "lost or reordered line";
    next[static_cast<size_t>(t)] = i + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<size_t>(t)], kLines);
  EXPECT_EQ(dumps, kThreads * kLines / 100);
}

}  // namespace

// ------------------------------------------------------------ bounds

namespace bounds_test {
uint64_t g_total = 0, g_reserve = 0;
void given(uint64_t* total, uint64_t* reserve) {
  *total = g_total;
  *reserve = g_reserve;
}
// The bounds given to the files opened while the object lives.
struct Given {
  Given(uint64_t total, uint64_t reserve) {
    g_total = total;
    g_reserve = reserve;
    RURTraceBoundsFrom(&given);
  }
  ~Given() { RURTraceBoundsFrom(nullptr); }
};
}  // namespace bounds_test

// A file opened by the writer, traced far past its total bound: it is
// renamed aside at half the bound (the one aside before it goes), so the
// two stay within the bound and hold the newest lines; below the free
// space reserve nothing is written.
TEST(TraceLine, FilesItOpensStayWithinTheirBounds) {
  const uint8_t lv[TRACE_LEVEL_FLAGS_SIZE] = {1, 0, 1};
  {
    bounds_test::Given g(20000, 0);
    FILE* f = nullptr;
    ASSERT_EQ(RUROpenTraceFile("BOUND.OUT", &f), 0);
    const std::string text(90, 'b');
    for (int i = 0; i < 2000; ++i)
      rur_com_trace(0, f, lv, nullptr, 2, 0, (text + std::to_string(i)).c_str(), 0, 0);
    std::fclose(f);
    const std::string live = read_file("BOUND.OUT"), aside = read_file("BOUND.OUT.1");
    EXPECT_LE(live.size() + aside.size(), 20000u + 200u);
    EXPECT_FALSE(aside.empty());
    EXPECT_TRUE(live.ends_with(text + "1999\r\n"));
    // The lines before the live file's first are the last of the file aside.
    const int first = std::stoi(live.substr(90, live.find('\r') - 90));
    EXPECT_TRUE(aside.ends_with(text + std::to_string(first - 1) + "\r\n"));
  }
  {
    bounds_test::Given g(0, UINT64_MAX / 2);
    FILE* f = nullptr;
    ASSERT_EQ(RUROpenTraceFile("LOW.OUT", &f), 0);
    for (int i = 0; i < 100; ++i) rur_com_trace(0, f, lv, nullptr, 2, 0, "dropped", 0, 0);
    std::fclose(f);
    EXPECT_EQ(read_file("LOW.OUT"), "");
  }
}
