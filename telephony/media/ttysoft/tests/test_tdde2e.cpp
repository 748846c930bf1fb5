// Text telephones end to end through real processes on the simulated
// boards: the node VSNODE with the Telephony Server host, its control
// sub-server, ACUTRNK, DLGVOICE, VFUNC and TTYSOFT over a voice database
// in the installation directory serves its trunk board to this process,
// which is the caller on line 0 (a text telephone, decoding and sending
// with the modem's own waveforms) and the application through the
// telephony client API.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "codec.h"
#include "dbifc.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "scramblefile.h"
#include "segstore.h"
#include "tddmodem.h"

namespace tdde2e_test {

namespace {

namespace fs = std::filesystem;
using linee2e::Audio;
using linee2e::Modem;

constexpr int kTs = 1;  // line 0: port 0, timeslot 1
constexpr const char* kDb = "VOICE.DB";
constexpr char kParams[] =
    "PARM_ID=SPED VALUE=45.45 ;\nPARM_ID=INVC VALUE=42 ;\nPARM_ID=ETHI VALUE=60000 ;\n"
    "PARM_ID=ETLO VALUE=30000 ;\nPARM_ID=TXDB VALUE=-12 ;\n";

void store_text(const std::string& key, const std::string& text) {
  vfunc::Diag diag;
  vfunc::VfCache cache(4, 0, diag);
  vfunc::SegStore store(cache, diag);
  store.set_node("VSNODE", "VSNODE");
  store.size_local(1);
  ASSERT_EQ(store.open_local(0, nullptr), 0);
  vfunc::DbSess* own = store.local_entry(0);
  ASSERT_EQ(CreateDA(static_cast<int16_t>(own->handle), kDb, 19, 4096, 0), 0);
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.node, "VSNODE", 6);
  std::memcpy(d.db, kDb, std::strlen(kDb));
  std::memcpy(d.key, key.data(), key.size());
  d.type = 6;  // TDD
  std::vector<unsigned char> props(vfunc::kTextProps, 0);
  ASSERT_EQ(store.store_seg(own, d, text.data(), static_cast<int32_t>(text.size()), 0, true, 2, 0,
                            nullptr, props.data()),
            0);
  CloSesDA(static_cast<int16_t>(own->handle));
}

// The line end-to-end installation with VFUNC and TTYSOFT, and a TDD
// segment in the voice database.
void install() {
  ASSERT_TRUE(vstest::scramble_file(kParams, "TDDDEF.DTA"));
  std::string s = linee2e::with_vfunc(lineconf::statements(8, true));
  s.replace(s.find("TOTAL_VR=0"), 10, "TOTAL_TDD=8 TOTAL_VR=0");
  s += "TYPE=TDD\n  QUANTITY=8 DLL=TTYSOFT DEF_FILE=TDDDEF.DTA\n;\n";
  linee2e::install_lines(s);
  fs::remove(kDb);
  store_text("GREET", "HELLO 123");
}

// What the caller hears from bus index `from` on, `count` samples.
Audio heard(int64_t from, std::size_t count) { return linee2e::heard(0, kTs, from, count); }

TEST(TddEndToEnd, SegmentHeardAndTypedTextReceived) {
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1"});
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  const Modem modem;

  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "TDDAPP"), 0)
      << va_srverrF() << " " << va_neterrF() << node.output();
  ASSERT_TRUE(linee2e::answer(s, kTs));

  // The TDD segment, played by VFUNC through TTYSOFT: the caller's text
  // telephone prints it.
  ASSERT_EQ(VAinitFL(s), 0);
  ASSERT_EQ(VAaddFL(s, "VSNODE", kDb, "GREET"), 0);
  const int64_t from = acusim_bus_index();
  // Lead-in, 11 characters, trailer, and a second more.
  const std::size_t samples = modem.tx.usStartLen + 11u * modem.tx.usCharLen + 8000u;
  auto ear = std::async(std::launch::async, [&] { return heard(from, samples); });
  EXPECT_EQ(VAtddSeg(s, 0), 0) << va_srverrF() << " " << va_neterrF() << " " << va_apierrF();
  EXPECT_EQ(modem.decoded(ear.get()), "HELLO 123");

  // The caller types after two seconds of carrier; the application
  // receives nine characters.
  const Audio typed = modem.typed("HELLO 123", 2000);
  ASSERT_EQ(acusim_rx_bytes(0, kTs, typed.data(), typed.size(), 0), 0);
  char text[16] = {};
  EXPECT_EQ(VAtddRX(s, 0, 30, 9, nullptr, text), 5) << va_srverrF();
  EXPECT_STREQ(text, "HELLO 123");

  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace

}  // namespace tdde2e_test
