// Diagnostic call recording on the simulated boards: the "DIAG_RECORD="
// value, the recording of a line's far end into numbered owner-only
// files, the commands' answers, and a stop during the start delay. Each
// case runs in a copy of the process: the recorder is set up once per
// process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "acuifc.h"
#include "acutest.h"
#include "linemsg.h"
#include "memstream.h"
#include "testenv.h"
#include "trnklib.h"
#include "trnktest.h"
#include "tsdefs.h"
#include "tshost.h"

namespace trnk_record_test {

namespace {

namespace fs = std::filesystem;

using trnktest::in_child;
using trnktest::messages;

std::string dump() { return vstest::written(nu_dumpgenrecord); }

// Waits (real state, bounded) until the dump holds the text.
bool dump_shows(const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (dump().find(text) != std::string::npos) return true;
    std::this_thread::yield();
  }
  return false;
}

// Waits (real state, bounded) until a file in dir holds `bytes`.
bool recorded(const std::string& dir, std::uintmax_t bytes) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.file_size(ec) >= bytes && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct Reply {
  uint16_t code = 0;
  std::string name;
};

class Host {
 public:
  Host() {
    fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
    tshost::start(2, 24);
    control_ = tshost::pib(COMP_CS, 0);
  }
  PIB* line(int n) { return tshost::pib(COMP_NIF, static_cast<int16_t>(n - 1), 0); }
  // A 44017 of the action from the line, answered to the control instance.
  Reply command(PIB* line, uint16_t action, uint32_t sc_ts = 300) {
    EXPECT_GE(nu_diagrecordcmd(line, MSG_ADDR(COMP_CS, 0), &action, 1, 0, sc_ts, 0), -3);
    for (;;) {
      uint8_t buf[64];
      uint32_t from = 0;
      uint16_t len = 0;
      if (TSMsgGet(control_, buf, sizeof buf, 0, &from, &len) != MSG_OK) return {};
      uint16_t head[4];
      std::memcpy(head, buf, sizeof head);
      if (head[0] != NIFID_DIAGRECREP) continue;
      EXPECT_EQ(len, 20);
      EXPECT_EQ(head[1], 16);
      return {head[2], std::string(reinterpret_cast<char*>(buf) + 8, head[3])};
    }
  }
  // The signals that reached control instance 0, as {type, comp, inst}.
  std::vector<std::vector<uint16_t>> signals() {
    std::vector<std::vector<uint16_t>> out;
    uint8_t buf[64];
    uint32_t from = 0;
    uint16_t len = 0;
    while (TSMsgGet(control_, buf, sizeof buf, 0, &from, &len) == MSG_OK) {
      std::vector<uint16_t> w(len / 2);
      std::memcpy(w.data(), buf, w.size() * 2);
      out.push_back(w);
    }
    return out;
  }
  PIB* control_;
};

struct ValueCase {
  std::string value;
  int16_t rc;
  std::vector<std::string> messages;
  uint16_t start_answer;  // of a start from line 7
};

TEST(DiagRecord, TheValue) {
  const std::vector<ValueCase> cases = {
      {"12", 0, {"Diagnostic recording on request set up on line 12"}, 1},
      {"12,3,500", 0, {"Diagnostic recording of the call progress of line 3 set up on line 12"}, 7},
      {"12,12", 2, {"DIAG_RECORD= CPA line 12 is the recorder line"}, 3},
      {"12x",
       2,
       {"DIAG_RECORD=12x is not a line number, optionally with a CPA line and a delay"},
       3},
      {"25", 2, {"DIAG_RECORD= recorder line 25 is not an installed line"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    in_child([&] {
      vsim_reset();
      Host h;
      PIB* p = h.line(1);
      std::string v = c.value;
      int16_t rc = -1;
      EXPECT_EQ(messages([&] { rc = nu_initrecord(p, v.data()); }), c.messages);
      EXPECT_EQ(rc, c.rc);
      const auto sigs = h.signals();
      if (c.rc == 0) {
        EXPECT_NE(dump().find("rec line=12 chan name=  dxxxB3C4 board name=  dxxxB3"),
                  std::string::npos)
            << dump();
        // Line 12 out of service.
        ASSERT_EQ(sigs.size(), 1u);
        EXPECT_EQ(sigs[0], (std::vector<uint16_t>{TSID_INOPERATIVE, 4, COMP_NIF, 11}));
      } else {
        EXPECT_TRUE(sigs.empty());
        EXPECT_EQ(dump(), "\nRecord control block at (nil)\n");
      }
      messages([&] { EXPECT_EQ(h.command(h.line(7), 1).code, c.start_answer); });
    });
  }
}

// A pattern without the A-law silence code, in which every 4 bytes in a
// row occur once.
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

// The file is the pattern (looped) from some place on, after at most
// `lead` bytes from before the trunk's audio reached the bus.
::testing::AssertionResult follows(const std::string& file, const std::vector<unsigned char>& pat,
                                   std::size_t lead) {
  for (std::size_t i = 0; i <= lead && i + 4 <= file.size(); ++i) {
    for (std::size_t k = 0; k < pat.size(); ++k) {
      if (std::memcmp(file.data() + i, &pat[k], 1) != 0) continue;
      std::size_t n = 0;
      while (i + n < file.size() &&
             static_cast<unsigned char>(file[i + n]) == pat[(k + n) % pat.size()])
        ++n;
      if (i + n == file.size() && n >= 4) return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "the file does not follow the far end's bytes";
}

TEST(DiagRecord, RecordsTheFarEndOfTheLineIntoOwnerOnlyFiles) {
  in_child([] {
    vsim_reset();
    acusim_reset();
    // The media clock runs at real time, paced: the trunk's audio reaches
    // the bus through the switch, whose frames a stalled process skips once
    // they are half a second of media time late, and a paced clock waits
    // for them however slow the machine is.
    ASSERT_EQ(vsim_pace_clock(1), 0);
    Host h;
    std::string v = "4";
    messages([&] { ASSERT_EQ(nu_initrecord(h.line(1), v.data()), 0); });
    // Line 5's trunk (port 0, timeslot 5) heard on bus timeslot 300.
    PIB* l5 = h.line(5);
    ASSERT_EQ(acul_sw_nailup_sc_net_ts(l5, 0, 5, 300), 0);
    const auto pat = pattern(997);
    ASSERT_EQ(acusim_rx_bytes(0, 5, pat.data(), pat.size(), 1), 0);
    h.signals();

    std::vector<std::string> names;
    messages([&] {
      EXPECT_EQ(h.command(l5, 1).code, 1);
      EXPECT_EQ(h.command(l5, 1).code, 5);         // already recorded
      EXPECT_EQ(h.command(h.line(6), 1).code, 4);  // recording another line
      ASSERT_TRUE(dump_shows("pos=4"));
      // More than half a second of the far end's audio in the file (the
      // recorder's thread may start its record well after it said so).
      ASSERT_TRUE(recorded("diagrec", 4800));
      EXPECT_EQ(h.command(h.line(6), 2).code, 6);  // not this line's
      EXPECT_NE(dump().find("pos=4"), std::string::npos);
      EXPECT_NE(dump().find("active=yes"), std::string::npos);
      const Reply stop = h.command(l5, 2);
      EXPECT_EQ(stop.code, 2);
      ASSERT_EQ(stop.name.size(), 12u);
      EXPECT_EQ(stop.name.substr(8), ".V01");
      EXPECT_EQ(stop.name[0], 'R');
      names.push_back(stop.name);
    });
    ASSERT_EQ(names.size(), 1u);
    const std::string file = vstest::read_file("diagrec/" + names[0]);
    EXPECT_GE(file.size(), 4000u);
    EXPECT_TRUE(follows(file, pat, 800));
    struct stat st {};
    ASSERT_EQ(stat("diagrec", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(("diagrec/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(h.command(l5, 2).code, 6);  // stopped already

    // The 35th and 36th recordings; their content is not looked at.
    ASSERT_EQ(vsim_set_clock_scale(20.0), 0);
    messages([&] {
      for (int i = 2; i <= 36; ++i) {
        ASSERT_EQ(h.command(l5, 1).code, 1);
        ASSERT_TRUE(dump_shows("pos=4"));
        const Reply r = h.command(l5, 2);
        ASSERT_EQ(r.code, 2);
        if (i == 35) {
          EXPECT_EQ(r.name.substr(8), ".V0z");
        }
        if (i == 36) {
          EXPECT_EQ(r.name.substr(8), ".V10");
        }
      }
    });
  });
}

TEST(DiagRecord, TheCpaLineIsRecordedDuringItsCallProgress) {
  in_child([] {
    vsim_reset();
    acusim_reset();
    ASSERT_EQ(vsim_set_clock_scale(20.0), 0);
    setenv("VS_DIAGREC_DIR", "cpa", 1);
    Host h;
    std::string v = "4,5,100";
    messages([&] { ASSERT_EQ(nu_initrecord(h.line(1), v.data()), 0); });
    PIB* l5 = h.line(5);
    PIB* l6 = h.line(6);
    EXPECT_EQ(nu_startCPArecording(l6, 1, 0, 300, 0), 0);  // not the CPA line: nothing
    EXPECT_NE(dump().find("active=no"), std::string::npos);
    EXPECT_EQ(nu_startCPArecording(l5, 1, 0, 300, 0), 0);
    ASSERT_TRUE(dump_shows("pos=4"));
    EXPECT_EQ(nu_stopCPArecording(l6, nullptr), 4);
    messages([&] { EXPECT_EQ(h.command(l5, 1).code, 7); });  // reserved for the CPA line
    char* buf = nullptr;
    size_t len = 0;
    FILE* log = open_memstream(&buf, &len);
    std::vector<std::string> msgs = messages([&] { EXPECT_EQ(nu_stopCPArecording(l5, log), 0); });
    std::fclose(log);
    const std::string text(buf, len);
    std::free(buf);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("      Recording of line 5 made to R[0-9A-C]\\d{6}\\.V01\n")))
        << text;
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].rfind("Diagnostic recording of the call progress made to R", 0), 0u)
        << msgs[0];
    EXPECT_TRUE(fs::exists("cpa/" + text.substr(text.size() - 13, 12)));
  });
}

TEST(DiagRecord, AStopDuringTheDelayRecordsNothing) {
  in_child([] {
    vsim_reset();
    Host h;
    setenv("VS_DIAGREC_DIR", "delayed", 1);
    std::string v = "4,,60000";
    messages([&] { ASSERT_EQ(nu_initrecord(h.line(1), v.data()), 0); });
    PIB* l5 = h.line(5);
    messages([&] {
      EXPECT_EQ(h.command(l5, 1).code, 1);
      ASSERT_TRUE(dump_shows("pos=3"));
      EXPECT_EQ(h.command(l5, 2).code, 2);
    });
    EXPECT_TRUE(dump_shows("pos=2 "));
    EXPECT_NE(dump().find("num-recs=0"), std::string::npos) << dump();
    EXPECT_NE(dump().find("active=no"), std::string::npos);
    EXPECT_TRUE(fs::is_empty("delayed"));
  });
}

}  // namespace

}  // namespace trnk_record_test
