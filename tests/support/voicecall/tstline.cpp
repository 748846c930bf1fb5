// The line responder of the voice sub-server's tests (tstline.h).
#include "tstline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "linemsg.h"
#include "modbind.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "subsrv.h"
#include "tagsrv.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "voxlib.h"
#include "voxsim.h"
#include "vsbase/forever.h"

namespace {

constexpr int16_t kComp = COMP_NIF;
constexpr uint32_t kType = 0x5100;
constexpr int kMaxLines = 512;        // the plays benchmark runs 500
constexpr unsigned short kLcOff = 5;  // 50 ms of loop current off
constexpr unsigned short kSilence = 600;
constexpr uint16_t kSetState = 8;    // line request: set the line's state
constexpr uint16_t kStateCmd = 200;  // its element

struct Line {
  TSTLINE_CFG cfg{NIF_BUS_SC, -1, 0, 1, 1, 1, 0, 0, 0};
  int chan = -1;
  int board = -1;
  bool gone = false;
  uint32_t watcher = 0;  // the stop thread to tell, 0 none
  int16_t watched = -1;  // the voice instance that asked
  DV_TPT hup[2]{};
  DV_TPT hup_nosil[1]{};
  PIB signal{};  // the line's address, for messages sent from test threads
};

struct Lines {
  subsrv::Simple frame{kComp, kType};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool released = false;  // held watch requests may be answered
  Line line[kMaxLines];
};

Lines& lines() {
  static vsbase::Forever<Lines> l;
  return *l;
}

void event(const std::string& e) {
  Lines& l = lines();
  std::lock_guard<std::mutex> g(l.lock);
  l.events.push_back(e);
  l.changed.notify_all();
}

template <typename T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

int put(PIB* from, uint32_t to, int16_t priority, uint16_t type, const void* data, uint16_t len) {
  std::vector<uint8_t> msg(4 + len);
  std::memcpy(msg.data(), &type, 2);
  std::memcpy(msg.data() + 2, &len, 2);
  if (len != 0) std::memcpy(msg.data() + 4, data, len);
  return TSMsgPut(to, from, priority, static_cast<uint16_t>(msg.size()), msg.data());
}

bool valid(int16_t line) { return line >= 0 && line < kMaxLines && line < usInstalledLines; }

int16_t hook(int16_t line) {
  return psHook_state_table != nullptr ? ts_get16(&psHook_state_table[line]) : 0;
}

void handle(subsrv::Simple::Message& m) {
  const int16_t i = m.pib->sInst;
  const std::string me = std::to_string(i);
  if (m.reply != nullptr) {
    event(me + " request " + std::to_string(m.type));
    // The line's state (VAhook, VAhang): 8 off hook, 2 on hook, 4 hung up.
    uint16_t type = 0, len = 0;
    void* el = nullptr;
    if (m.type == kSetState && psHook_state_table != nullptr &&
        TLDS_Find(m.pib, m.request, kStateCmd, TLDS_FIRST, &type, &len, &el) == TLDS_OK && len >= 2)
      ts_put16(&psHook_state_table[i], get<uint16_t>(static_cast<const uint8_t*>(el)) == 8 ? 1 : 0);
    return;
  }
  Lines& all = lines();
  Line& l = all.line[i];
  switch (m.type) {
    case NIFID_PEBDATAREQ: {
      TSTLINE_CFG cfg;
      {
        std::lock_guard<std::mutex> g(all.lock);
        cfg = l.cfg;
        l.cfg.lCallFirst = 0;
      }
      if (cfg.lCallFirst != 0) {
        event(me + " chandata newcall");
        const int16_t zero = 0;
        put(m.pib, m.sender, MSG_PRIORITY_MED, VPID_NEWCALL, &zero, sizeof zero);
        return;
      }
      event(me + " chandata");
      if (cfg.lAnswer == 0) return;
      NIF_CHANDATA cd{};
      cd.sBusType = cfg.sBusType;
      cd.sPEBSlot = cfg.sPEBSlot;
      cd.lNifTxSlot = TSTLINE_TRUNK_BASE + i;
      cd.lShare = cfg.lShare;
      cd.sBoard = static_cast<int16_t>(l.board);
      cd.sChanNum = static_cast<int16_t>(i % 4 + 1);
      cd.sChan = static_cast<int16_t>(l.chan);
      cd.lVoxTxSlot = vsim_xmit_ts(i / 4 + 1, i % 4 + 1);
      cd.pHupTpt = cfg.lHupLists != 0 ? l.hup : nullptr;
      cd.pHupNoSilTpt = cfg.lHupLists != 0 ? l.hup_nosil : nullptr;
      cd.lDetDiscon = cfg.lDetDiscon;
      cd.sToneType = 'T';
      cd.sBusLaw = 0;
      cd.bSeparator = '&';
      put(m.pib, m.sender, MSG_PRIORITY_MED, NIFID_PEBDATAREP, &cd, sizeof cd);
      return;
    }
    case NIFID_DETDISREQ: {
      const int16_t stopper = m.length >= 2 ? get<int16_t>(m.data) : -1;
      NIF_DETDISREP_DATA rep{NIF_DETDIS_WATCHING, i};
      {
        std::unique_lock<std::mutex> g(all.lock);
        if (l.cfg.lHoldWatch != 0) {
          all.events.push_back(me + " detdis held");
          all.changed.notify_all();
          all.changed.wait(g, [&] { return all.released; });
        }
        if (hook(i) == 0) {
          rep.sResult = NIF_DETDIS_ONHOOK;
        } else if (l.gone) {
          rep.sResult = NIF_DETDIS_GONE;
        } else {
          l.watcher = MSG_ADDR(MSG_ADDR_COMP(m.sender), stopper);
          l.watched = MSG_ADDR_INST(m.sender);
        }
      }
      event(me + " detdis " + std::to_string(rep.sResult));
      if (l.cfg.lRetFirst != 0) {
        const uint8_t ret[16] = {};
        put(m.pib, m.sender, MSG_PRIORITY_MED, TSD_RET, ret, sizeof ret);
      }
      put(m.pib, m.sender, MSG_PRIORITY_MED, NIFID_DETDISREP, &rep, sizeof rep);
      return;
    }
    case NIFID_STOPDETDIS: {
      {
        std::lock_guard<std::mutex> g(all.lock);
        l.watcher = 0;
      }
      event(me + " stopdetdis");
      return;
    }
    case NIFID_SCLISTENREQ: {
      const int32_t slot = m.length >= 4 ? get<int32_t>(m.data) : 0;
      event(me + " listen " + std::to_string(slot));
      const int32_t done = NIF_SCLISTEN_DONE;
      put(m.pib, m.sender, MSG_PRIORITY_MED, NIFID_SCLISTENREP, &done, sizeof done);
      return;
    }
    case NIFID_HOOKFLASHREQ: {
      // {i16 0, u16 n, the tone string}: flashed, go on with the tones.
      const uint16_t n = m.length >= 4 ? get<uint16_t>(m.data + 2) : 0;
      const std::string tones(reinterpret_cast<const char*>(m.data) + 4,
                              std::min<size_t>(n, m.length >= 4 ? m.length - 4u : 0u));
      event(me + " flash " + tones);
      const int16_t sent = NIF_HOOKFLASH_SENT;
      put(m.pib, m.sender, MSG_PRIORITY_MED, NIFID_HOOKFLASHREP, &sent, sizeof sent);
      return;
    }
    case VPID_CALLMSGREP:
      event(me + " callmsgrep");
      return;
    case TSID_ATTACH:
      event(me + " attach");
      return;
    case TSID_DETACH:
      event(me + " detach");
      return;
    default:
      event(me + " message " + std::to_string(m.type));
      return;
  }
}

}  // namespace

extern "C" {

int TS_Identify(PIB*, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  if (name != nullptr && size > 0) std::snprintf(name, size, "%s", "Test Line Responder");
  if (type != nullptr) *type = kType;
  if (component != nullptr) *component = kComp;
  return 0;
}
VS_PLUGIN_EXPORT(TS_Identify, TS_IDENTIFY_FN);

int TS_Init(PIB* pib, uint16_t first, uint16_t number, const char*) {
  Lines& all = lines();
  const uint16_t defined = ausCompInstances[kComp];
  if (first + number > kMaxLines) return 106;
  for (uint16_t i = first; i < first + number; ++i) {
    Line& l = all.line[i];
    char name[32];
    std::snprintf(name, sizeof name, "dxxxB%dC%d", i / 4 + 1, i % 4 + 1);
    l.chan = dx_open(name, 0);
    std::snprintf(name, sizeof name, "dxxxB%d", i / 4 + 1);
    l.board = dx_open(name, 0);
    if (l.chan < 0 || l.board < 0) return 104;
    dx_setchxfercnt(l.chan, DX_XFER_4K);
    l.hup[0] = {IO_CONT, DX_LCOFF, kLcOff, TF_LEVEL, 0, 0, nullptr};
    l.hup[1] = {IO_EOT, DX_MAXSIL, kSilence, 0, 0, 0, nullptr};
    l.hup_nosil[0] = {IO_EOT, DX_LCOFF, kLcOff, TF_LEVEL, 0, 0, nullptr};
    l.signal.sSession = -1;
    l.signal.sComp = kComp;
    l.signal.sInst = static_cast<int16_t>(i);
  }
  return all.frame.init(pib, first, number, defined, handle);
}
VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN);

int TS_Start(PIB*) {
  lines().frame.start(nullptr);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Start, TS_START_FN);

int TS_Stop(PIB* pib) {
  lines().frame.stop(pib);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Stop, TS_STOP_FN);

int TS_EndTrace(PIB*) {
  lines().frame.end_trace(nullptr);
  return 0;
}
VS_PLUGIN_EXPORT(TS_EndTrace, TS_ENDTRACE_FN);

int TSTLINE_Configure(int16_t line, const TSTLINE_CFG* cfg) {
  if (!valid(line) || cfg == nullptr) return 1;
  Lines& all = lines();
  std::lock_guard<std::mutex> g(all.lock);
  all.line[line].cfg = *cfg;
  return 0;
}
VS_PLUGIN_EXPORT(TSTLINE_Configure, TSTLINE_CONFIGURE_FN);

int TSTLINE_Call(int16_t line) {
  if (!valid(line) || psHook_state_table == nullptr) return 1;
  Lines& all = lines();
  {
    std::lock_guard<std::mutex> g(all.lock);
    all.line[line].gone = false;
    ts_put16(&psHook_state_table[line], 1);
  }
  vsim_ts_clear(TSTLINE_TRUNK_BASE + line);
  return 0;
}
VS_PLUGIN_EXPORT(TSTLINE_Call, TSTLINE_CALL_FN);

int TSTLINE_OnHook(int16_t line) {
  if (!valid(line) || psHook_state_table == nullptr) return 1;
  ts_put16(&psHook_state_table[line], 0);
  return 0;
}
VS_PLUGIN_EXPORT(TSTLINE_OnHook, TSTLINE_ONHOOK_FN);

int TSTLINE_Hangup(int16_t line) {
  if (!valid(line)) return 1;
  Lines& all = lines();
  Line& l = all.line[line];
  uint32_t watcher = 0;
  int16_t watched = -1;
  {
    std::lock_guard<std::mutex> g(all.lock);
    l.gone = true;
    watcher = l.watcher;
    watched = l.watched;
    l.watcher = 0;
  }
  vsim_ts_hangup(TSTLINE_TRUNK_BASE + line, VSIM_HUP_LCOFF, 0, 0);
  event(std::to_string(line) + " hangup");
  if (watcher == 0) return 0;
  const NIF_NIFSTOP_DATA stop{NIF_NIFSTOP_CODE, watched};
  return put(&l.signal, watcher, MSG_PRIORITY_HIGH, VPID_NIFSTOP, &stop, sizeof stop);
}
VS_PLUGIN_EXPORT(TSTLINE_Hangup, TSTLINE_HANGUP_FN);

int TSTLINE_CallMsg(int16_t line, int32_t is_new) {
  if (!valid(line)) return 1;
  PIB* p = lines().frame.pib(static_cast<uint16_t>(line));
  if (p == nullptr || p->sSession < 0 || SesSrvTbl == nullptr) return 1;
  const int16_t vp = ts_get16(&SesSrvTbl[p->sSession][COMP_VP]);
  if (vp < 0) return 1;
  const int16_t zero = 0;
  return put(&lines().line[line].signal, MSG_ADDR(COMP_VP, vp), MSG_PRIORITY_MED,
             is_new != 0 ? VPID_NEWCALL : VPID_ENDCALL, &zero, sizeof zero);
}
VS_PLUGIN_EXPORT(TSTLINE_CallMsg, TSTLINE_CALLMSG_FN);

int TSTLINE_NifStop(int16_t line, int16_t voice_instance) {
  if (!valid(line)) return 1;
  const NIF_NIFSTOP_DATA stop{NIF_NIFSTOP_CODE, voice_instance};
  return put(&lines().line[line].signal, MSG_ADDR(COMP_VP, ausCompInstances[COMP_VP]),
             MSG_PRIORITY_HIGH, VPID_NIFSTOP, &stop, sizeof stop);
}
VS_PLUGIN_EXPORT(TSTLINE_NifStop, TSTLINE_NIFSTOP_FN);

void TSTLINE_Release(void) {
  Lines& all = lines();
  std::lock_guard<std::mutex> g(all.lock);
  all.released = true;
  all.changed.notify_all();
}
VS_PLUGIN_EXPORT(TSTLINE_Release, TSTLINE_RELEASE_FN);

int TSTLINE_Chan(int16_t line) { return valid(line) ? lines().line[line].chan : -1; }
VS_PLUGIN_EXPORT(TSTLINE_Chan, TSTLINE_CHAN_FN);

uint32_t TSTLINE_Events(char* buffer, uint32_t size) {
  Lines& all = lines();
  std::lock_guard<std::mutex> g(all.lock);
  std::string text;
  for (const auto& e : all.events) text += e + "\n";
  if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", text.c_str());
  return static_cast<uint32_t>(all.events.size());
}
VS_PLUGIN_EXPORT(TSTLINE_Events, TSTLINE_EVENTS_FN);

uint32_t TSTLINE_Wait(uint32_t count, int32_t timeout) {
  Lines& all = lines();
  std::unique_lock<std::mutex> g(all.lock);
  all.changed.wait_for(g, std::chrono::milliseconds(timeout),
                       [&] { return all.events.size() >= count; });
  return static_cast<uint32_t>(all.events.size());
}
VS_PLUGIN_EXPORT(TSTLINE_Wait, TSTLINE_WAIT_FN);

}  // extern "C"
