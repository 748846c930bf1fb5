// The statistics server stand-in in a real node: requests sent through
// GSLIB become lines of the statistics file, refused records write
// nothing, and the scripted codes are answered in turn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apm.h"
#include "gslib.h"
#include "hubrfix.h"
#include "testenv.h"
#include "vsstat.h"

namespace {

constexpr const char* kPaths =
    "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=8176;\n"
    "TYPE=SERV_LOC SERVER_NAME=VSSTAT PROGRAM=VSSTAT EXTENDED_INTERFACE QUANTITY=2;\n";

// A request of the text, in EBCDIC unless `ascii`.
std::vector<uint8_t> request(const std::string& text, bool ascii = false) {
  std::vector<uint8_t> r(VSSTAT_RECORD_SIZE, ' ');
  vsstat_header(r.data(), static_cast<uint16_t>(text.size()));
  std::memcpy(r.data() + GS_HDR_SIZE, text.data(), text.size());
  if (ascii)
    r[GS_OFF_FORMAT] = GS_FMT_ASCII;
  else
    vmsmatoe(reinterpret_cast<char*>(r.data() + GS_HDR_SIZE), static_cast<int16_t>(text.size()));
  return r;
}

class Stat : public ::testing::Test {
 protected:
  void start(std::vector<std::string> env = {}) {
    std::remove(VSSTAT_FILE);
    hubrfix::Options o;
    o.env = std::move(env);
    node_ = std::make_unique<hubrfix::Node>("STATNODE", kPaths, o);
    ASSERT_TRUE(node_->started()) << node_->output();
    ASSERT_EQ(OpnSesGSE(GSLIB_ADAPTER_LOCAL, "STATNODE", "STATTEST", 40, 1, 64, nullptr, 0, &s_),
              0);
  }
  void TearDown() override {
    if (s_ != 0) CloSesGS(s_);
    if (node_) {
      node_->child().kill(SIGTERM);
      EXPECT_EQ(node_->child().wait().code, 16) << node_->output();
    }
  }
  // The server's code for the record.
  int16_t send(std::vector<uint8_t> r) {
    const int16_t rc = SrqRrsGS(s_, r.data());
    if (rc != 0) return static_cast<int16_t>(-rc);
    int16_t code;
    std::memcpy(&code, r.data() + GS_OFF_FUNC, sizeof code);
    return code;
  }
  std::unique_ptr<hubrfix::Node> node_;
  int16_t s_ = 0;
};

TEST_F(Stat, RequestsBecomeLinesOfAnOwnerOnlyFile) {
  start();
  const std::string first = "CLIENT          APP  20261215180102 cs_calltype(I) ";
  EXPECT_EQ(send(request(first)), 0);
  EXPECT_EQ(send(request("plain ascii", true)), 0);
  EXPECT_EQ(send(request("two\nlines\r")), 0);
  EXPECT_EQ(send(request("")), 0);
  // Refused: another function; nothing is written.
  std::vector<uint8_t> other = request("never");
  other[GS_OFF_FUNC] = 2;
  EXPECT_EQ(send(other), VSSTAT_RC_FUNCTION);
  EXPECT_EQ(vstest::read_file(VSSTAT_FILE), first + "\nplain ascii\ntwo lines \n\n");
  struct stat st {};
  ASSERT_EQ(::stat(VSSTAT_FILE, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Stat, ScriptedCodesAreAnsweredInTurn) {
  start({std::string(VSSTAT_CODES_ENV) + "=860,860,7,0"});
  const char* const texts[] = {"a", "b", "c", "d", "e"};
  const int16_t codes[] = {860, 860, 7, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(request(texts[i])), codes[i]) << texts[i];
  EXPECT_EQ(vstest::read_file(VSSTAT_FILE), "d\ne\n");
}

// The reader alone, with records no client library would send.
TEST(StatRead, RecordsThatCannotBeReadAreRefused) {
  std::vector<uint8_t> good = request("abc");
  std::vector<uint8_t> long_length = good;
  long_length[GS_OFF_DATALEN] = 0xF0;
  long_length[GS_OFF_DATALEN + 1] = 0x0F;
  const struct {
    const char* what;
    std::vector<uint8_t> record;
    size_t size;
    int32_t rc;
  } cases[] = {
      {"the whole record", good, good.size(), 0},
      {"header and text only", good, GS_HDR_SIZE + 3, 0},
      {"shorter than the header", good, GS_HDR_SIZE - 1, VSSTAT_RC_SHORT},
      {"text beyond the record", good, GS_HDR_SIZE + 2, VSSTAT_RC_LENGTH},
      {"a length beyond the record", long_length, long_length.size(), VSSTAT_RC_LENGTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char line[VSSTAT_TEXT_MAX + 1] = "untouched";
    EXPECT_EQ(vsstat_read(c.record.data(), c.size, line), c.rc);
    EXPECT_STREQ(line, c.rc == 0 ? "abc" : "untouched");
  }
}

}  // namespace
