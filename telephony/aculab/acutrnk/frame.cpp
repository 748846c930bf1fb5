// ACUTRNK: the line sub-server's entries, the set-up of the trunk board and
// of each line, the parameter keys, the line reset, the shutdown and the
// dump.
#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "acuapi.h"
#include "acuifc.h"
#include "acushare.h"
#include "acutrnk.h"
#include "confread.h"
#include "dxtrace.h"
#include "lctl.h"
#include "modbind.h"
#include "parmlib.h"
#include "phmem.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "trnklib.h"
#include "tsentry.h"
#include "voxsim.h"
#include "vsbase/deadline.h"
#include "vsbase/forever.h"
#include "vsbase/stream.h"

namespace acutrnk {
namespace {

constexpr uint32_t kStack = 0x100000;  // the thread rule: at least 1 MiB
constexpr char kPlaceLogName[] = "NIFEPCAL.OUT";
constexpr int kSlotMapBytes = 64;

// ---- parameters ----------------------------------------------------------------

// The value of a key: the card's (channel 0) or the channel's. Status 0
// found, 1 no value, 2 not a number.
int16_t GetCfgValueS(PIB* pib, PRM_CFG* cfg, uint16_t channel, const char* key, int* status) {
  const char* text = nullptr;
  const int16_t rc = channel == 0 ? prmgetcardvalue(pib, cfg, key, PRM_MODE_ERROR, &text)
                                  : prmgetchanvalue(pib, cfg, channel, key, PRM_MODE_ERROR, &text);
  if (rc != 0 || text == nullptr) {
    tr(pib, channel == 0 ? "prm prmgetcardvalue" : "prm prmgetchanvalue", rc);
    *status = 1;
    return 0;
  }
  int16_t value = 0;
  const uint16_t crc = CFG_GetSNum(pib, cfg->pWork, text, &value);
  if (crc == CFG_RC_NOT_NUMERIC) {
    // Taken as hexadecimal, up to the first character that is no hex digit.
    uint32_t v = 0;
    for (const char* p = text; std::isxdigit(static_cast<unsigned char>(*p)); ++p)
      v = v * 16 +
          static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(*p))
                                    ? *p - '0'
                                    : std::toupper(static_cast<unsigned char>(*p)) - 'A' + 10);
    value = static_cast<int16_t>(v);
  } else if (crc != 0) {
    tr(pib, "prm cfg_getsnum", crc);
    tr(pib, key);
    std::printf("NIF invalid value %s for param %s, chan %u, rc %d\n", text, key, channel, crc);
    *status = 2;
    return 0;
  }
  trf(pib, channel == 0 ? "Board parameter %s = %d" : "Channel parameter %s = %d", key, value);
  *status = 0;
  return value;
}

uint16_t GetCfgValueUS(PIB* pib, PRM_CFG* cfg, uint16_t channel, const char* key, int* status) {
  tr_enter(pib, "GetCfgValueUS");
  const auto v = static_cast<uint16_t>(GetCfgValueS(pib, cfg, channel, key, status));
  tr_exit(pib, "GetCfgValueUS", *status);
  return v;
}

// A text key's value, null when it has none.
const char* GetCfgText(PIB* pib, PRM_CFG* cfg, uint16_t channel, const char* key) {
  const char* text = nullptr;
  if (prmgetchanvalue(pib, cfg, channel, key, PRM_MODE_ERROR, &text) != 0) {
    tr(pib, "prm prmgetchanvalue", 1);
    return nullptr;
  }
  return text;
}

// Reads the keys of a table into their fields: 0 or 1003.
struct Key {
  const char* key;
  bool is_unsigned;
};

int16_t InitNIFParms(PIB* pib, PRM_CFG* cfg, uint16_t chan, NifData* d) {
  int st = 0;
  auto s = [&](const char* key) { return st == 0 ? GetCfgValueS(pib, cfg, chan, key, &st) : 0; };
  auto u = [&](const char* key) { return st == 0 ? GetCfgValueUS(pib, cfg, chan, key, &st) : 0; };
  d->sFirstDigitWait = s("ADWT");
  d->sInterDigitWait = s("ANID");
  if (st != 0) return 1003;
  const char* outb = GetCfgText(pib, cfg, chan, "OUTB");
  if (outb == nullptr) return 1003;
  d->lOutbound = (outb[0] == 'Y' || outb[0] == 'y') ? 1 : 0;
  tr(pib, "Channel parameter (PR_OUTBOUND)", d->lOutbound);
  d->sInitHook = s("INHK");
  d->sDefWait = s("CLWT");
  d->usAnsMachine = static_cast<uint16_t>(u("ANSM") * 100);
  d->sPatCount = s("PCNT");
  d->sPatMaxNonSil = s("PXNS");
  d->sPatMaxSil = s("PXSL");
  d->sPatMinNonSil = s("PNNS");
  d->sPatMinSil = s("PNSL");
  d->sNonSilHup = s("TNSL");
  d->sSilHup = s("TSL");
  if (st != 0) return 1003;
  const char* indt = GetCfgText(pib, cfg, chan, "INDT");
  if (indt == nullptr) return 1003;
  d->usToneType = static_cast<uint8_t>(indt[0]);
  d->usCpaType = u("CLAN");
  d->sHangAck = s("WHAT");
  d->lGetTransitMsgTimeout = s("NTMT") * 10;
  d->lGetEXTMsgTimeout = s("NIMT") * 10;
  d->lEXTGetTransitMsgTimeout = s("ETMT") * 10;
  d->lEXTGetNIFMsgTimeout = s("EIMT") * 10;
  return st != 0 ? 1003 : 0;
}

int16_t InitVPChannelParms(PIB* pib, PRM_CFG* cfg, uint16_t chan, NifData* d) {
  int st = 0;
  auto s = [&](const char* key) { return st == 0 ? GetCfgValueS(pib, cfg, chan, key, &st) : 0; };
  auto u = [&](const char* key) { return st == 0 ? GetCfgValueUS(pib, cfg, chan, key, &st) : 0; };
  d->sDtmfDebounce = s("TDEB");
  d->sDtmfGain = s("TGNB");
  d->sDtmfTalkoff = s("TTLK");
  d->sDtmfEdge = s("TEDG");
  if (st != 0) return 1003;
  DX_CAP& c = d->Cap;
  dx_clrcap(&c);
  c.ca_alowmax = u("ALOW");
  c.ca_ansrdgl = u("ADGL");
  c.ca_blowmax = u("BLOW");
  c.ca_cnosig = u("CNSG");
  c.ca_cnosil = u("CNSL");
  c.ca_dtn_deboff = u("DTDB");
  c.ca_dtn_npres = static_cast<unsigned short>(u("DTWP") * 100);
  c.ca_dtn_pres = u("DTVP");
  c.ca_hedge = u("HEDG");
  c.ca_hi1bmax = u("H1BX");
  c.ca_hi1ceil = u("H1CL");
  c.ca_hi1tola = u("H1TA");
  c.ca_hi1tolb = u("H1TB");
  c.ca_higltch = u("HIGL");
  c.ca_hisiz = u("HISZ");
  const uint16_t iflg = u("IFLG");
  if (st != 0) return 1003;
  c.ca_intflg = iflg;
  if (iflg == 1 || iflg == 5) {
    opmsg(pib, kMsgIntFlg, reinterpret_cast<const char*>(&chan));
    opmsg(pib, iflg == 1 ? kMsgIntFlg1 : kMsgIntFlg5, nullptr);
    c.ca_intflg = iflg == 1 ? 3 : 6;
  }
  c.ca_lo1bmax = u("L1BX");
  c.ca_lo1ceil = u("L1CL");
  c.ca_lo1rmax = u("L1RX");
  c.ca_lo1tola = u("L1TA");
  c.ca_lo1tolb = u("L1TB");
  c.ca_lo2bmax = u("L2BX");
  c.ca_lo2rmin = u("L2RN");
  c.ca_lo2tola = u("L2TA");
  c.ca_lo2tolb = u("L2TB");
  c.ca_logltch = u("LOGL");
  c.ca_lower2frq = u("LFQ2");
  c.ca_lower3frq = u("LFQ3");
  c.ca_lowerfrq = u("LFQ1");
  c.ca_maxansr = u("XANS");
  c.ca_maxintering = u("PXIR");
  c.ca_mxtime2frq = u("MXT2");
  c.ca_mxtime3frq = u("MXT3");
  c.ca_mxtimefrq = u("MXT1");
  c.ca_nbrbeg = u("NRBG");
  c.ca_nbrdna = u("NDNA");
  c.ca_noanswer = u("PNAS");
  d->sDefNoAnswer = static_cast<int16_t>(c.ca_noanswer);
  c.ca_nsbusy = u("NBSY");
  c.ca_pamd_failtime = u("PFTM");
  c.ca_pamd_minring = u("PRGN");
  c.ca_pamd_qtemp = static_cast<unsigned char>(u("PQTM"));
  c.ca_pamd_spdval = u("PSVL") == 1 ? 3 : 1;
  c.ca_stdely = u("STDY");
  c.ca_time2frq = u("TMF2");
  c.ca_time3frq = u("TMF3");
  c.ca_timefrq = u("TMF1");
  c.ca_upper2frq = u("UPF2");
  c.ca_upper3frq = u("UPF3");
  c.ca_upperfrq = u("UPF1");
  c.ca_lcdly = 0xFFFF;
  return st != 0 ? 1003 : 0;
}

int16_t InitVPBoardParms(PIB* pib, PRM_CFG* cfg) {
  for (BoardParm& p : comp().aBoardParms) {
    if (p.lParm == 0) break;
    int st = 0;
    p.sValue = GetCfgValueS(pib, cfg, 0, p.szKey, &st);
    if (st != 0) return 1003;
  }
  return 0;
}

int16_t set_parm(PIB* pib, int dev, unsigned long parm, const char* key, int value,
                 const char* device) {
  trf(pib, "About to call Dialogic function dx_setparm to set parm %s, value %d", key, value);
  int v = value;
  if (dx_setparm(dev, parm, &v) == 0) return 0;
  char text[64];
  std::snprintf(text, sizeof text, "%s for device %s", key, device);
  const int32_t code = DialogicError(pib);
  opmsg(pib, kMsgSetParm, text, &code);
  tr(pib, "Set device parameter function error", code);
  return static_cast<int16_t>(code);
}

int16_t SetVPChannelParms(PIB* pib) {
  NifData* d = nd(pib);
  const int chan = d->hVPChannelDesc.load();
  int16_t result = 0;
  int16_t rc = set_parm(pib, chan, DXCH_DTMFDEB, "TDEB", d->sDtmfDebounce, d->szVPChanName);
  if (rc != 0) result = rc;
  rc = set_parm(pib, chan, DXCH_DTMFTLK, "TTLK", d->sDtmfTalkoff, d->szVPChanName);
  if (rc != 0) result = rc;
  return result;
}

int16_t SetVPBoardParms(PIB* pib) {
  NifData* d = nd(pib);
  int16_t result = 0;
  for (const BoardParm& p : comp().aBoardParms) {
    if (p.lParm == 0) break;
    const int16_t rc = set_parm(pib, d->hVPBoardDesc, static_cast<unsigned long>(p.lParm), p.szKey,
                                p.sValue, d->szVPBoardName);
    if (rc != 0) result = rc;
  }
  return result;
}

int16_t InitCPA(PIB* pib) {
  NifData* d = nd(pib);
  if (nu_initCPA(pib, d->hVPChannelDesc.load(), d->usCpaType == 2, d->pPlaceLog, d->pCap) != 0)
    return 104;
  if (d->pPlaceLog != nullptr) {
    place_call_log(d->pPlaceLog, "    Telephony Server NIF Parameters\n");
    place_call_log(d->pPlaceLog, "       ans m/c time=%d, dial tone wait=%d, dial tone dur=%d\n",
                   d->usAnsMachine, d->sDialToneWait, d->sDialToneDur);
    place_call_log(d->pPlaceLog, "       cpa type=%s\n",
                   d->usCpaType == 1 ? "STANDARD" : "ENHANCED");
  }
  return 0;
}

// ---- the trunk board -----------------------------------------------------------------

int16_t InitAculab(PIB* pib) {
  NifData* d = nd(pib);
  int16_t result = 0;
  struct Field {
    const char* text;
    size_t offset;
  };
  static const Field kVersion[] = {{"Switch driver major version", ACU_SWVER_MAJOR},
                                   {"Switch driver minor version", ACU_SWVER_MINOR},
                                   {"Switch driver step version", ACU_SWVER_STEP},
                                   {"Switch driver custom number", ACU_SWVER_CUSTOM},
                                   {"Switch driver quality number", ACU_SWVER_QUALITY},
                                   {"Switch driver build0 number", ACU_SWVER_BUILD0},
                                   {"Switch driver build1 number", ACU_SWVER_BUILD1}};
  static const Field kCard[] = {{"Switch card type", ACU_CARDINFO_TYPE},
                                {" present", ACU_CARDINFO_PRESENT},
                                {" max_capacity", ACU_CARDINFO_CAPACITY},
                                {" additional_data0", ACU_CARDINFO_DATA0},
                                {" additional_data1", ACU_CARDINFO_DATA1},
                                {" card additional_data2", ACU_CARDINFO_DATA2},
                                {" additional_data3", ACU_CARDINFO_DATA3},
                                {" physical_address", ACU_CARDINFO_PHYSADDR},
                                {" io_address_or_pcidev", ACU_CARDINFO_IOADDR},
                                {" physical_irq", ACU_CARDINFO_IRQ}};
  uint8_t ver[ACU_SWVER_SIZE] = {};
  if (sw_ver_switch(0, ver) != 0) {
    tr(pib, "Aculab sw_ver_switch error");
  } else {
    for (const Field& f : kVersion) tr(pib, f.text, acu_get32(ver, f.offset));
  }
  uint8_t card[ACU_CARDINFO_SIZE] = {};
  if (sw_card_info(0, card) != 0) {
    tr(pib, "Aculab sw_card_info error");
  } else {
    for (const Field& f : kCard) tr(pib, f.text, acu_get32(card, f.offset));
    char serial[ACU_CARDINFO_SERIAL_LEN + 1] = {};
    std::memcpy(serial, card + ACU_CARDINFO_SERIAL, ACU_CARDINFO_SERIAL_LEN);
    trf(pib, " serial_no = %s", serial);
  }
  uint8_t init[ACU_INIT_SIZE] = {};
  init[ACU_INIT_FLAGS] = 0;
  acu_put32(init, ACU_INIT_CARD, -1);
  int rc = call_init(init);
  if (rc != 0) {
    d->bNifState = kNifFailed;
    const int32_t code = AculabError(pib, rc);
    opmsg(pib, kMsgDevOpen, "MVCLxxxx", &code);
    tr(pib, "Aculab init subsystem error", rc);
    return static_cast<int16_t>(code);
  }
  const int ports = acu_get32(init, ACU_INIT_NPORTS);
  tr(pib, "Number Aculab Net Ports", ports);
  std::vector<uint8_t> slot_map;
  std::vector<uint8_t> sig;
  try {
    slot_map.assign(static_cast<size_t>(ports) * kSlotMapBytes, 0);
    sig.assign(std::max<size_t>(256, static_cast<size_t>(ports) * ACU_SIGINFO_SIZE), 0);
  } catch (const std::bad_alloc&) {
    return 103;
  }
  rc = call_signal_info(sig.data());
  if (rc != 0) {
    d->bNifState = kNifFailed;
    const int32_t code = AculabError(pib, rc);
    opmsg(pib, kMsgDevOpen, "SIG_INFO", &code);
    tr(pib, "Aculab siginfo subsystem error", rc);
    return static_cast<int16_t>(code);
  }
  for (int p = 0; p < std::min(ports, 2); ++p) {
    if (sig[static_cast<size_t>(p) * ACU_SIGINFO_SIZE + ACU_SIGINFO_FIRMWARE] == '?') {
      d->bNifState = kNifFailed;
      const uint16_t card_no = static_cast<uint16_t>(p + 1);
      opmsg(pib, kMsgNoFirmware, reinterpret_cast<const char*>(&card_no));
      tr(pib, p == 0 ? "Aculab card 1 no firmware error" : "Aculab card 2 no firmware error");
      result = 4;
    }
  }
  if (result != 0) return result;
  for (int p = 0; p < ports; ++p) {
    const uint8_t* e = sig.data() + static_cast<size_t>(p) * ACU_SIGINFO_SIZE;
    char name[ACU_SIGINFO_NAME_LEN + 1] = {};
    std::memcpy(name, e + ACU_SIGINFO_NAME, ACU_SIGINFO_NAME_LEN);
    tr(pib, name);
    const int type = call_type(p);
    if (type < 0)
      result = AculabError(pib, type);
    else
      d->sSigSys = static_cast<int16_t>(type);
    const auto mask = static_cast<uint32_t>(acu_get32(e, ACU_SIGINFO_SLOTS));
    if (tracing(pib))
      for (int b = 0; b < 32; ++b)
        tr(pib, (mask >> b & 1) != 0 ? "Slot available" : "Slot NOT available", b);
    d->sSlotsPerPort = static_cast<int16_t>(std::popcount(mask));
    tr(pib, "Quan slots available", d->sSlotsPerPort);
  }
  tr(pib, "Call Aculab sw_get_drvrs() to get switch driver instances");
  const int drivers = sw_get_drvrs();
  tr(pib, "Number of Aculab switch driver instances", drivers);
  for (int i = 0; i < drivers; ++i) {
    tr(pib, "Call Aculab sw_reset_switch to reset matrix switch, sSwitchNum", i);
    if (sw_reset_switch(i) != 0) {
      tr(pib, "Reset switch error", i);
    } else if (sw_clock_control(i, i == 0 ? 67 : 6) != 0) {
      tr(pib, "Set clock error", i);
    }
  }
  const int n = call_nports();
  for (int p = 0; p < n; ++p)
    if (acul_sw_set_idle(pib, p) == 0) acul_sw_set_sigsys(pib, p);
  return result;
}

// ---- one line's set-up --------------------------------------------------------------

void phone_numbers(PIB* pib, NifData* d) {
  const char* name = nullptr;
  if (NIF_Table != nullptr && hntPhoneNum != nullptr) {
    char* n = nullptr;
    void* data = nullptr;
    const int16_t id = NIF_Table[pib->sInst].sPhNum;
    if (id >= 0 && NT_GetData(pib, hntPhoneNum, static_cast<uint16_t>(id), &n, &data) == 0)
      name = n;
  }
  auto put = [](char* field, const std::string& text) {
    std::snprintf(field, 32, "%s", text.c_str());
  };
  if (name == nullptr || name[0] == 'L' || name[0] == 'u') {
    put(d->szLinePhone, "");
    put(d->szDefExt, "");
    put(d->szUpdExt, "");
    return;
  }
  const std::string all = name;
  const size_t colon = all.find(':');
  if (colon != std::string::npos) {
    tr(pib, "Two phone numbers given");
    std::string ext = all.substr(colon + 1);
    ext.erase(0, ext.find_first_not_of(' ') == std::string::npos ? ext.size()
                                                                 : ext.find_first_not_of(' '));
    put(d->szLinePhone, all.substr(0, colon));
    put(d->szDefExt, ext);
    put(d->szUpdExt, ext);
  } else {
    put(d->szLinePhone, all);
    put(d->szDefExt, all);
    put(d->szUpdExt, all);
  }
}

int16_t open_device(PIB* pib, NifData* d, const char* name, const char* trace_text) {
  trf(pib, trace_text, name);
  DxTraceCall(pib, 0, "dx_open", "StartNIFInst", 0, nullptr, nullptr, "%s", name);
  const int h = dx_open(name, 2);
  DxTraceResult(pib, "dx_open", "StartNIFInst", static_cast<int16_t>(h), static_cast<int16_t>(h), 0,
                0);
  if (h < 0) {
    d->bNifState = kNifFailed;
    // The channel descriptor is not open: the library's own last error.
    const long err = ATDV_LASTERR(SRL_DEVICE);
    int32_t code = err == 110 ? 1 : 5;
    opmsg(pib, kMsgDevOpen, name, &code);
  }
  return static_cast<int16_t>(h);
}

void set_up_line(PIB* pib) {
  Comp& c = comp();
  NifData* d = nd(pib);
  const int16_t line = pib->sInst;
  const int16_t slots = d->sSlotsPerPort > 0 ? d->sSlotsPerPort : 30;
  d->sBoardNum = d->sNetPort = static_cast<int16_t>(line / slots);
  uint8_t info[ACU_SYSINFO_SIZE] = {};
  acu_put32(info, ACU_SYSINFO_PORT, d->sNetPort);
  int rc = call_system_info(info);
  int kind = 0;
  if (rc != 0) {
    AculabError(pib, rc);
    tr(pib, "Aculab sysinfo subsystem error", rc);
  } else {
    kind = acu_get32(info, ACU_SYSINFO_KIND);
  }
  tr(pib, kind == 5 ? "cardtype is PM4" : "cardtype is ISA");
  if (const int stream = acushare::net_stream(kind, acushare::port_place(info, rc, d->sNetPort));
      stream >= 0)
    d->sNetStream = static_cast<int16_t>(stream);
  else
    ts_loginterr(pib, 1, "unexpected network number %d for Aculab board type %d\n", d->sNetPort,
                 kind);
  int v = line;
  if (line >= slots) {
    v += slots == 30 ? 2 : 1;
    tr(pib, "sRealVP set to", v);
  }
  d->sVPBoardNum = static_cast<int16_t>(v / 4 + 1);
  d->sVPChanNum = static_cast<int16_t>(v % 4 + 1);
  if (slots == 30) {
    const int r = line % 30;
    d->sTimeslot = static_cast<int16_t>(r + 1 + (r >= 15 ? 1 : 0));
  } else {
    d->sTimeslot = static_cast<int16_t>(line % 23);
  }
  phone_numbers(pib, d);

  d->sBusType = NIF_BUS_SC;
  d->sBusStream = 24;
  d->lNifScTx = c.sBaseScTx.load() + line;
  acul_sw_nailup_sc_net_ts(pib, d->sNetPort, d->sTimeslot, d->lNifScTx);

  std::snprintf(d->szVPBoardName, sizeof d->szVPBoardName, "dxxxB%d", d->sVPBoardNum);
  if (d->sVPChanNum == 1) {
    const int16_t h = open_device(pib, d, d->szVPBoardName,
                                  "About to call D/4x Dialogic function to open board %s");
    if (h < 0) {
      tr(pib, "Open D/4x board function error");
    } else {
      d->hVPBoardDesc = h;
      trf(pib, "Dialogic D/4x board device [%s] opened, handle %d", d->szVPBoardName, h);
      c.hLastBoard = h;
      SetVPBoardParms(pib);
      if (nu_settemplates(pib, h) == 1) {
        ts_loginterr(pib, 1, "Error setting board[%s] PAMD/PVD templates\n", d->szVPBoardName);
        tr(pib, "Error setting board PAMD/PVD templates");
      }
    }
  } else {
    d->hVPBoardDesc = c.hLastBoard.load();
  }
  const std::string chan_name = std::string(d->szVPBoardName) + "C" + std::to_string(d->sVPChanNum);
  std::snprintf(d->szVPChanName, sizeof d->szVPChanName, "%s", chan_name.c_str());
  const int16_t chan = open_device(pib, d, d->szVPChanName,
                                   "About to call D/4x Dialogic function to open channel %s");
  if (chan < 0) {
    tr(pib, "Open D/4x channel function error");
    return;
  }
  d->hVPChannelDesc = chan;
  if (dx_getctinfo(chan, &d->DevInfo) != 0) {
    d->bNifState = kNifFailed;
    ts_loginterr(pib, 1, "initialisation dx_getctinfo error %d %04X\n", -1,
                 static_cast<unsigned>(ATDV_LASTERR(chan)));
    tr(pib, "dx_getctinfo error");
    return;
  }
  DxTraceDevInfo(pib, &d->DevInfo);
  const int mode = d->DevInfo.ct_busmode;
  if (mode == 0 && d->sBusType == NIF_BUS_SC) {
    ts_loginterr(pib, 1, "Dialogic(%d) and Aculab(%d) bus types conflict\n", 0, NIF_BUS_SC);
  } else if (mode != 1 && mode != 6) {
    ts_loginterr(pib, 1, "unexpected bus mode %d for Dialogic board family %d\n", mode,
                 d->DevInfo.ct_devfamily);
    d->sBusType = NIF_BUS_NONE;
  }
  if (d->DevInfo.ct_busencoding == 0) d->sBusSample = 1;
  if (d->DevInfo.ct_busencoding == 1) d->sBusSample = 0;
  if (d->sBusType == NIF_BUS_SC) {
    long ts = 0;
    SC_TSINFO info{1, &ts};
    if (dx_getxmitslot(chan, &info) != 0) {
      d->bNifState = kNifFailed;
      ts_loginterr(pib, 1, "initialisation dx_gettxmitslot error %d %04X\n", -1,
                   static_cast<unsigned>(ATDV_LASTERR(chan)));
      tr(pib, "dx_gettxmitslot error");
      return;
    }
    d->lVceScTx = static_cast<int32_t>(ts);
    tr(pib, "voice SC slot", d->lVceScTx);
    if (ts_listen_table != nullptr && ts_get32(&ts_listen_table[line].lDefaultTS) == -1) {
      tr(pib, "Setting default SC in Listen Table");
      ts_put32(&ts_listen_table[line].lDefaultTS, d->lVceScTx);
    }
    if (dx_unlisten(chan) != 0) {
      d->bNifState = kNifFailed;
      ts_loginterr(pib, 1, "initialisation dx_unlisten error %d %04X\n", -1,
                   static_cast<unsigned>(ATDV_LASTERR(chan)));
      return;
    }
  }
  SetVPChannelParms(pib);
  InitCPA(pib);
  nu_settones(pib, chan, 2, d->usCpaType == 2, &d->pToneIDs);
  nu_initHUPTpt(pib, &d->pHupTpt, &d->pHupNoSilTpt, static_cast<uint16_t>(d->sSilHup * 10),
                static_cast<uint16_t>(d->sNonSilHup * 10), 0, static_cast<uint16_t>(d->sPatMinSil),
                static_cast<uint16_t>(d->sPatMaxSil), static_cast<uint16_t>(d->sPatMinNonSil),
                static_cast<uint16_t>(d->sPatMaxNonSil), static_cast<uint16_t>(d->sPatCount),
                d->pToneIDs);
  d->LineTpt = {};
  d->LineTpt.tp_type = d->pHupTpt != nullptr ? IO_LINK : IO_EOT;
  d->LineTpt.tp_termno = DX_MAXTIME;
  d->LineTpt.tp_length = 1;
  d->LineTpt.tp_nextp = d->pHupTpt;
  const char tone[2] = {static_cast<char>(d->usToneType & 0xFF), 0};
  DxTraceCall(pib, 0, "dx_dial", "StartNIFInst", chan, nullptr, nullptr, "%s", tone);
  rc = dx_dial(chan, tone, nullptr, EV_SYNC);
  DxTraceResult(pib, "dx_dial", "StartNIFInst", static_cast<int16_t>(rc), chan, 0, 0);
  if (rc != 0) {
    tr(pib, "dx_dial error setting tone type", DialogicError(pib));
    return;
  }
  d->bNifState = kNifOpen;
  SetHookState(pib, d->sInitHook, 1);
}

void StartNIFInst(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  Comp& c = comp();
  NifData* d = nd(pib);
  set_up_line(pib);
  cs_eventsem_post(c.hInstInit);
  cs_eventsem_wait(c.hInstStart, -1);
  if (d->bNifState.load() != kNifFailed && d->sBusType == NIF_BUS_SC) {
    const int16_t chan = d->hVPChannelDesc.load();
    tr(pib, "about to SC listen voice, chan", chan);
    tr(pib, "      to timeslot", d->lNifScTx);
    long ts = d->lNifScTx;
    SC_TSINFO info{1, &ts};
    if (dx_listen(chan, &info) != 0) {
      d->bNifState = kNifFailed;
      ts_loginterr(pib, 1, "initialisation dx_listen error %d %04X\n", -1,
                   static_cast<unsigned>(ATDV_LASTERR(chan)));
      tr(pib, "dx_listen error");
    }
  }
  nif_instance(pib);
}

// Steps 11 and 12 for line i: its block and data. 0, 103 or 1003.
int16_t create_line(PIB* init, Comp& c, PRM_CFG* cfg, uint16_t first, uint16_t i, FILE* log) {
  std::unique_ptr<NifData> owned;
  try {
    owned = std::make_unique<NifData>();
  } catch (const std::bad_alloc&) {
    return 103;
  }
  NifData* d = owned.get();
  PIB* p = subframe::new_pib(init, kComp, static_cast<int16_t>(i), d);
  if (p != nullptr) p->sSession = static_cast<int16_t>(i);
  if (p == nullptr) {
    tr(init, "prmcfginit error");
    return 103;
  }
  tr_trace_init(p);
  d->bNifState = kNifInit;
  std::snprintf(d->szVPBoardName, sizeof d->szVPBoardName, "dxxxB1 ");
  std::snprintf(d->szVPChanName, sizeof d->szVPChanName, "dxxxB1C1");
  d->lIsdnXferEnabled = c.lIsdnXferSwitch > 0 ? 1 : 0;
  d->pCap = &d->Cap;
  d->pPlaceLog = log;
  c.data.push_back(std::move(owned));
  c.apPib[i] = p;
  const uint16_t chan = static_cast<uint16_t>(i - first + 1);
  int16_t rc = InitVPChannelParms(p, cfg, chan, d);
  if (rc == 0) rc = InitNIFParms(p, cfg, chan, d);
  return rc;
}

void read_isdn_switch(Comp& c) {
  if (c.lIsdnXferSwitch >= 0) return;
  std::string v;
  if (const char* e = std::getenv("VS_DOISDNXFER")) v = e;
  for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  c.lIsdnXferSwitch = v == "TRUE" ? 1 : 0;
}

// Step 7: the place-call log of these lines, null when logging is off.
FILE* open_place_log(PIB* pib, Comp& c) {
  std::lock_guard<std::mutex> l(c.log_lock);
  if (c.pPlaceLog != nullptr) return c.pPlaceLog;
  FILE* f = vsbase::open_stream(kPlaceLogName, "a");
  if (f == nullptr) {
    ts_loginterr(pib, 1, "Unable to open Place Call Log %s", kPlaceLogName);
    return nullptr;
  }
  opmsg(pib, kMsgPlaceLog, kPlaceLogName, nullptr, TSMSG_KIND_2);
  std::fprintf(f, "\n        %s\n\n", std::string(90, '+').c_str());
  const time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  std::fprintf(f, "System initialised on %04d-%02d-%02d at %02d:%02d:%02d\n", t.tm_year + 1900,
               t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::fprintf(f, " User Defined Tones -\n");
  nu_printtones(pib, f);
  std::fprintf(f, " User Defined PAMD & PVD templates -\n");
  nu_printtemplates(pib, f);
  std::fflush(f);
  c.pPlaceLog = f;
  return f;
}

// The link time of the library that holds `symbol` (its file's time).
void link_time(const void* symbol, char* out) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr ||
      cs_module_getlinktime(info.dli_fname, out) != CS_RC_OK)
    std::snprintf(out, 20, "unavailable");
}

// The value of "KEY=" in the statement (up to a blank or ";").
std::string keyword_value(const char* statement, const char* keyword) {
  std::string s = statement != nullptr ? statement : "", up = s;
  for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const size_t at = up.find(keyword);
  if (at == std::string::npos) return {};
  const size_t b = at + std::strlen(keyword);
  const size_t e = s.find_first_of(" \t\r\n;", b);
  return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

int16_t start_manager(PIB* pib, Comp& c) {
  PIB* m = subframe::new_pib(pib, kComp, static_cast<int16_t>(usInstalledLines), nullptr);
  if (m == nullptr) {
    ts_loginterr(pib, 1, "Error getting NIF manager inst pib memory\n");
    tr(pib, "no memory for mgr pib");
    return 103;
  }
  tr_trace_init(m);
  c.pManager = m;
  trf(pib, "Starting nif manager inst inst blk %p", static_cast<void*>(m));
  uint32_t tid = 0;
  if (cs_thread_begin(nif_manager, kStack, m, &tid) != CS_RC_OK) {
    ts_loginterr(pib, 1, "Error starting NIF mgr thread\n");
    tr(pib, "start mgr thread");
    return 101;
  }
  return 0;
}

void dump_line(FILE* f, PIB* p) {
  const NifData* d = nd(p);
  auto bus = [](int t) { return t == 11 ? "SC/H100" : t == 10 ? "PEB" : "none"; };
  auto stream = [](int s) {
    return s == 20 ? "PEB 1" : s == 22 ? "PEB 2" : s == 24 ? "SCbus" : "unknown";
  };
  std::fprintf(f, "NIF Instance Data at %p\n", static_cast<const void*>(d));
  std::fprintf(f, "    Line phone number=%s, default ext number=%s, updated ext number=%s\n",
               d->szLinePhone, d->szDefExt, d->szUpdExt);
  std::fprintf(f, "    Dialogic VP library version (VOXLIB.DLL)=%8lx\n",
               static_cast<unsigned long>(d->lVPLibVersion));
  std::fprintf(f, "    Dialogic VP device driver version (DXXXDRV.SYS)=%8lx\n",
               static_cast<unsigned long>(d->lVPDrvVersion));
  std::fprintf(f, "    NIF state=%1d, Call state=%1d, Line state=%1d, Aculab driver state=%d\n",
               d->bNifState.load(), d->bCallState.load(), d->bLineState.load(),
               __atomic_load_n(&d->lAculState, __ATOMIC_RELAXED));
  std::fprintf(f, "    Signalling system number=%2d, Initial hook state=%1d\n", d->sSigSys,
               d->sInitHook);
  std::fprintf(f,
               "    Board num=%d, Network port=%d, Network Stream=%d, Call handle=%d, Original "
               "Call handle=%d\n",
               d->sBoardNum, d->sNetPort, d->sNetStream, d->lCallHandle, d->lOrigCallHandle);
  std::fprintf(f, "    ISDN call transfer flag=%d\n", d->lIsdnXfer);
  std::fprintf(f, "    ISDN call transfer enabled flag=%d\n", d->lIsdnXferEnabled);
  std::fprintf(f, "    Timeslot=%d, Timeslots per network port=%2d\n", d->sTimeslot,
               d->sSlotsPerPort);
  std::fprintf(f,
               "    VP board num=%d, VP board name=%s, VP board descriptor=%d, PEB timeslot=%d\n",
               d->sVPBoardNum, d->szVPBoardName, d->hVPBoardDesc, d->sPEBSlot);
  std::fprintf(f, "    Dialogic PEB timeslot=%d, Aculab PEB Timeslot=%d\n", d->sPEBSlot,
               d->sAcuPEBSlot);
  std::fprintf(f, "    VP channel num=%d, VP channel name=%s, VP channel descriptor=%d\n",
               d->sVPChanNum, d->szVPChanName, d->hVPChannelDesc.load());
  std::fprintf(f, "    Bus type=%d (%s), bus sample=%d (%s), bus stream=%d (%s)\n", d->sBusType,
               bus(d->sBusType), d->sBusSample, d->sBusSample != 0 ? "MU-LAW" : "A-LAW",
               d->sBusStream, stream(d->sBusStream));
  std::fprintf(f, "    NIF SC tx ts=%d, Vce SC tx ts=%d Active NIF listen ts=%d\n", d->lNifScTx,
               d->lVceScTx, d->lActiveListen);
  std::fprintf(f, "    NIF ToneIDs at %p", static_cast<const void*>(d->pToneIDs));
  for (int i = 0; d->pToneIDs != nullptr && i < 8; ++i) {
    if (d->pToneIDs[i] == 255 || d->pToneIDs[i] == 0) break;
    std::fprintf(f, " %u", d->pToneIDs[i]);
  }
  std::fprintf(f, "\n");
  std::fprintf(f, "    Place Call Log File Handle=%p\n", static_cast<const void*>(d->pPlaceLog));
  std::fprintf(f, "    Hangup pattern maximum non-silence=%d (x10 mS)\n", d->sPatMaxNonSil);
  std::fprintf(f, "    Hangup pattern minimum non-silence=%d (x10 mS)\n", d->sPatMinNonSil);
  std::fprintf(f, "    Hangup pattern maximum silence=%d (x10 mS)\n", d->sPatMaxSil);
  std::fprintf(f, "    Hangup pattern minimum silence=%d (x10 mS)\n", d->sPatMinSil);
  std::fprintf(f, "    Hangup pattern iteration count=%d\n", d->sPatCount);
  std::fprintf(f, "    Amount of non-silence for hangup=%d (Secs.)\n", d->sNonSilHup);
  std::fprintf(f, "    Amout of silence for hangup=%d (Secs.)\n", d->sSilHup);
  std::fprintf(f, "    Dialogic function default wait time=%d (Secs.)\n", d->sDefWait);
  std::fprintf(f, "    Time to wait for first CLI/DDI digit=%d (x10 mS)\n", d->sFirstDigitWait);
  std::fprintf(f, "    CLI/DDI inter digit wait time=%d (x10ms)\n", d->sInterDigitWait);
  std::fprintf(f, "    Enable for outbound calls=%1d\n", d->lOutbound);
  std::fprintf(f, "    Answer machine time=%d (x10 mS)\n", d->usAnsMachine);
  std::fprintf(f, "    Maximum time to wait for a dial tone=%d (Secs.)\n", d->sDialToneWait);
  std::fprintf(f, "    Minimum continuous time for valid dial tone=%d (x10 mS)\n", d->sDialToneDur);
  std::fprintf(f, "    Default tone type=%c\n", static_cast<char>(d->usToneType & 0xFF));
  std::fprintf(f, "    DTMF anti-talkoff delay=%d (x10 mS), DTMF debounce time=%d (x10 mS)\n",
               d->sDtmfTalkoff, d->sDtmfDebounce);
  std::fprintf(f, "    DTMF gain boost=%d, DTMF trailing edge detection=%d\n", d->sDtmfGain,
               d->sDtmfEdge);
  std::fprintf(f, "    Far end disconnected flag=%1d\n", d->lFarEndDisc);
  std::fprintf(f, "    Call Progress Analysis Type=%u\n", d->usCpaType);
  std::fprintf(f, "    Hang up ack time=%u (x1s)\n", static_cast<unsigned>(d->sHangAck));
  std::fprintf(f, "    lGetTransitMsgTimeout=%d (mS)\n", d->lGetTransitMsgTimeout);
  std::fprintf(f, "    lGetEXTMsgTimeout=%d (mS)\n", d->lGetEXTMsgTimeout);
  std::fprintf(f, "    lEXTGetTransitMsgTimeout=%d (mS)\n", d->lEXTGetTransitMsgTimeout);
  std::fprintf(f, "    lEXTGetNIFMsgTimeout=%d (mS)\n", d->lEXTGetNIFMsgTimeout);
  std::fprintf(f, "    Default CAP noanswer time=%d (x10mS)\n", d->sDefNoAnswer);
  std::fprintf(f, "       ulEXTId=%d\n", d->ulEXTId);
  std::fprintf(f, "       agent net=%d ts=%d stream=%d sigsys=%d\n", d->sAgentNet, d->sAgentTs,
               d->sAgentStream, d->sAgentSigsys);
}

}  // namespace

// ---- shared helpers ----------------------------------------------------------------------

Comp& comp() {
  static vsbase::Forever<Comp> c;
  return *c;
}

PIB* line_pib(int line) {
  Comp& c = comp();
  if (line < 0 || line >= c.usLines.load()) return nullptr;
  return c.apPib[line].load();
}

void opmsg(PIB* pib, int16_t msgno, const char* text, const void* value, int16_t kind) {
  TSMsgSystem(msgno, pib, kind, text, value);
}

int32_t real_wait(int32_t media_ms) {
  if (media_ms < 0) return -1;
  const unsigned long real = vsim_real_ms(static_cast<unsigned long>(media_ms));
  return static_cast<int32_t>(std::min<unsigned long>(real, 0x7FFFFFFFul));
}

void place_call_log(FILE* log, const char* format, ...) {
  if (log == nullptr) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  acushare::log_write(log, text);
}

void ResetLine(PIB* pib) {
  NifData* d = nd(pib);
  const int16_t chan = d->hVPChannelDesc.load();
  if (dx_stopch(chan, EV_ASYNC) != 0) tr(pib, "Cannot stop channel I/O");
  const uint32_t start = now_ms();
  while (now_ms() - start < 2000) {
    const long state = ATDX_STATE(chan);
    if (state == -1) {
      DialogicError(pib);
      tr(pib, "Get Channel Status function error");
      break;
    }
    if (state == CS_IDLE) break;
    pause_ms(250);
  }
  if (d->bCallState.load() != kCallNone && d->sInitHook != 0) SetHookState(pib, 0, 1);
  SetHookState(pib, d->sInitHook == 1 ? 1 : 0, 1);
  DxTraceCall(pib, 0, "dx_setevtmsk", "ResetLine", chan, nullptr, nullptr, "DM_NOEVENTS");
  dx_setevtmsk(chan, DM_NOEVENTS);
  ClearVOXEvents(pib);
  uint8_t stopped = kNifStopped;
  d->bNifState.compare_exchange_strong(stopped, kNifOpen);
}

// ---- the entries --------------------------------------------------------------------------

namespace {

int init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {
  Comp& c = comp();
  std::lock_guard<std::mutex> lock(c.init_lock);
  acushare::init_prologue(pib, "TSNIF: TS_Init", first, count, statement);
  const uint32_t end = static_cast<uint32_t>(first) + count;
  int rc = 0;
  if (end > usNumSessions) {
    ts_loginterr(pib, 1, "Instance initialise %u to %u exceeds num sessions (%u)\n", first, end,
                 usNumSessions);
    tr(pib, "inst max");
    rc = 1002;
  }
  const bool first_call = c.apPib == nullptr;
  if (first_call) {
    ts_getsubserverlinktime(pib, statement, c.szLinkTime, sizeof c.szLinkTime, c.szDll,
                            sizeof c.szDll);
    link_time(reinterpret_cast<const void*>(&acul_sw_set_idle), c.szAcuifcTime);
    link_time(reinterpret_cast<const void*>(&nu_checktones), c.szTrnklibTime);
  }
  PRM_CFG cfg{};
  bool have_cfg = false;
  if (prmcfginit(pib, count, statement, 1, &cfg) != 0) {
    rc = 1003;
  } else {
    have_cfg = true;
  }
  if (rc == 0) {
    if (nu_checktones(pib, 0, 0) != 0) rc = 104;
    if (rc == 0 && first_call &&
        (ts_eventsem_create(pib, &c.hInstStart, CS_EVENT_RESET, "inst start") != 0 ||
         ts_eventsem_create(pib, &c.hInstInit, CS_EVENT_RESET, "inst init") != 0))
      rc = 104;
    if (rc == 0 && nu_inittemplates(pib) != 0) rc = 104;
  }
  if (rc == 0 && acushare::has_keyword(statement, "DIAG_RECORD=")) {
    std::string v = keyword_value(statement, "DIAG_RECORD=");
    nu_initrecord(pib, v.data());
  }
  FILE* log = nullptr;
  if (rc == 0 && acushare::has_keyword(statement, "LOG_PLACECALL")) log = open_place_log(pib, c);
  if (rc == 0 && have_cfg) {
    const char* btxt = nullptr;
    if (prmgetcardvalue(pib, &cfg, "BTXT", PRM_MODE_QUIET, &btxt) == 0 && btxt != nullptr)
      c.sBaseScTx = static_cast<int16_t>(std::atoi(btxt));
    rc = InitVPBoardParms(pib, &cfg);
  }
  if (rc == 0 && first_call) {
    try {
      const uint16_t n = usNumSessions;
      c.apPib = std::make_unique<std::atomic<PIB*>[]>(n);
      c.aulThread = std::make_unique<std::atomic<uint32_t>[]>(n);
      for (uint16_t i = 0; i < n; ++i) {
        c.apPib[i] = nullptr;
        c.aulThread[i] = 0;
      }
      c.usLines = n;
    } catch (const std::bad_alloc&) {
      ts_loginterr(pib, 1, "Analog NIF Initial allocs failed\n");
      tr(pib, "data arrays, len=", usNumSessions);
      rc = 103;
    }
  }
  read_isdn_switch(c);
  uint16_t created = first;
  if (rc == 0) {
    for (; created < end && rc == 0; ++created) rc = create_line(pib, c, &cfg, first, created, log);
    if (rc != 0) --created;
  }
  if (have_cfg) prmcfgend(pib, &cfg);

  if (rc == 0 && count > 0) {
    if (first_call) {
      PIB* p0 = c.apPib[first].load();
      rc = InitAculab(p0);
    }
    PIB* src = c.apPib[first_call ? first : 0].load();
    if (src != nullptr) {
      const int16_t slots = nd(src)->sSlotsPerPort;
      const int16_t sig = nd(src)->sSigSys;
      for (uint16_t i = first; i < end; ++i) {
        nd(c.apPib[i].load())->sSlotsPerPort = slots;
        nd(c.apPib[i].load())->sSigSys = sig;
      }
    }
  }

  if (pszFuncTable[kComp] == nullptr) {
    auto* row = static_cast<TS_STOPREQ*>(
        ts_calloc(pib, sizeof(TS_STOPREQ) * static_cast<size_t>(ausCompInstances[kComp])));
    if (row != nullptr) {
      pszFuncTable[kComp] = row;
      tr(pib, "allocated NIF instance table");
    }
  }

  for (uint16_t i = first; i < end && rc == 0; ++i) {
    PIB* p = c.apPib[i].load();
    if (TS_STOPREQ* row = pszFuncTable[kComp]; row != nullptr && i < ausCompInstances[kComp])
      row[i].StopInstReq = nifStopInstReq;
    uint32_t tid = 0;
    if (cs_thread_begin(StartNIFInst, kStack, p, &tid) != CS_RC_OK) {
      ts_loginterr(pib, 1, "Aculab NIF, failed to create instance thread %d", i);
      tr(pib, "beginthread error, instance", i);
      rc = 101;
      break;
    }
    c.aulThread[i] = tid;
    cs_eventsem_wait(c.hInstInit, -1);
    cs_eventsem_reset(c.hInstInit);
    if (nd(p)->bNifState.load() == kNifFailed) rc = 1004;
  }

  if (rc == 0 && first_call) rc = start_manager(pib, c);
  tr_exit(pib, "TSNIF: TS_Init", rc);
  return rc;
}

int start(PIB* pib) { return subframe::start_entry(pib, "TSNIF: TS_Start", comp().hInstStart); }

int stop(PIB* pib) {
  Comp& c = comp();
  tr_enter(pib, "TSNIF: TS_Stop");
  std::vector<PIB*> lines;
  for (int i = 0; i < std::min<int>(usInstalledNIFs, c.usLines.load()); ++i)
    if (PIB* p = line_pib(i); p != nullptr && p->pvInstData != nullptr) lines.push_back(p);
  for (PIB* p : lines) {
    tr(p, "!!! ShutDown entered from another thread (via TS_Stop entry point)");
    tr(p, "call dx_stopch, chan desc", nd(p)->hVPChannelDesc.load());
    dx_stopch(nd(p)->hVPChannelDesc.load(), EV_ASYNC);
  }
  // The stops take effect within 2 s: the calls are cleared once every
  // stopped channel is idle, at the latest then.
  const vsbase::Deadline stopped = vsbase::Deadline::after_ms(2000);
  auto busy = [](PIB* p) {
    const long state = ATDX_STATE(nd(p)->hVPChannelDesc.load());
    return state != CS_IDLE && state != AT_FAILURE;
  };
  while (!stopped.expired() && std::any_of(lines.begin(), lines.end(), busy)) pause_ms(10);
  for (PIB* p : lines) {
    NifData* d = nd(p);
    if (d->bCallState.load() == kCallNone) continue;
    pib_set_progress(p, 4751);
    uint8_t b[ACU_CAUSE_SIZE] = {};
    acu_put32(b, ACU_CAUSE_HANDLE, d->lCallHandle);
    tr(p, "Shutdown Call Aculab call_disconnect, handle", d->lCallHandle);
    pib_set_progress(p, 4753);
    int rc = call_disconnect(b);
    if (rc != 0) {
      tr(p, "Shutdown call_disconnect() error", rc);
      ts_loginterr(p, 1, "Shutdown Aculab error =%d, %s in %s", rc, "call_disconnect", "ShutDown");
    }
    tr(p, "Shutdown Aculab call_release to relinquish call handle, handle", d->lCallHandle);
    pib_set_progress(p, 4754);
    rc = call_release(b);
    if (rc != 0) {
      tr(p, "Shutdown call_release() error", rc);
      ts_loginterr(p, 1, "Shutdown call_release error %d", rc);
    }
    d->lCallHandle = 0;
    pib_set_progress(p, 4755);
  }
  tr_exit(pib, "TSNIF: TS_Stop");
  return 0;
}

int end_trace(PIB* pib) {
  tr_enter(pib, "Acul NIF EndTrace");
  Comp& c = comp();
  for (int i = 0; i < std::min<int>(ausCompInstances[kComp], c.usLines.load()); ++i)
    if (PIB* p = line_pib(i)) tr_trace_stop(p);
  if (PIB* m = c.pManager.load()) tr_trace_stop(m);
  tr_exit(pib, "Acul NIF EndTrace");
  return 0;
}

int dump(PIB* pib, FILE* f) {
  tr_enter(pib, "TSNIF: TS_Dump");
  if (f == nullptr) return 0;
  Comp& c = comp();
  const time_t now = std::time(nullptr);
  std::fprintf(f, "\n");
  std::fprintf(f, "Start of Aculab Digital E1 NIF Device Server Dump\n\n");
  std::fprintf(f, "  DLL %s link date / time %s\n", c.szDll, c.szLinkTime);
  std::fprintf(f, "  Aculab i/f ACUIFC.DLL link date / time %s\n", c.szAcuifcTime);
  std::fprintf(f, "  Utilities TRNKLIB.DLL link date / time %s\n", c.szTrnklibTime);
  std::fprintf(f, "  System time %ld (%08lX)\n", static_cast<long>(now),
               static_cast<unsigned long>(now));
  std::fprintf(f, "  Base SCbus TX timeslot = %d\n", c.sBaseScTx.load());
  std::fprintf(f, "User defined tones-\n");
  nu_printtones(pib, f);
  std::fprintf(f, "User defined PAMD & PVD templates-\n");
  nu_printtemplates(pib, f);
  nu_dumpgenrecord(f);
  for (int i = 0; i < std::min<int>(usInstalledNIFs, c.usLines.load()); ++i) {
    PIB* p = line_pib(i);
    if (p != nullptr && p->pvInstData != nullptr) {
      ts_printpib(p, f);
      dump_line(f, p);
      nu_printCAP(p, nd(p)->pCap, f);
      DxPrintDevInfo(f, &nd(p)->DevInfo);
    } else {
      std::fprintf(f, "NIF Instance Block at %p, NIF Instance Data at %p\n", static_cast<void*>(p),
                   p != nullptr ? p->pvInstData : nullptr);
    }
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "End of Aculab Digital E1 NIF Device Server Dump\n");
  std::fflush(f);
  tr_exit(pib, "TSNIF: TS_Dump");
  return 0;
}

constexpr subsrv::Entries kEntries{
    "TSNIF: TS_Identify", kIdentity, 0, kComp, init, start, stop, end_trace, dump};

}  // namespace
}  // namespace acutrnk

SUBSRV_EXPORTS(acutrnk::kEntries)

using acutrnk::line_pib;
using acutrnk::nd;
using acutrnk::NifData;

extern "C" {

const NifData* ACUTRNK_TestLine(int16_t line) {
  PIB* p = line_pib(line);
  return p != nullptr ? nd(p) : nullptr;
}
VS_PLUGIN_EXPORT(ACUTRNK_TestLine, ACUTRNK_TEST_LINE_FN);

}  // extern "C"
