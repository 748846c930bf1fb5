// ACUTRNK: calls extended to an agent through the session's agent-extension
// instance (component 11): configuration (10), start (11), transfer (12),
// referral (13) and release (14) of the extension, the watch over a
// transferred call, and the detach of the extension.
#include <cstdio>
#include <cstring>
#include <vector>

#include "acuapi.h"
#include "acuifc.h"
#include "acutrnk.h"
#include "lctl.h"
#include "phsubr.h"
#include "trckit.h"
#include "voxlib.h"

namespace acutrnk {
namespace {

// Elements of the requests and replies.
constexpr uint16_t kConfigRep = 231;
constexpr uint16_t kInitCmd = 240;
constexpr uint16_t kInitRep = 241;  // NIFD_EXTINITREP
constexpr uint16_t kPartyC = 242;
constexpr uint16_t kPartyA = 243;
constexpr uint16_t kExtTrunk = 244;
constexpr uint16_t kExtDetails = 245;

// Results.
constexpr int16_t kFailed = 1;
constexpr int16_t kExtCallerGone = 80;
constexpr int16_t kAgentGone = 81;
constexpr int16_t kNoCaller = 82;
constexpr int16_t kNoAgent = 83;
constexpr int16_t kNoExtFree = 84;
constexpr int16_t kExtAttached = 86;
constexpr int16_t kBadScreen = 87;
constexpr int16_t kNoFlash = 88;

// Results of the extension's functions.
constexpr int16_t kExtNoAgent = 2;
constexpr int16_t kExtAgentHup = 5;

constexpr int16_t kMsgFlash = 3828;
constexpr int16_t kCsNoInstance = 11;  // the control sub-server has no free instance
constexpr int16_t kDetachAll = 2;      // third word of the detach element
constexpr int32_t kCallWait = 60000;   // ms of media time for the agent call
constexpr int32_t kDetachWait = 10000;
constexpr uint16_t kBufSize = 200;

uint32_t ext_addr(const NifData* d) { return MSG_ADDR(COMP_EXT, d->sExtInst); }
bool dpnss(const NifData* d) { return d->sSigSys == S_DPNSS; }

// Every routine serves only an open line.
void line_stopped(PIB* pib, int16_t* result) {
  if (nd(pib)->bNifState.load() != kNifStopped) return;
  tr(pib, "NIF in stopped state");
  *result = kFailed;
}

// An element of a message the line sends.
struct Part {
  uint16_t type;
  const void* data;
  uint16_t len;
  const char* name;  // in the logs
};

// The answer of another instance: its elements, read where they lie.
class Answer {
 public:
  // The data of the first element of `type` (its length in *len), null
  // when there is none or it is shorter than `need`.
  const uint8_t* find(PIB* pib, uint16_t type, uint16_t need, uint16_t* len = nullptr) const {
    HTLDS h = nullptr;
    if (TLDS_Open(pib, &h, len_, const_cast<uint8_t*>(buf_), TLDS_READ) != TLDS_OK) return nullptr;
    uint16_t t = 0, l = 0;
    void* p = nullptr;
    const int16_t rc = TLDS_Find(pib, h, type, TLDS_FIRST, &t, &l, &p);
    TLDS_Close(pib, h, nullptr, nullptr);
    if (rc != TLDS_OK || l < need) return nullptr;
    if (len != nullptr) *len = l;
    return static_cast<const uint8_t*>(p);
  }
  template <typename T>
  bool get(PIB* pib, uint16_t type, T* out) const {
    const uint8_t* p = find(pib, type, sizeof(T));
    if (p != nullptr) std::memcpy(out, p, sizeof(T));
    return p != nullptr;
  }
  uint8_t* buf() { return buf_; }
  uint16_t* len() { return &len_; }

 private:
  uint8_t buf_[kBufSize] = {};
  uint16_t len_ = 0;
};

// Builds the message of `parts` in a 200-byte buffer, puts it to `to`
// (`target` in the logs) at priority 50 and waits up to `wait` ms of
// media time (0: the message system's default) for the answer of `to`,
// whose first element is `expect` (any for 0). False when a step failed, logged
// "<who> <step> failed %d".
bool ask(PIB* pib, const char* who, uint32_t to, const char* target, uint16_t expect,
         const std::vector<Part>& parts, int32_t wait, const char* text, Answer* answer) {
  uint8_t buf[kBufSize];
  HTLDS s = nullptr;
  int16_t trc = TLDS_Open(pib, &s, sizeof buf, buf, TLDS_WRITE);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Open to %s failed %d", who, target, trc);
    return false;
  }
  for (const Part& p : parts) {
    trc = TLDS_Append(pib, s, p.type, p.len, p.data);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s TLDS_Append %s failed %d", who, p.name, trc);
      TLDS_Close(pib, s, nullptr, nullptr);
      return false;
    }
  }
  uint16_t len = 0;
  void* out = nullptr;
  trc = TLDS_Close(pib, s, &len, &out);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Close to %s failed %d", who, target, trc);
    return false;
  }
  int rc = TSMsgPut(to, pib, MSG_PRIORITY_MED, len, buf);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s TSMsgPut to %s failed %d", who, target, rc);
    return false;
  }
  // Anything else the instance sends meanwhile (the end of a watch) is
  // served as out of place.
  for (;;) {
    rc = ts_getresponsemsg(pib, to, answer->buf(), kBufSize, wait == 0 ? 0 : real_wait(wait),
                           answer->len(), text);
    if (rc != 0) {
      ts_loginterr(pib, 1, "%s ts_getresponsemsg from %s failed %d", who, target, rc);
      return false;
    }
    if (expect == 0 || field<uint16_t>(answer->buf(), *answer->len(), 0) == expect) return true;
    uint32_t from = to;
    ts_handleOutOfPlaceMsg(pib, answer->buf(), *answer->len(), &from);
  }
}

// An extension function (EXTID_FUNREQ) with its data elements, and the
// result word of its answer: false when a step failed (logged).
bool ext_function(PIB* pib, const char* who, uint16_t function, const std::vector<Part>& data,
                  int32_t wait, const char* text, Answer* answer, int16_t* funrc) {
  std::vector<Part> parts{{EXTID_FUNREQ, &function, sizeof function, "EXTID_FUNREQ"}};
  parts.insert(parts.end(), data.begin(), data.end());
  const bool ok = ask(pib, who, ext_addr(nd(pib)), "EXT", EXTID_FUNRESP, parts, wait, text, answer);
  if (!ok) return false;
  EXT_FUNRESP_DATA r{};
  if (!answer->get(pib, EXTID_FUNRESP, &r)) {
    ts_loginterr(pib, 1, "%s TLDS_Find EXTID_FUNRESP failed %d", who, TLDS_RC_END);
    return false;
  }
  *funrc = r.sResult;
  return true;
}

// A request to the session's control instance (TSD_REQ `function` and one
// element) and the result word of its TSD_RET: false when a step failed
// (logged); *funrc -1 when the answer has no TSD_RET.
bool cs_request(PIB* pib, const char* who, uint16_t function, const Part& element, int32_t wait,
                const char* text, Answer* answer, int16_t* funrc) {
  const uint32_t cs = MSG_ADDR(COMP_CS, attached(pib, COMP_CS));
  if (!ask(pib, who, cs, "CS", 0, {{TSD_REQ, &function, sizeof function, "TSD_REQ"}, element}, wait,
           text, answer))
    return false;
  TSD_RET_DATA ret{};
  *funrc = answer->get(pib, TSD_RET, &ret) ? ret.sFunRc : -1;
  return true;
}

// Appends `len` bytes of `data` as element `type`: false when it failed
// (logged with `who`).
bool append(PIB* pib, HTLDS rep, const char* who, uint16_t type, const void* data, uint16_t len) {
  const int16_t rc = TLDS_Append(pib, rep, type, len, data);
  if (rc == TLDS_OK) return true;
  ts_loginterr(pib, 1, "%s TLDS_Append %u failed %d", who, type, rc);
  return false;
}

// The extension's party and line details (51022 to 51025) as reply
// elements 245, 242, 243 and 244: false when an append failed.
bool copy_details(PIB* pib, HTLDS rep, const char* who, const Answer& a) {
  static const uint16_t kMap[][2] = {{EXTID_EXTDETAILS, kExtDetails},
                                     {EXTID_EXTCALLST, kPartyC},
                                     {EXTID_EXTAGNTST, kPartyA},
                                     {EXTID_EXTLINEDET, kExtTrunk}};
  for (const auto& m : kMap) {
    uint16_t len = 0;
    const uint8_t* p = a.find(pib, m[0], 0, &len);
    if (p != nullptr && !append(pib, rep, who, m[1], p, len)) return false;
  }
  return true;
}

// The four reply elements of a transfer or release: 245, 242, 243, 244.
bool append_state(PIB* pib, HTLDS rep, const char* who, const EXT_DETAILS_DATA& details,
                  const EXT_PARTYST_DATA& party_c) {
  const EXT_PARTYST_DATA zero{};
  const uint8_t trunk[sizeof(EXT_LINEDET_DATA)] = {};
  return append(pib, rep, who, kExtDetails, &details, sizeof details) &&
         append(pib, rep, who, kPartyC, &party_c, sizeof party_c) &&
         append(pib, rep, who, kPartyA, &zero, sizeof zero) &&
         append(pib, rep, who, kExtTrunk, trunk, sizeof trunk);
}

// The refusals of transfer and referral: 0 when the request can go on.
int16_t refused(PIB* pib) {
  NifData* d = nd(pib);
  if (d->bNifState.load() != kNifOpen) {
    tr(pib, "Channel not open");
    return kFailed;
  }
  if (d->bCallState.load() == kCallNone || d->lCallHandle == 0) {
    tr(pib, "No caller attached");
    return kNoCaller;
  }
  if (bCallerHungUp(pib)) {
    tr(pib, "Caller hung up");
    return kExtCallerGone;
  }
  if (d->sExtInst == -1) {
    tr(pib, "EXT server not attached");
    return kNoAgent;
  }
  return 0;
}

// Attaches a free extension instance to the session: 0 with it stored, or
// the result word.
int16_t attach_ext(PIB* pib) {
  NifData* d = nd(pib);
  static const char kWho[] = "ExtendInit";
  pib_set_progress(pib, 418);
  const CSD_ATCHCMD_DATA cmd{COMP_EXT, 1, 1, 1};
  Answer a;
  int16_t funrc = 0;
  pib_set_progress(pib, 417);
  if (!cs_request(pib, kWho, CSF_ATTACH, {CSD_ATCHCMD, &cmd, sizeof cmd, "CSD_ATCHCMD"}, 0,
                  "ExtendInit ext attach reply", &a, &funrc))
    return kFailed;
  if (funrc == kCsNoInstance || funrc == -1) {
    tr(pib, "ExtendInit - No EXT servers, rc", funrc);
    return kNoExtFree;
  }
  if (funrc != 0) {
    ts_loginterr(pib, 1, "ExtendInit CSF_ATTACH failed %d", funrc);
    return kFailed;
  }
  CSD_ATCHREP_DATA rep{};
  if (!a.get(pib, CSD_ATCHREP, &rep)) {
    ts_loginterr(pib, 1, "ExtendInit TLDS_Find CSD_ATCHREP failed %d", TLDS_RC_END);
    return kFailed;
  }
  d->sExtInst = rep.sInst;
  tr(pib, "EXT instance attached", rep.sInst);
  return 0;
}

// The exchange of the line's channel and call with the extension: 0 or the
// result word.
int16_t exchange_info(PIB* pib) {
  NifData* d = nd(pib);
  static const char kWho[] = "ExtendInit";
  pib_set_progress(pib, 414);
  const EXT_EXGINFOREQ_DATA x = exchange_record(d);
  const EXT_ACULINFO_DATA acu{d->sNetPort, d->sNetStream, d->sTimeslot, d->sSlotsPerPort,
                              d->sSigSys};
  Answer a;
  int16_t funrc = 0;
  pib_set_progress(pib, 413);
  if (!ext_function(pib, kWho, EXTIF_EXGINFO,
                    {{EXTID_EXGINFOREQ, &x, sizeof x, "EXTID_EXGINFOREQ"},
                     {EXTID_ACULINFO, &acu, sizeof acu, "EXTID_ACULINFO"}},
                    0, "ext exginfo reply", &a, &funrc))
    return kFailed;
  pib_set_progress(pib, 412);
  if (funrc != 0) {
    ts_loginterr(pib, 1, "ExtendInit EXTIF_EXGINFO failed %d", funrc);
    return kFailed;
  }
  EXT_EXGINFOREP_DATA rep{};
  EXT_ACULINFO_DATA agent{};
  if (!a.get(pib, EXTID_EXGINFOREP, &rep) || !a.get(pib, EXTID_ACULINFO, &agent)) {
    ts_loginterr(pib, 1, "ExtendInit TLDS_Find EXTID_ACULINFO failed %d", TLDS_RC_END);
    return kFailed;
  }
  d->ulEXTId = rep.lExtId;
  d->sAgentNet = agent.sPort;
  d->sAgentStream = agent.sStream;
  d->sAgentTs = agent.sTimeslot;
  d->sAgentSigsys = agent.sSigSys;
  return 0;
}

}  // namespace

void ExtendConfig(PIB* pib, HTLDS, HTLDS rep, int16_t* result, int32_t* aux) {
  const NifData* d = nd(pib);
  *result = 0;
  *aux = 0;
  struct Ways {
    int16_t tran, ref, sw;
    int32_t tranpos;
  };
  const bool dp = dpnss(d);
  const Ways w = d->sSigSys < S_ETS300                           ? Ways{2, 2, 3, 18}
                 : d->sSigSys == S_ETS300 || d->sSigSys == S_NI2 ? Ways{1, 1, 1, 17}
                                                                 : Ways{2, 2, 3, dp ? 17 : 18};
  static const int32_t kWords[12] = {0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1};
  uint8_t b[62] = {};
  const int16_t head[4] = {static_cast<int16_t>(ausCompInstances[COMP_EXT]), w.tran, w.ref, w.sw};
  const int16_t screen = 40;
  std::memcpy(b, head, sizeof head);
  std::memcpy(b + 8, &w.tranpos, 4);
  std::memcpy(b + 12, &screen, 2);
  std::memcpy(b + 14, kWords, sizeof kWords);
  static_assert(14 + sizeof kWords == sizeof b);
  const int16_t rc = TLDS_Append(pib, rep, kConfigRep, sizeof b, b);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "ExtendConfig TLDS_Append failed %d", rc);
    *result = kFailed;
  }
  line_stopped(pib, result);
}

void ExtendInit(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux) {
  NifData* d = nd(pib);
  *result = 0;
  *aux = 0;
  EXT_INITREP_DATA init{};  // zeros when no answer came
  bool connected = false;
  auto finish = [&] {
    pib_set_progress(pib, 404);
    if (!append(pib, rep, "ExtendInit", kInitRep, &init, sizeof init)) *result = kFailed;
    pib_set_progress(pib, 403);
    line_stopped(pib, result);
  };
  pib_set_progress(pib, 401);
  if (d->bNifState.load() != kNifOpen) {
    tr(pib, "Channel not open");
    ts_loginterr(pib, 1, "ExtendInit Channel not open %d", d->bNifState.load());
    *result = kFailed;
    return finish();
  }
  if (d->sExtInst != -1) {
    tr(pib, "EXT server already attached", d->sExtInst);
    *result = kExtAttached;
    return finish();
  }
  if (d->lCallHandle == 0) {
    tr(pib, "No caller attached");
    *result = kNoCaller;
    return finish();
  }
  pib_set_progress(pib, 419);
  if (bCallerHungUp(pib)) {
    tr(pib, "Caller hung up");
    *result = kNoCaller;
    return finish();
  }

  pib_set_progress(pib, 420);
  uint16_t type = 0, len = 0;
  void* el = nullptr;
  int16_t frc = TLDS_Find(pib, req, kInitCmd, TLDS_FIRST, &type, &len, &el);
  const auto* cmd = static_cast<const uint8_t*>(el);
  // The number's length must lie inside the element.
  if (frc == TLDS_OK && (len < EXT_API_OFF_NUMBER ||
                         field<uint16_t>(cmd, len, EXT_API_OFF_NUMLEN) > len - EXT_API_OFF_NUMBER))
    frc = TLDS_RC_MALFORMED;
  if (frc != TLDS_OK) {
    tr(pib, "ExtendInit TLDS_Find API input failed", frc);
    ts_loginterr(pib, 1, "ExtendInit TLDS_Find API input failed %d", frc);
    *result = kNoCommand;
    return finish();
  }
  if (field<uint16_t>(cmd, len, EXT_API_OFF_SCREEN) != EXT_API_SCREEN_LEVEL) {
    tr(pib, "ExtendInit invalid screen level specified");
    *result = kBadScreen;
    return finish();
  }
  if (field<uint16_t>(cmd, len, EXT_API_OFF_NUMLEN) > 0 && cmd[EXT_API_OFF_NUMBER] == '&') {
    tr(pib, "ExtendInit invalid hookflash request");
    opmsg(pib, kMsgFlash, nullptr, nullptr, TSMSG_KIND_2);
    *result = kNoFlash;
    return finish();
  }

  *result = attach_ext(pib);
  if (*result != 0) return finish();
  *result = exchange_info(pib);
  if (*result == 0) {
    pib_set_progress(pib, 411);
    if (bCallerHungUp(pib)) {
      tr(pib, "ExtendInit - caller has hungup");
      *result = kExtCallerGone;
    }
  }
  if (*result == 0) {
    pib_set_progress(pib, 409);
    Answer a;
    int16_t funrc = 0;
    pib_set_progress(pib, 408);
    const bool asked =
        ext_function(pib, "ExtendInit", EXTIF_CALL, {{EXTID_APIDATA, cmd, len, "EXTID_APIDATA"}},
                     kCallWait, "ext call reply", &a, &funrc);
    pib_set_progress(pib, 407);
    if (!asked) {
      *result = kFailed;
    } else if (funrc == kExtNoAgent) {
      ts_loginterr(pib, 1, "ExtendInit EXTID_FUNRESP, no agent %d", funrc);
      *result = kNoAgent;
    } else if (funrc != 0) {
      ts_loginterr(pib, 1, "ExtendInit EXTID_FUNRESP, unexpected rc %d", funrc);
      *result = kFailed;
    } else {
      a.get(pib, EXTID_EXTINITREP, &init);
      if (init.usCallResult == EXT_CR_CONNECTED) {
        connected = true;
        tr(pib, "ExtendInit, agent connected, type", init.usAnswerType);
      } else if (init.usCallResult == EXT_CR_CALLERGONE) {
        tr(pib, "ExtendInit, caller has hungup, res", init.usCallResult);
        __atomic_store_n(&d->lAculState, ACUL_CS_REMOTE_DISCONNECT, __ATOMIC_RELAXED);
        *result = kExtCallerGone;
      } else {
        tr(pib, "ExtendInit, agent not connected, res", init.usCallResult);
      }
      if (connected && (!append(pib, rep, "ExtendInit", kInitRep, &init, sizeof init) ||
                        !copy_details(pib, rep, "ExtendInit", a)))
        *result = kFailed;
    }
  }
  if (!connected) {
    pib_set_progress(pib, 406);
    const int16_t rc = DetachEXT(pib);
    if (rc != 0) {
      ts_loginterr(pib, 1, "ExtendInit call to DetachExt failed %d", rc);
      *result = kFailed;
    }
  }
  finish();
}

void ExtendTran(PIB* pib, HTLDS, HTLDS rep, int16_t* result, int32_t* aux) {
  NifData* d = nd(pib);
  *aux = 0;
  *result = refused(pib);
  if (*result != 0) return line_stopped(pib, result);
  Answer a;
  int16_t funrc = 0;
  if (!ext_function(pib, "ExtendTran", EXTIF_TRANSFER, {}, 0, "ext transfer reply", &a, &funrc)) {
    *result = kFailed;
  } else if (funrc == 0) {
    const int16_t rc = MonitorCall(pib);
    if (rc == 0 || rc == kExtCallerGone || rc == kAgentGone) {
      *result = rc;
    } else {
      ts_loginterr(pib, 1, "ExtendTran MonitorCall failed %d", rc);
      *result = kFailed;
    }
    const EXT_DETAILS_DATA details{0, static_cast<int16_t>(dpnss(d) ? 1 : 3), 0};
    if (!append_state(pib, rep, "ExtendTran", details, EXT_PARTYST_DATA{})) *result = kFailed;
  } else if (funrc == kExtNoAgent) {
    ts_loginterr(pib, 1, "ExtendTran EXTID_TRANSFER, np agent %d", funrc);
    DetachEXT(pib);
    *result = kNoAgent;
  } else if (funrc == kExtAgentHup) {
    tr(pib, "ExtendTran EXTID_TRANSFER, agent hup");
    DetachEXT(pib);
    *result = kAgentGone;
  } else {
    ts_loginterr(pib, 1, "ExtendTran EXTID_TRANSFER, unexpected rc %d", funrc);
    *result = kFailed;
  }
  line_stopped(pib, result);
}

void ExtendRef(PIB* pib, HTLDS, HTLDS rep, int16_t* result, int32_t* aux) {
  *aux = 0;
  *result = refused(pib);
  if (*result != 0) return line_stopped(pib, result);
  Answer a;
  int16_t funrc = 0;
  if (!ext_function(pib, "ExtendRef", EXTIF_REFERRAL, {}, 0, "ext referral reply", &a, &funrc)) {
    *result = kFailed;
  } else if (funrc == 0) {
    if (!copy_details(pib, rep, "ExtendRef", a)) *result = kFailed;
  } else if (funrc == kExtNoAgent) {
    tr(pib, "ExtendRef EXTID_REFERRAL, no agent");
    DetachEXT(pib);
    *result = kNoAgent;
  } else if (funrc == kExtAgentHup) {
    tr(pib, "ExtendRef EXTID_REFERRAL, agent hup");
    DetachEXT(pib);
    *result = kAgentGone;
  } else {
    ts_loginterr(pib, 1, "ExtendRef EXTID_REFERRAL, unexpected rc %d", funrc);
    *result = kFailed;
  }
  line_stopped(pib, result);
}

void ExtendRel(PIB* pib, HTLDS, HTLDS rep, int16_t* result, int32_t* aux) {
  NifData* d = nd(pib);
  *result = 0;
  *aux = 0;
  if (d->bNifState.load() != kNifOpen) {
    ts_loginterr(pib, 1, "Channel not open %d", d->bNifState.load());
    *result = kFailed;
  } else if (d->bCallState.load() == kCallNone) {
    tr(pib, "ExtendRel, call inactive");
    *result = kNoCaller;
  } else if (d->lCallHandle == 0) {
    tr(pib, "No caller attached");
    *result = kNoCaller;
  } else if (d->sExtInst == -1) {
    tr(pib, "EXT server not attached");
    *result = kNoAgent;
  } else if (bCallerHungUp(pib)) {
    tr(pib, "Caller hung up");
    *result = kExtCallerGone;
  } else {
    const int16_t rc = DetachEXT(pib);
    if (rc != 0) ts_loginterr(pib, 1, "ExtendRel DetachEXT failed %d", rc);
  }
  // The caller is back with the voice channel, whatever the result.
  if (!append_state(pib, rep, "ExtendRel", EXT_DETAILS_DATA{1, 0, 0}, EXT_PARTYST_DATA{1, 1, 1}))
    *result = kFailed;
  line_stopped(pib, result);
}

int16_t MonitorCall(PIB* pib) {
  NifData* d = nd(pib);
  static const char kWho[] = "MonitorCall";
  int16_t result = 0;
  bool watched = false, watch = false;
  int16_t ext_id = 0;
  const int16_t hang = WaitForHang(pib, 0);
  if (hang != 7) {
    tr(pib, "MonitorCall caller gone", hang);
    result = hang == 0 ? kExtCallerGone : hang;
  } else {
    int16_t state = 0;
    if (!ext_watch_request(pib, kWho, &state, &ext_id)) {
      result = kFailed;
    } else {
      watched = true;
      tr(pib, "MonitorCall EXTID_TRANSFER rc", state);
      switch (state) {
        case NIF_DETDIS_ERROR:
        case NIF_DETDIS_ONHOOK:
          ts_loginterr(pib, 1, "MonitorCall EXTID_TRANSFER, agent disconnected %d", state);
          break;
        case NIF_DETDIS_GONE:
          result = kAgentGone;
          break;
        case NIF_DETDIS_WATCHING:
          watch = true;
          break;
        default:
          ts_loginterr(pib, 1, "MonitorCall EXTID_TRANSFER, unexpected rc %d", state);
          result = kFailed;
          break;
      }
    }
  }
  const uint32_t ext = ext_addr(d);
  bool relay = dpnss(d);
  while (watch) {
    if (relay) {
      uint8_t t[ACU_TRANSIT_SIZE] = {};
      acu_put32(t, ACU_TRANSIT_HANDLE, d->lCallHandle);
      acu_put32(t, ACU_TRANSIT_TIMEOUT, d->lGetTransitMsgTimeout);
      const int rc = acul_call_gettransit(pib, t);
      if (rc == 0 && acu_get32(t, ACU_TRANSIT_VALID) != 0) {
        tr(pib, "got a transit message from ", MSG_ADDR_INST(pib_address(pib)));
        uint8_t m[TLDS_ELEMENT_HEAD + sizeof t];
        const uint16_t head[2] = {EXTID_TRANSIT, sizeof t};
        std::memcpy(m, head, sizeof head);
        std::memcpy(m + TLDS_ELEMENT_HEAD, t, sizeof t);
        const int prc = TSMsgPut(ext, pib, MSG_PRIORITY_HIGH, sizeof m, m);
        if (prc != MSG_OK)
          ts_loginterr(pib, 1, "MonitorCall put transit error %d", prc);
        else
          tr(pib, "transit msg sent to EXT");
      } else if (rc != 0 && rc != ACUIFC_NOT_DPNSS && rc != ERR_CFAIL) {
        ts_loginterr(pib, 1, "NIF acul gettransit error %d.", rc);
        relay = false;
      }
    }
    uint8_t buf[kBufSize];
    uint16_t len = 0;
    const int rc = TSMsgGetFrom(pib, ext, buf, sizeof buf, real_wait(d->lGetEXTMsgTimeout), &len);
    if (rc == MSG_OK) {
      const uint16_t type = field<uint16_t>(buf, len, 0);
      if (type == EXTID_TRANSIT && len >= TLDS_ELEMENT_HEAD + ACU_TRANSIT_SIZE) {
        uint8_t t[ACU_TRANSIT_SIZE];
        std::memcpy(t, buf + TLDS_ELEMENT_HEAD, sizeof t);
        acu_put32(t, ACU_TRANSIT_HANDLE, d->lCallHandle);
        const int src = acul_call_sendtransit(pib, t);
        if (src != 0 && src != ACUIFC_NOT_DPNSS && src != ERR_CFAIL)
          ts_loginterr(pib, 1, "MonitorCall acul send transit error %d", src);
      } else if (type == EXTID_DISCONNECT) {
        tr(pib, "disconnect detected request received");
        result = kAgentGone;
        break;
      } else {
        uint32_t from = ext;
        ts_handleOutOfPlaceMsg(pib, buf, len, &from);
      }
    } else if (rc == MSG_NO_MSG_FOUND) {
      tr(pib, "no msg from EXT");
    } else {
      ts_loginterr(pib, 1, "MonitorCall error %d getting message from EXT", rc);
      result = kFailed;
      break;
    }
    if (WaitForHang(pib, 0) == 0) {
      tr(pib, "MonitorCall caller hung up");
      result = kExtCallerGone;
      break;
    }
  }
  if (watched) ext_stop_watch(pib, kWho, ext_id);
  DetachEXT(pib);
  SetHookState(pib, 0, 1);
  ClearVOXEvents(pib);
  const int chan = d->hVPChannelDesc.load();
  if (dx_clrdigbuf(chan) != 0)
    ts_loginterr(pib, 1, "MonitorCall clear digits error %04X",
                 static_cast<unsigned>(ATDV_LASTERR(chan)));
  return result;
}

int16_t DetachEXT(PIB* pib) {
  NifData* d = nd(pib);
  static const char kWho[] = "DetachEXT";
  if (d->sExtInst == -1) {
    tr(pib, "DetachEXT no EXT server attached");
    return 0;
  }
  const uint32_t ext = ext_addr(d);
  // Messages the extension sent after its last answer (the end of a watch).
  for (;;) {
    uint8_t buf[kBufSize];
    uint16_t len = 0;
    const int rc = TSMsgGetFrom(pib, ext, buf, sizeof buf, 0, &len);
    tr(pib, "check for stray messages rc", rc);
    if (rc != MSG_OK) break;
    trf(pib, "data = %02X %02X %02X %02X %02X %02X %02X %02X", buf[0], buf[1], buf[2], buf[3],
        len > 4 ? buf[4] : 0, len > 5 ? buf[5] : 0, len > 6 ? buf[6] : 0, len > 7 ? buf[7] : 0);
  }
  int16_t answer = 0;
  Answer a;
  int16_t funrc = 0;
  if (!ext_function(pib, kWho, EXTIF_RELEASE, {}, 0, "ext release reply", &a, &funrc)) {
    answer = 1;
  } else if (funrc != 0) {
    ts_loginterr(pib, 1, "DetachExt EXTIF_RELEASE failed %d", funrc);
    answer = 1;
  }
  // Detached from the session even when the release failed.
  const int16_t cmd[3] = {COMP_EXT, d->sExtInst, kDetachAll};
  if (!cs_request(pib, kWho, CSF_DETACH, {CSD_DETACHCMD, cmd, sizeof cmd, "CSD_DETACHCMD"},
                  kDetachWait, "DetachEXT ext detach reply", &a, &funrc)) {
    answer = 1;
  } else if (funrc != 0) {
    ts_loginterr(pib, 1, "DetachEXT CSREQ_DETACH bad response %d", funrc);
    answer = 1;
  }
  d->sExtInst = -1;
  return answer;
}

}  // namespace acutrnk
