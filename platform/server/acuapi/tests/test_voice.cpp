// What the line sub-servers ask of the voice board beside the trunk board:
// device information, call-progress blocks, tones and call-progress set-up,
// qualification templates, and recording a bus timeslot into a named file
// until stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "acutest.h"
#include "testenv.h"

namespace {

class Voice : public acutest::Board {
 protected:
  Voice() : acutest::Board(20.0) {}
  int open(const char* name) {
    const int d = dx_open(name, 0);
    EXPECT_GT(d, 0) << name;
    return d;
  }
};

TEST_F(Voice, DeviceInformationSaysTheBusModeAndLaw) {
  const int ch = open("dxxxB2C3");
  struct Case {
    int mode, law;
    unsigned char busmode, encoding;
  };
  const Case cases[] = {
      {CT_BMSCBUS, VSIM_ALAW, CT_BMSCBUS, CT_BEALAW},
      {CT_BMH100, VSIM_MULAW, CT_BMH100, CT_BEULAW},
      {CT_BMPEB, VSIM_ALAW, CT_BMPEB, CT_BEALAW},
      {9, VSIM_ALAW, 9, CT_BEALAW},  // neither SC nor H100
  };
  for (const Case& c : cases) {
    ASSERT_EQ(vsim_set_bus_mode(c.mode), 0);
    ASSERT_EQ(vsim_set_bus_law(c.law), 0);
    CT_DEVINFO info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(dx_getctinfo(ch, &info), 0);
    EXPECT_EQ(info.ct_busmode, c.busmode);
    EXPECT_EQ(info.ct_busencoding, c.encoding);
    EXPECT_EQ(info.ct_devmode, CT_DMRESOURCE);
  }
  EXPECT_EQ(sizeof(CT_DEVINFO), 16u);
  EXPECT_EQ(vsim_set_bus_mode(256), -1);
  vsim_reset();
  CT_DEVINFO info{};
  ASSERT_EQ(dx_getctinfo(open("dxxxB1C1"), &info), 0);
  EXPECT_EQ(info.ct_busmode, CT_BMSCBUS);
}

TEST_F(Voice, CallProgressBlockIsClearedWhole) {
  static_assert(sizeof(DX_CAP) == 112);
  DX_CAP cap;
  std::memset(&cap, 0xFF, sizeof cap);
  dx_clrcap(&cap);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&cap);
  for (std::size_t i = 0; i < sizeof cap; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(offsetof(DX_CAP, ca_pamd_spdval) + 1, offsetof(DX_CAP, ca_pamd_qtemp));
}

TEST_F(Voice, CallProgressSetUpKeepsTheStandardTonesPerChannel) {
  const int a = open("dxxxB1C1");
  const int b = open("dxxxB1C2");
  VSIM_TONEDEF t{};
  EXPECT_EQ(vsim_chan_std_tone(a, TID_BUSY1, &t), -1);  // not set up yet
  ASSERT_EQ(dx_initcallp(a), 0);
  ASSERT_EQ(dx_chgfreq(TID_BUSY1, 480, 30, 620, 30), 0);
  ASSERT_EQ(dx_chgdur(TID_BUSY1, 50, 5, 50, 5), 0);
  ASSERT_EQ(dx_chgrepcnt(TID_BUSY1, 3), 0);
  ASSERT_EQ(dx_initcallp(b), 0);
  ASSERT_EQ(vsim_chan_std_tone(b, TID_BUSY1, &t), 0);
  EXPECT_EQ(t.freq1, 480);
  EXPECT_EQ(t.freq2, 620);
  EXPECT_EQ(t.ontime, 50);
  EXPECT_EQ(t.repcnt, 3);
  ASSERT_EQ(vsim_chan_std_tone(a, TID_BUSY1, &t), 0);
  EXPECT_NE(t.freq1, 480);  // a took the tones before the change
  // Tones added to a channel and taken off again.
  ASSERT_EQ(dx_bldst(10, 1000, 50, TN_LEADING), 0);
  ASSERT_EQ(dx_addtone(a, 0, 0), 0);
  ASSERT_EQ(dx_blddtcad(11, 440, 30, 480, 30, 100, 10, 300, 30, 0), 0);
  ASSERT_EQ(dx_addtone(a, 'e', DG_USER5), 0);
  EXPECT_EQ(vsim_chan_tones(a), 2);
  ASSERT_EQ(dx_deltones(a), 0);
  EXPECT_EQ(vsim_chan_tones(a), 0);
  EXPECT_EQ(vsim_chan_tones(b), 0);
}

TEST_F(Voice, QualificationTemplatesKeepEachKindsLayoutPerBoard) {
  const int b1 = open("dxxxB1");
  const int b2 = open("dxxxB2");
  DX_QUALTMPLT t{};
  ASSERT_EQ(dx_getqualtmplate(b1, 1, &t), 0);
  // PAMD template 1: MAXSIL and BANDF_HIGH; PVD template 2: the 32-bit
  // QMAXSNR and the last field.
  acu_put32(t.qt_data, 0, 0);  // (not the kind's field: just a write)
  t.qt_data[DX_QT_MAXSIL] = 0x90;
  t.qt_data[DX_QT_MAXSIL + 1] = 0x01;
  t.qt_data[DX_QT_BANDF_HIGH] = 0x34;
  t.qt_data[DX_QT_BANDF_HIGH + 1] = 0x12;
  ASSERT_EQ(dx_setqualtmplate(b1, 1, &t), 0);
  DX_QUALTMPLT pvd{};
  acu_put32(pvd.qt_data, DX_QT_QMAXSNR, 65535);
  pvd.qt_data[DX_QT_PVDRBHIG] = 7;
  ASSERT_EQ(dx_setqualtmplate(b1, 2, &pvd), 0);
  DX_QUALTMPLT back{};
  ASSERT_EQ(dx_getqualtmplate(b1, 1, &back), 0);
  EXPECT_EQ(back.qt_data[DX_QT_MAXSIL] | back.qt_data[DX_QT_MAXSIL + 1] << 8, 400);
  EXPECT_EQ(back.qt_data[DX_QT_BANDF_HIGH] | back.qt_data[DX_QT_BANDF_HIGH + 1] << 8, 0x1234);
  ASSERT_EQ(dx_getqualtmplate(b1, 2, &back), 0);
  EXPECT_EQ(acu_get32(back.qt_data, DX_QT_QMAXSNR), 65535);
  EXPECT_EQ(back.qt_data[DX_QT_PVDRBHIG], 7);
  ASSERT_EQ(dx_getqualtmplate(b2, 1, &back), 0);  // another board's own
  EXPECT_EQ(back.qt_data[DX_QT_MAXSIL], 0);
  EXPECT_EQ(dx_getqualtmplate(b1, 0, &back), -1);
  EXPECT_EQ(dx_setqualtmplate(open("dxxxB1C1"), 1, &back), -1);  // a channel is no board
}

TEST_F(Voice, RecordingIntoANamedFileUntilStopped) {
  // The recorder hears one bus timeslot given as a one-entry list; the bus
  // carries A-law. Mode 0x5120 keeps it, 0x5100 writes mu-law.
  struct Case {
    unsigned short mode;
    const char* file;
  };
  const Case cases[] = {{0x5120, "R1230101.V01"}, {0x5100, "R1230101.V02"}};
  std::vector<unsigned char> src(800);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(0x80 + i % 64);
  ASSERT_EQ(vsim_ts_bytes(700, src.data(), src.size(), 1), 0);
  const int ch = open("dxxxB3C4");
  long ts = 700;
  SC_TSINFO list{1, &ts};
  ASSERT_EQ(dx_listen(ch, &list), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::thread rec([&] { EXPECT_EQ(dx_recf(ch, c.file, nullptr, c.mode), 0); });
    ASSERT_EQ(vsim_wait_state(ch, CS_RECD, 20000), 0);
    // Stopped once a good part of a second is in the file.
    struct stat st {};
    for (int i = 0; i < 20000 && (stat(c.file, &st) != 0 || st.st_size < 4000); ++i)
      vsim_sleep_ms(50);
    ASSERT_EQ(dx_stopch(ch, EV_SYNC), 0);
    rec.join();
    EXPECT_EQ(ATDX_TERMMSK(ch) & TM_USRSTOP, TM_USRSTOP);
    const std::string data = vstest::read_file(c.file);
    ASSERT_GE(data.size(), 4000u);
    EXPECT_EQ(static_cast<long>(data.size()), ATDX_TRCOUNT(ch));
    // A-law as heard, or each byte turned into mu-law: 64 distinct codes.
    std::vector<int> seen(256, 0);
    for (unsigned char x : data.substr(800)) seen[x] = 1;
    int distinct = 0;
    for (int v : seen) distinct += v;
    if (c.mode == 0x5120) {
      EXPECT_EQ(distinct, 64);
      EXPECT_NE(data.substr(800).find(std::string(src.begin(), src.begin() + 64)),
                std::string::npos);
    } else {
      EXPECT_GT(distinct, 32);
      EXPECT_EQ(data.substr(800).find(std::string(src.begin(), src.begin() + 64)),
                std::string::npos);
    }
  }
}

}  // namespace
