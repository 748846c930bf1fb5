// Tone detection definitions: the tone tables built from the "TONE_DET"
// statement of a Telephony Server configuration, their records byte for
// byte and in the global data dump, and every definition error.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "confread.h"
#include "phglobal.h"
#include "phmem.h"
#include "strutil.h"
#include "testenv.h"
#include "tonedef.h"
#include "treepaths.h"

namespace {

namespace fs = std::filesystem;

HNT* const kTables[] = {&hntQXHangUp,   &hntQXDTone, &hntQXBusy,
                        &hntQXRingBack, &hntQXFAX,   &hntQXUser};

// A tone record as bytes: class, type, the name blank-padded to ten, then
// the eleven words, little-endian.
std::string record(uint16_t cls, uint16_t type, const std::string& id,
                   std::vector<uint16_t> words) {
  words.resize(11, 0);
  std::string r;
  auto put = [&r](uint16_t v) {
    r += static_cast<char>(v & 0xFF);
    r += static_cast<char>(v >> 8);
  };
  put(cls);
  put(type);
  r += (id + std::string(10, ' ')).substr(0, 10);
  for (uint16_t w : words) put(w);
  return r;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char line[HEX_DUMP_LINE];
  for (size_t off = 0; off < bytes.size(); off += 16) {
    hex_dump(bytes.data() + off, line, static_cast<int>(off),
             static_cast<int>(bytes.size() - off < 16 ? bytes.size() - off : 16));
    out += std::string(" ") + line + "\n";
  }
  return out;
}

std::string ptr(const char* format, const void* p) {
  char line[96];
  std::snprintf(line, sizeof line, format, p);
  return line;
}

std::vector<std::string> messages(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  for (size_t at = 0, e; (e = out.find("\r\n", at)) != std::string::npos; at = e + 2)
    lines.push_back(out.substr(at, e - at));
  return lines;
}

class PhbootTones : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(vstest::source_path(VS_FIXTURES)) / "VSTS.CFG", "VSTS.CFG",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
    std::memset(&pib_, 0, sizeof pib_);
    ASSERT_EQ(tone_create_tables(&pib_), 0);
  }
  void TearDown() override { drop(); }
  static void drop() {
    for (HNT* t : kTables) {
      if (*t != nullptr) NT_Destroy(nullptr, *t);
      *t = nullptr;
    }
  }
  static int16_t count(HNT t) {
    int16_t n = -1;
    EXPECT_EQ(NT_Size(nullptr, t, &n), 0);
    return n;
  }
  // The first "TONE_DET" statement of the configuration file.
  static std::string tone_statement() {
    CFG_WORKAREA* w = nullptr;
    EXPECT_EQ(CFG_Open(nullptr, &w), 0);
    CFG_STMT st{};
    EXPECT_EQ(CFG_GetStmt(nullptr, w, "VSTS.CFG", "TYPE=", "TONE_DET", CFG_MODE_FIRST, &st), 0);
    std::string s = st.pszStmt;
    CFG_Close(nullptr, w);
    return s;
  }

  PIB pib_;
};

TEST_F(PhbootTones, TablesFromTheConfiguration) {
  for (HNT* t : kTables) {
    ASSERT_NE(*t, nullptr);
    EXPECT_EQ((*t)->usSlots, 4);
  }
  EXPECT_TRUE(
      messages([&] { EXPECT_EQ(tone_define(&pib_, tone_statement().c_str()), 0); }).empty());

  struct Want {
    HNT table;
    std::string key;
    std::string bytes;
  };
  const std::vector<Want> want = {
      {hntQXHangUp, "HUP1      ", record(1, 6, "HUP1", {480, 30, 620, 30, 50, 10, 50, 10, 0, 4})},
      {hntQXHangUp, "HUP2      ", record(1, 5, "HUP2", {425, 25, 0, 0, 35, 7, 35, 7, 0, 3})},
      {hntQXDTone, "DTONEL    ", record(2, 8, "DTONEL", {350, 20, 440, 20})},
      {hntQXBusy, "BUSY1     ", record(3, 6, "BUSY1", {480, 30, 620, 30, 50, 10, 50, 10, 0, 4})},
      {hntQXRingBack, "RINGBACK1 ",
       record(4, 5, "RINGBACK1", {440, 30, 0, 0, 200, 40, 400, 80, 0, 2})},
      {hntQXFAX, "FAX1      ", record(5, 3, "FAX1", {1100, 50, 0, 0, 50})},
      {hntQXUser, "e         ", record(6, 1, "e", {1000, 40, 0, 0, 0, 0, 0, 0, 1})},
      {hntQXUser, "f         ", record(6, 2, "f", {697, 20, 1633, 20, 0, 0, 0, 0, 2})},
  };
  const int16_t counts[] = {2, 1, 1, 1, 1, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(count(*kTables[i]), counts[i]) << i;
  for (const auto& w : want) {
    void* data = nullptr;
    uint16_t index = 0;
    ASSERT_EQ(NT_Find(nullptr, w.table, w.key.c_str(), 1, 0, 0, &index, &data), 0) << w.key;
    EXPECT_EQ(std::string(static_cast<const char*>(data), sizeof(TONEDEF)), w.bytes) << w.key;
  }

  // The tone part of the global data dump.
  std::string expect;
  const char* titles[] = {"Hangup", "Dial", "Busy", "RingBack", "Fax", "User Defined Termination"};
  for (int i = 0; i < 6; ++i) {
    const HNT t = *kTables[i];
    expect += std::string(titles[i]) + " Tone Name Table\n" +
              ptr("Name table handle = %p\n", static_cast<void*>(t));
    uint16_t index = 0;
    for (const auto& w : want) {
      if (w.table != t) continue;
      char* name = nullptr;
      void* data = nullptr;
      ASSERT_EQ(NT_GetData(nullptr, t, index, &name, &data), 0);
      char head[128];
      std::snprintf(head, sizeof head, "Index %2u, Data address=%p, Name=%s\n", index, data,
                    w.key.c_str());
      expect += head + hex(w.bytes);
      ++index;
    }
    expect += "TABLE END - Number records = " + std::to_string(index) + "; table size = 4\n";
  }
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  DumpGblData(nullptr, f);
  std::fclose(f);
  const std::string dump(buf, len);
  std::free(buf);
  const size_t from = dump.find("Hangup Tone Name Table\n");
  const size_t to = dump.find("gbl_async_data address");
  ASSERT_NE(from, std::string::npos);
  EXPECT_EQ(dump.substr(from, to - from), expect);
  EXPECT_NE(expect.find(" 0000 01000600 48555031 20202020 2020E001 *....HUP1      ..*"),
            std::string::npos)
      << expect;
}

struct Bad {
  const char* what;
  const char* tones;  // sub-statements of a "TONE_DET" statement
  int16_t rc;
  std::vector<std::string> messages;
};

TEST_F(PhbootTones, DefinitionErrors) {
  const char* busy = "TONECLASS=BUSY TONETYPE=SINGLE_FREQUENCY FREQ_1=400 FREQ_DEV_1=20 ID=BUSY1 :";
  const std::vector<Bad> cases = {
      {"nothing", "", 0, {}},
      {"class",
       "TONECLASS=SIREN TONETYPE=SINGLE_FREQUENCY FREQ_1=1 FREQ_DEV_1=1 ID=S :",
       -17,
       {"Tone class SIREN is not HANGUP, DTONE, BUSY, RINGBACK, FAX or USERTERM"}},
      {"no type",
       "TONECLASS=BUSY FREQ_1=1 FREQ_DEV_1=1 ID=S :",
       -17,
       {"Required keyword TONETYPE= is missing from the configuration statement"}},
      {"type",
       "TONECLASS=busy TONETYPE=TRIPLE_BEEP ID=S :",
       -17,
       {"Tone type TRIPLE_BEEP is not a known tone type"}},
      {"two missing",
       "TONECLASS=BUSY TONETYPE=SINGLE_CADENCE FREQ_1=400 FREQ_DEV_1=20 ON_TIME=50 "
       "ON_TIME_DEV=10 OFF_TIME_DEV=10 ID=B :",
       -17,
       {"Tone definition keyword OFF_TIME= is missing",
        "Tone definition keyword REPETITIONS= is missing"}},
      {"numbers",
       "TONECLASS=FAX TONETYPE=DUAL_FREQUENCY FREQ_1=HIGH FREQ_DEV_1=-5 FREQ_2=70000 "
       "FREQ_DEV_2=65535 ID=F :",
       -17,
       {"Tone definition keyword FREQ_1= has the value HIGH, which is not valid",
        "Tone definition keyword FREQ_DEV_1= has the value -5, which is not valid",
        "Tone definition keyword FREQ_2= has the value 70000, which is not valid"}},
      {"edge",
       "TONECLASS=USERTERM TONETYPE=SINGLE_EDGE FREQ_1=1 FREQ_DEV_1=1 TONE_EDGE=MIDDLE ID=g :",
       -17,
       {"Tone definition keyword TONE_EDGE= has the value MIDDLE, which is not valid"}},
      {"long id",
       "TONECLASS=DTONE TONETYPE=SINGLE_FREQUENCY FREQ_1=1 FREQ_DEV_1=1 ID=DIALTONE123 :",
       -17,
       {"Tone definition keyword ID= has the value DIALTONE123, which is not valid"}},
      {"no id",
       "TONECLASS=DTONE TONETYPE=SINGLE_FREQUENCY FREQ_1=1 FREQ_DEV_1=1 :",
       -17,
       {"Tone definition keyword ID= is missing"}},
      {"twice in a class",
       "TONECLASS=BUSY TONETYPE=SINGLE_FREQUENCY FREQ_1=1 FREQ_DEV_1=1 ID=busy1 :",
       -17,
       {"Tone busy1      is defined twice in its tone class"}},
      {"no end",
       "TONECLASS=HANGUP TONETYPE=SINGLE_FREQUENCY FREQ_1=1 FREQ_DEV_1=1 ID=H",
       -99,
       {"Tone definition failure: CFG_GetSubStmt TONECLASS=, code 129"}},
  };
  for (const auto& c : cases) {
    drop();
    ASSERT_EQ(tone_create_tables(&pib_), 0);
    // A good tone first (the duplicate case collides with it), the bad one,
    // and a good tone after it that is never reached.
    const std::string stmt = std::string("TYPE=TONE_DET ") + busy + " " + c.tones +
                             " TONECLASS=RINGBACK TONETYPE=SINGLE_FREQUENCY FREQ_1=1 "
                             "FREQ_DEV_1=1 ID=R :";
    int16_t rc = 0;
    EXPECT_EQ(messages([&] { rc = tone_define(&pib_, stmt.c_str()); }), c.messages) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(count(hntQXBusy), 1) << c.what;  // stored before the failure
    EXPECT_EQ(count(hntQXRingBack), c.rc == 0 ? 1 : 0) << c.what;
  }
}

TEST_F(PhbootTones, IdentifiersAndUnusedKeywords) {
  const std::string stmt =
      "TYPE=TONE_DET TONECLASS=DTONE TONETYPE=SINGLE_FREQUENCY FREQ_1=425 FREQ_DEV_1=15 "
      "ON_TIME=99 REPETITIONS=7 TONE_EDGE=NOWHERE ID=DIALTONE12 : "
      "TONECLASS=busy TONETYPE=single_frequency FREQ_1=425 FREQ_DEV_1=15 ID=DIALTONE12 :";
  ASSERT_EQ(tone_define(&pib_, stmt.c_str()), 0);
  void* data = nullptr;
  ASSERT_EQ(NT_Find(nullptr, hntQXDTone, "DIALTONE12", 1, 0, 0, nullptr, &data), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(data), 36),
            record(2, 7, "DIALTONE12", {425, 15}));  // ten characters, no blank, no extras
  EXPECT_EQ(count(hntQXBusy), 1);                    // the same identifier in another class
  // The fields written after start-up.
  auto* rec = static_cast<TONEDEF*>(data);
  tonedef_put(&rec->usToneId, 3);
  EXPECT_EQ(tonedef_get(&rec->usToneId), 3);
}

std::atomic<int> g_refuse{0};
int refuse(PIB*, size_t) { return g_refuse.load(); }

TEST_F(PhbootTones, TablesThatCannotBeMade) {
  drop();
  g_refuse = 1;
  phmem_set_fail_hook(refuse);
  int16_t rc = 0;
  const auto lines = messages([&] { rc = tone_create_tables(&pib_); });
  phmem_set_fail_hook(nullptr);
  EXPECT_EQ(rc, TONE_RC_FAILURE);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Tone definition failure: NT_Create hntQXHangUp, code -1",
                                      "Tone definition failure: NT_Create hntQXDTone, code -1",
                                      "Tone definition failure: NT_Create hntQXBusy, code -1",
                                      "Tone definition failure: NT_Create hntQXRingBack, code -1",
                                      "Tone definition failure: NT_Create hntQXFAX, code -1",
                                      "Tone definition failure: NT_Create hntQXUser, code -1"}));
  // Without a table a definition fails as a table failure.
  EXPECT_EQ(messages([&] {
              rc = tone_define(&pib_,
                               "TYPE=TONE_DET TONECLASS=FAX TONETYPE=SINGLE_FREQUENCY FREQ_1=1 "
                               "FREQ_DEV_1=1 ID=X :");
            }),
            (std::vector<std::string>{"Tone definition failure: NT_Find FAX, code -10"}));
  EXPECT_EQ(rc, TONE_RC_FAILURE);
}

}  // namespace
