// The global data dump, line by line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "phglobal.h"
#include "strutil.h"

namespace {

std::string gbl_dump() {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  EXPECT_EQ(DumpGblData(nullptr, f), 0);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  return line;
}

std::string hex(const void* data, size_t count) {
  std::string out;
  char line[HEX_DUMP_LINE];
  for (size_t off = 0; off < count; off += 16) {
    hex_dump(static_cast<const char*>(data) + off, line, static_cast<int>(off),
             static_cast<int>(count - off < 16 ? count - off : 16));
    out += std::string(" ") + line + "\n";
  }
  return out;
}

uint16_t stop_inst(PIB*, int16_t) { return 0; }
uint16_t stop_play(PIB*, int16_t) { return 0; }

// Restores the globals this test changes.
class GlobalData : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HNT* h : {&hntQXHangUp, &hntQXDTone, &hntQXBusy, &hntQXRingBack, &hntQXFAX, &hntQXUser}) {
      if (*h != nullptr) NT_Destroy(nullptr, *h);
      *h = nullptr;
    }
    ts_listen_table = nullptr;
    psHook_state_table = nullptr;
    gbl_sto_data = nullptr;
    gbl_sti_data = nullptr;
    for (auto& p : pszFuncTable) p = nullptr;
    for (auto& c : ausCompInstances) c = 0;
    usInstalledLines = 0;
  }
};

TEST_F(GlobalData, DumpAsTheHostSeesIt) {
  std::strcpy(pszTSName, "TELSERVER_ONE_X");  // 15 characters
  std::strcpy(pszZOZNode, "NODE1");
  std::strcpy(pszZOZNetwork, "NETWORK_NAME_LONGER");          // 19: cut to 15
  std::strcpy(pszCfgFile, "C:\\VOICESYS\\CONFIG\\VSTS.CFG");  // 27: cut to 25
  std::strcpy(pszMsgLang, "E");
  bShowMsgPrefix = 1;
  usNumSessions = 2;
  usInstalledLines = 3;
  usInstalledNIFs = 3;
  for (int k = 0; k < TS_NUM_COMPONENTS; ++k) ausCompInstances[k] = static_cast<uint16_t>(k + 1);

  for (HNT* h : {&hntQXHangUp, &hntQXDTone, &hntQXBusy, &hntQXRingBack, &hntQXFAX, &hntQXUser})
    ASSERT_EQ(NT_Create(nullptr, 4, h), 0);
  void* data = nullptr;
  ASSERT_EQ(NT_Find(nullptr, hntQXBusy, "BUSY1     ", 0, 1, sizeof(TONEDEF), nullptr, &data), 1);
  auto* busy = static_cast<TONEDEF*>(data);
  busy->usClass = TONE_CLASS_BUSY;
  busy->usType = TONE_DUAL_CADENCE;
  std::memcpy(busy->achId, "BUSY1     ", TONE_ID_LEN);
  busy->usFreq1 = 480;
  busy->usFreq2 = 620;

  TS_LISTEN listen[4] = {{-1, -1}, {10, 12}, {-1, 130}, {-1, -1}};
  int16_t hook[4] = {0, 1, 0, 0};
  TS_STO_STATUS sto[2] = {};
  int32_t sti[2] = {};
  ts_listen_table = listen;
  psHook_state_table = hook;
  gbl_sto_data = sto;
  gbl_sti_data = sti;
  TS_STOPREQ stops[7] = {};
  stops[0] = {stop_inst, stop_play, nullptr};
  pszFuncTable[6] = stops;

  std::string want =
      "\nTelephony Server Global Data Dump\n"
      "TSName=TELSERVER_ONE_X, ZOZNode=NODE1, ZOZNetwork=NETWORK_NAME_LO\n"
      "CfgFile=C:\\VOICESYS\\CONFIG\\VSTS.C, MsgLang=E, ShowMsgPrefix=1, NumSessions=2\n"
      "usInstalledLines=3 usInstalledNIFs=3\n"
      "num instances = 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 \n";
  const char* titles[] = {"Hangup", "Dial", "Busy", "RingBack", "Fax", "User Defined Termination"};
  HNT tables[] = {hntQXHangUp, hntQXDTone, hntQXBusy, hntQXRingBack, hntQXFAX, hntQXUser};
  for (int i = 0; i < 6; ++i) {
    want += std::string(titles[i]) + " Tone Name Table\n";
    want += fmt("Name table handle = %p\n", static_cast<void*>(tables[i]));
    if (tables[i] == hntQXBusy)
      want += fmt("Index  0, Data address=%p, Name=BUSY1     \n", data) + hex(data, 36) +
              "TABLE END - Number records = 1; table size = 4\n";
    else
      want += "TABLE END - Number records = 0; table size = 4\n";
  }
  want += "gbl_async_data address = (nil)\n";
  want += fmt("gbl_sto_data address = %p\n", static_cast<void*>(sto));
  want += fmt("gbl_sti_data address = %p\n", static_cast<void*>(sti));
  want +=
      "Timeslot Listen / Hookstate Lookup Tables\n"
      "  Inst  Default TS  Current TS  /  Hookstate\n"
      "     0\t  -1\t\t  -1\t\t0\n"
      "     1\t  10\t\t  12\t\t1\n"
      "     2\t  -1\t\t 130\t\t0\n"
      "Stop Request function pointer table\n"
      "  Component 6\n"
      "    Instance   StopInstReq   StopPlayReq   StopDetDis  \n";
  for (int i = 0; i < 7; ++i)
    want +=
        fmt("      %4d      %p      %p      %p\n", i, reinterpret_cast<void*>(stops[i].StopInstReq),
            reinterpret_cast<void*>(stops[i].StopPlayReq), static_cast<void*>(nullptr));
  EXPECT_EQ(gbl_dump(), want);
}

TEST_F(GlobalData, DumpWithoutLinesOrTables) {
  usInstalledLines = 0;
  const std::string d = gbl_dump();
  EXPECT_NE(d.find("Hangup Tone Name Table\nName table handle = (nil)\nDial Tone"),
            std::string::npos);
  EXPECT_TRUE(
      d.ends_with("Timeslot Listen / Hookstate Lookup Tables\n"
                  "  Inst  Default TS  Current TS  /  Hookstate\n"
                  "Stop Request function pointer table\n"))
      << d;
  // Lines configured but no tables yet: still the headings alone.
  usInstalledLines = 4;
  EXPECT_TRUE(
      gbl_dump().ends_with("  Inst  Default TS  Current TS  /  Hookstate\n"
                           "Stop Request function pointer table\n"));
}

}  // namespace
