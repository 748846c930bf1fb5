// Segment import and export end to end through real processes: the node
// VSNODE with the Telephony Server host, ACUTRNK, DLGVOICE and VFUNC over a
// DBIFC file, and this process as the application through the telephony
// client API, configured as another node (the data goes block by block
// through a stream both ways) and as the same node (the server reads and
// writes the file in its import and export directory).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "acusim.h"
#include "dbifc.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "voicesegs.h"

namespace vfxe2e_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr int kTs = 1;
constexpr const char* kDb = "VOICE.DB";

Bytes pattern(std::size_t n, int seed) {
  Bytes a(n);
  uint32_t x = linee2e::first_word(seed);
  for (auto& b : a) b = static_cast<unsigned char>(linee2e::next_word(x) >> 11);
  return a;
}

void install() {
  linee2e::install_lines(linee2e::with_vfunc(lineconf::statements(8, true)));
  fs::remove(kDb);
  fs::remove_all("impexp");
  int16_t h = -1;
  int work = 0;
  ASSERT_EQ(OpnFPSDA(&h, "E2EINSTALL", 1, &work, nullptr), 0);
  ASSERT_EQ(CreateDA(h, kDb, 19, 4096, 0), 0);
  CloSesDA(h);
}

Bytes stored(const std::string& key) { return voicesegs::stored(kDb, key); }

void write_bytes(const std::string& path, const Bytes& b) {
  vstest::write_file(path, std::string(b.begin(), b.end()));
}
Bytes read_bytes(const std::string& path) {
  const std::string s = vstest::read_file(path);
  return Bytes(s.begin(), s.end());
}

// The client's name for the node it reaches: another name makes every
// transfer remote.
void client_node(const char* name) {
  vstest::write_file("VSGBL.CFG", std::string("zoz_name \"") + name + "\"\nscreen_lang \"E\"\n");
}

void one_segment(int16_t s, const char* key) {
  ASSERT_EQ(VAinitFL(s), 0);
  ASSERT_EQ(VAaddFL(s, "VSNODE", kDb, key), 0);
}

TEST(SegmentTransferEndToEnd, RemoteAndLocalRoundTripsAreByteEqual) {
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1", "VS_IMPEXP_DIR=impexp"});
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "IVFAPP"), 0)
      << va_srverrF() << " " << va_neterrF() << node.output();
  ASSERT_TRUE(linee2e::answer(s, kTs));

  // Remote: the data goes through a stream, block by block, both ways.
  client_node("ELSEWHERE");
  struct Case {
    const char* key;
    std::size_t size;
  };
  for (const Case& c : {Case{"UP1", 10000}, Case{"UP2", 8192}, Case{"UP3", 300000}}) {
    SCOPED_TRACE(c.key);
    const Bytes data = pattern(c.size, static_cast<int>(c.size));
    write_bytes("up.bin", data);
    one_segment(s, c.key);
    char comment[] = "spoken by the test";
    EXPECT_EQ(VAimport(s, "up.bin", 1, VA_OBJ_V2_VOICE, comment), 0)
        << va_srverrF() << " " << va_apierrF();
    EXPECT_EQ(stored(c.key), data);
    fs::remove("down.bin");
    char back[VA_VSEG_EXPORT_SIZE] = {};
    EXPECT_EQ(VAexport(s, "down.bin", 1, VA_OBJ_V2_VOICE, back), 0)
        << va_srverrF() << " " << va_apierrF();
    EXPECT_EQ(read_bytes("down.bin"), data);
  }
  // An existing segment that may not be replaced stays as it was.
  write_bytes("up.bin", pattern(5000, 1));
  one_segment(s, "UP1");
  EXPECT_EQ(VAimport(s, "up.bin", 0, VA_OBJ_V2_VOICE, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 24);
  EXPECT_EQ(stored("UP1"), pattern(10000, 10000));

  // Local: the node answers its own name, so the server reads and writes
  // the files itself, only those directly inside its directory.
  client_node("VSNODE");
  const Bytes data = pattern(70000, 7);
  fs::create_directories("impexp");
  write_bytes("impexp/local.bin", data);
  one_segment(s, "LOC1");
  EXPECT_EQ(VAimport(s, "impexp/local.bin", 1, VA_OBJ_V2_VOICE, nullptr), 0)
      << va_srverrF() << " " << va_apierrF();
  EXPECT_EQ(stored("LOC1"), data);
  char back[VA_VSEG_EXPORT_SIZE] = {};
  EXPECT_EQ(VAexport(s, "impexp/back.bin", 0, VA_OBJ_V2_VOICE, back), 0)
      << va_srverrF() << " " << va_apierrF();
  EXPECT_EQ(read_bytes("impexp/back.bin"), data);
  // A file outside the directory, which a remote transfer would take.
  write_bytes("up.bin", pattern(5000, 2));
  one_segment(s, "LOC2");
  EXPECT_EQ(VAimport(s, "up.bin", 1, VA_OBJ_V2_VOICE, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 23);
  EXPECT_TRUE(stored("LOC2").empty());
  fs::remove("out.bin");
  one_segment(s, "LOC1");
  EXPECT_EQ(VAexport(s, "out.bin", 1, VA_OBJ_V2_VOICE, back), -1);
  EXPECT_EQ(va_srverrF(), 23);
  EXPECT_FALSE(fs::exists("out.bin"));

  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace

}  // namespace vfxe2e_test
