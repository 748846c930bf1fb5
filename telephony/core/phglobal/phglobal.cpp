// PHGLOBAL: the exported global data of the Telephony Server and its dump.
// All values start zero; the host and the initialiser fill them.
#include "phglobal.h"

#include <cstdio>

extern "C" {

uint16_t usNumSessions;
uint16_t usInstalledLines;
uint16_t usInstalledNIFs;
char pszCfgFile[32];
char pszTSName[16];
char pszMsgLang[16];
int32_t bShowMsgPrefix;
char pszZOZNode[10];
char pszZOZNetwork[20];
void* ppathtab;
CS_HANDLE hsemLineStats;

uint16_t ausCompInstances[TS_NUM_COMPONENTS];

HNT hntQXHangUp;
HNT hntQXDTone;
HNT hntQXBusy;
HNT hntQXRingBack;
HNT hntQXFAX;
HNT hntQXUser;

SESSRVROW* SesSrvTbl;
void* gbl_async_data;
TS_STO_STATUS* gbl_sto_data;
int32_t* gbl_sti_data;
TS_LISTEN* ts_listen_table;
int16_t* psHook_state_table;
TS_LINESTATS* pLineStats;
TS_STOPREQ* pszFuncTable[TS_NUM_COMPONENTS];

}  // extern "C"

namespace {

// Bytes of a tone definition shown per entry.
constexpr int16_t kToneDumpLength = 36;

void* fn(TS_STOPFN f) { return reinterpret_cast<void*>(f); }

}  // namespace

extern "C" int DumpGblData(PIB* pib, FILE* file) {
  if (file == nullptr) return 0;
  std::fprintf(file, "\nTelephony Server Global Data Dump\n");
  std::fprintf(file, "TSName=%.15s, ZOZNode=%.15s, ZOZNetwork=%.15s\n", pszTSName, pszZOZNode,
               pszZOZNetwork);
  std::fprintf(file, "CfgFile=%.25s, MsgLang=%.15s, ShowMsgPrefix=%d, NumSessions=%u\n", pszCfgFile,
               pszMsgLang, bShowMsgPrefix, usNumSessions);
  std::fprintf(file, "usInstalledLines=%u usInstalledNIFs=%u\n", usInstalledLines, usInstalledNIFs);
  std::fprintf(file, "num instances = ");
  for (uint16_t n : ausCompInstances) std::fprintf(file, "%u ", n);
  std::fprintf(file, "\n");

  const struct {
    const char* title;
    HNT table;
  } tones[] = {
      {"Hangup Tone Name Table\n", hntQXHangUp},
      {"Dial Tone Name Table\n", hntQXDTone},
      {"Busy Tone Name Table\n", hntQXBusy},
      {"RingBack Tone Name Table\n", hntQXRingBack},
      {"Fax Tone Name Table\n", hntQXFAX},
      {"User Defined Termination Tone Name Table\n", hntQXUser},
  };
  for (const auto& t : tones) {
    std::fputs(t.title, file);
    NT_Dump(pib, t.table, file, kToneDumpLength);
  }

  std::fprintf(file, "gbl_async_data address = %p\n", gbl_async_data);
  std::fprintf(file, "gbl_sto_data address = %p\n", static_cast<void*>(gbl_sto_data));
  std::fprintf(file, "gbl_sti_data address = %p\n", static_cast<void*>(gbl_sti_data));

  std::fprintf(file, "Timeslot Listen / Hookstate Lookup Tables\n");
  std::fprintf(file, "  Inst  Default TS  Current TS  /  Hookstate\n");
  // Rows only for tables that exist (the host may dump before they do).
  if (ts_listen_table != nullptr && psHook_state_table != nullptr) {
    for (int i = 0; i < usInstalledLines; ++i)
      std::fprintf(file, "   %3d\t%4d\t\t%4d\t\t%d\n", i, ts_get32(&ts_listen_table[i].lDefaultTS),
                   ts_get32(&ts_listen_table[i].lCurrentTS), ts_get16(&psHook_state_table[i]));
  }

  std::fprintf(file, "Stop Request function pointer table\n");
  for (int k = 0; k < TS_NUM_COMPONENTS; ++k) {
    const TS_STOPREQ* row = pszFuncTable[k];
    if (row == nullptr) continue;
    std::fprintf(file, "  Component %d\n", k);
    std::fprintf(file, "    Instance   StopInstReq   StopPlayReq   StopDetDis  \n");
    for (int i = 0; i < ausCompInstances[k]; ++i)
      std::fprintf(file, "      %4d      %p      %p      %p\n", i, fn(row[i].StopInstReq),
                   fn(row[i].StopPlayReq), fn(row[i].StopDetDis));
  }
  return 0;
}
