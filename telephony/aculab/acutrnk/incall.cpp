// Incoming calls and line-state requests: wait for and answer a call (5),
// read (7), set (8) and wait for (9) the line's hook state.
#include "incall.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "acuapi.h"
#include "acuifc.h"
#include "acutrnk.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "tagsrv.h"
#include "trckit.h"
#include "trnklib.h"
#include "voxlib.h"
#include "voxsim.h"

namespace acutrnk {
namespace {

// Elements of the requests and replies.
constexpr uint16_t kWaitCallCmd = 160;
constexpr uint16_t kCallingInfo = 161;
constexpr uint16_t kCalledInfo = 162;
constexpr uint16_t kDivertedInfo = 163;
constexpr uint16_t kLineStatus = 180;
constexpr uint16_t kLinePhone = 181;
constexpr uint16_t kSetStateCmd = 200;
constexpr uint16_t kWaitStateCmd = 220;
constexpr uint16_t kWaitStateRep = 221;

// Results.
constexpr int16_t kNoCall = 50;
constexpr int16_t kNotOnHook = 51;
constexpr int16_t kStateInvalid = 70;
constexpr int16_t kTimedOut = 71;
constexpr int16_t kBadState = -5;

// Answers of WaitForRing.
constexpr int kRingNone = 7;
constexpr int kRingUnknown = 5;

constexpr size_t kDigits = 31;  // numbers are cut to this many characters

// The command element: the request's second element, of type `want`, at
// least `size` bytes. 0, or the element-stream code (7 for another type).
int16_t command(PIB* pib, HTLDS req, uint16_t want, void* out, uint16_t size) {
  uint16_t type = 0, len = 0;
  void* data = nullptr;
  int16_t rc = TLDS_Find(pib, req, 0, TLDS_NEXT, &type, &len, &data);
  if (rc == TLDS_OK && (type != want || len < size)) rc = TLDS_RC_END;
  if (rc == TLDS_OK) std::memcpy(out, data, size);
  return rc;
}

// A time-out in tenths of a second from a command's mode: 2 none (-1), 3
// the line's default wait time, else the element's.
int32_t timeout_of(const NifData* d, int16_t mode, int32_t time) {
  if (mode == 2) return -1;
  if (mode == 3) return static_cast<int32_t>(d->sDefWait) * 10;
  return time;
}

// Every routine serves only an open line.
bool open_line(PIB* pib, const NifData* d, int16_t* rc) {
  if (d->bNifState.load() == kNifOpen) return true;
  tr(pib, "Channel not Open");
  *rc = kNotOpen;
  return false;
}
void stopped_line(PIB* pib, const NifData* d, int16_t* rc) {
  if (d->bNifState.load() != kNifStopped) return;
  tr(pib, "NIF in stopped state");
  *rc = kNotOpen;
}

void append_failed(PIB* pib, int16_t rc) {
  const int32_t code = rc;
  opmsg(pib, kMsgLoop, "rep appd", &code);
  tr(pib, "rep append");
}

// ---- waiting for a call -------------------------------------------------------

// Whether a call rings, waiting up to `timeout` tenths (-1 without limit):
// 0 a call is ringing, 7 none (the line back on hook when the far end went),
// 5 an unknown state, or a mapped error.
int WaitForRing(PIB* pib, int32_t timeout) {
  int32_t to = 0;
  uint32_t state = 0;
  int rc = GetAculCS(pib, &to, &state);
  if (rc != 0) return rc;
  if (state == ACUL_CS_WAIT_FOR_INCOMING && timeout != 0) {
    to = timeout < 0 ? -1 : timeout > INT32_MAX / 100 ? INT32_MAX : timeout * 100;
    rc = GetAculCS(pib, &to, &state);
    if (rc != 0) return rc;
  }
  switch (state) {
    case ACUL_CS_INCOMING_CALL_DET:
      tr(pib, "Incoming call found");
      return 0;
    case ACUL_CS_IDLE:
      tr(pib, "ACUL_CS_IDLE put on hook");
      SetHookState(pib, 0, 1);
      return kRingNone;
    case ACUL_CS_WAIT_FOR_INCOMING:
      tr(pib, "NO Incoming call");
      return kRingNone;
    case ACUL_CS_REMOTE_DISCONNECT:
      tr(pib, "Far end disconnect found");
      SetHookState(pib, 0, 1);
      return kRingNone;
    default:
      ts_loginterr(pib, 1, "Unknown call state - mod %s\n", "WaitForRing");
      tr(pib, "Unknown state WaitForRing()");
      return kRingUnknown;
  }
}

// Lets rings - 1 further ring periods pass while the call still rings.
int CountRings(PIB* pib, int16_t rings) {
  if (rings <= 0) return 0;
  trv(pib, "Wait for rings", rings - 1);
  for (int i = 0; i < rings - 1; ++i) {
    int32_t to = 1500;
    uint32_t state = 0;
    const int rc = GetAculCS(pib, &to, &state);
    if (rc != 0) return rc;
    if (state != ACUL_CS_INCOMING_CALL_DET) break;
  }
  return 0;
}

// Text of a details record's address field, cut to kDigits characters.
void take(char* to, const unsigned char* rec, size_t off) {
  size_t n = 0;
  while (n < kDigits && rec[off + n] != 0) ++n;
  std::memcpy(to, rec + off, n);
  to[n] = 0;
}

// Collects the caller's numbers while they come and appends them to the
// reply (161 calling, 162 called, 163 diverted-from). Always 0.
int GetANIDigits(PIB* pib, NifData* d, HTLDS rep) {
  char cli[kDigits + 1] = {}, ddi[kDigits + 1] = {};
  struct {
    int16_t type;
    char digits[kDigits + 1];
  } divert{};
  bool diverted = false, asked = false;
  int32_t wait = static_cast<int32_t>(d->sFirstDigitWait) * 10;
  for (;;) {
    trv(pib, "About to call Aculab function acul_call_details, timeout (mS)", wait);
    trv(pib, "handle", d->lCallHandle);
    unsigned char rec[ACUIFC_DET_SIZE] = {};
    acu_put32(rec, ACUIFC_DET_HANDLE, d->lCallHandle);
    acu_put32(rec, ACUIFC_DET_TIMEOUT, wait);
    int rc = acul_call_details(pib, rec);
    if (rc != 0) {
      const int mapped = AculabError(pib, rc);
      ts_loginterr(pib, 1, "Aculab error =%d, %s in %s", mapped, "acul_call_details",
                   "GetANIDigits");
      tr(pib, "acul_call_details() error");
      break;
    }
    if (acu_get32(rec, ACUIFC_DET_VALID) == 0) break;
    const int32_t left = acu_get32(rec, ACUIFC_DET_TIMEOUT);
    trv(pib, "Time waited for call detail change (mS)", wait - left);
    take(cli, rec, ACUIFC_DET_ORIG);
    take(ddi, rec, ACUIFC_DET_DEST);
    if (rec[ACUIFC_DET_DIVERTED] != 0) {
      int16_t type = 0;
      std::memcpy(&type, rec + ACUIFC_DET_DIVTYPE, 2);
      divert.type = type;
      take(divert.digits, rec, ACUIFC_DET_DIVERTED);
      diverted = true;
    }
    if (left == 0) {
      // The whole wait passed without a change: on T1 robbed bit, ask the
      // network once for the calling number.
      if (d->sSigSys != S_T1RBS || asked) break;
      asked = true;
      rc = call_get_originating_addr(d->lCallHandle);
      if (rc != 0) {
        const int mapped = AculabError(pib, rc);
        ts_loginterr(pib, 1, "Aculab error =%d, %s in %s", mapped, "call_get_originating_addr",
                     "GetANIDigits");
        tr(pib, "call_get_originating_addr() error");
        break;
      }
      continue;
    }
    if (cli[0] != 0 || ddi[0] != 0) wait = static_cast<int32_t>(d->sInterDigitWait) * 10;
  }
  trv(pib, "Number of CLI digits", static_cast<int>(std::strlen(cli)));
  trv(pib, "Number of DDI digits", static_cast<int>(std::strlen(ddi)));
  trv(pib, "Number of Diverted From digits",
      diverted ? static_cast<int>(std::strlen(divert.digits)) : 0);
  if (cli[0] != 0) {
    tr(pib, cli);
    const int16_t rc =
        TLDS_Append(pib, rep, kCallingInfo, static_cast<uint16_t>(std::strlen(cli)), cli);
    if (rc != TLDS_OK) {
      const int32_t code = rc;
      opmsg(pib, kMsgLoop, "rep appd", &code);
      ts_loginterr(pib, 1, "WaitCall TLDS_Append CLI Digits errors %d", rc);
    }
  }
  if (ddi[0] != 0) {
    tr(pib, ddi);
    const int16_t rc =
        TLDS_Append(pib, rep, kCalledInfo, static_cast<uint16_t>(std::strlen(ddi)), ddi);
    if (rc != TLDS_OK) {
      const int32_t code = rc;
      opmsg(pib, kMsgLoop, "rep appd", &code);
      ts_loginterr(pib, 1, "WaitCall TLDS_Append DDI Digits errors %d", rc);
    }
  }
  if (diverted) {
    tr(pib, divert.digits);
    const int16_t rc = TLDS_Append(pib, rep, kDivertedInfo,
                                   static_cast<uint16_t>(2 + std::strlen(divert.digits)), &divert);
    if (rc != TLDS_OK) {
      const int32_t code = rc;
      opmsg(pib, kMsgLoop, "rep appd", &code);
      ts_loginterr(pib, 1, "WaitCall TLDS_Append Diverted Digits errors %d", rc);
    }
  }
  return 0;
}

// ---- waiting for a hang-up ------------------------------------------------------

// Waits for the caller to hang up, up to `timeout` tenths (-1 none): 0
// hang-up found, 7 time-out, or an error.
int WaitForHangUntil(PIB* pib, int32_t timeout, int16_t* rc) {
  if (timeout < 0) {
    for (;;) {
      const int r = WaitForHang(pib, -1);
      if (r != 7) return r;
    }
  }
  const unsigned long deadline = now_ms() + static_cast<unsigned long>(timeout) * 100;
  for (;;) {
    const unsigned long now = now_ms();
    // The rest in tenths, rounded up, in slices the poll can take in ms.
    const unsigned long rest = now >= deadline ? 0 : (deadline - now + 99) / 100;
    const int32_t left = static_cast<int32_t>(std::min<unsigned long>(rest, INT32_MAX / 100));
    const int r = WaitForHang(pib, left);
    if (r != 7) return r;
    if (timeout == 0 || now_ms() >= deadline) {
      *rc = kTimedOut;
      return r;
    }
  }
}

// One-element message {type, 2 or 4 bytes} to the session's extension
// instance at priority 100: 0, or the message-system code.
int put_ext(PIB* pib, uint32_t to, uint16_t type, const void* data, uint16_t len) {
  unsigned char msg[8];
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &len, 2);
  std::memcpy(msg + 4, data, len);
  return TSMsgPut(to, pib, MSG_PRIORITY_HIGH, static_cast<uint16_t>(4 + len), msg);
}

// The hang-up wait of a line whose session has an agent-extension instance:
// the trunk and the agent's side are watched together until either side
// disconnects or the time (tenths, the mode not applied) runs out. The
// event found.
int16_t WaitHangWithEXT(PIB* pib, NifData* d, bool valid, int32_t time, int16_t* rc) {
  const int64_t deadline = static_cast<int64_t>(now_ms()) + static_cast<int64_t>(time) * 100;
  const uint32_t ext = MSG_ADDR(COMP_EXT, d->sExtInst);
  bool hung = false;
  if (WaitForHang(pib, 0) == 0) {
    hung = true;
    d->lFarEndDisc = 1;
  }
  bool asked = false, agent_gone = false;
  int16_t ext_id = 0;
  if (valid) {
    const uint16_t lines = static_cast<uint16_t>(ausCompInstances[COMP_NIF] + 1);
    int r = put_ext(pib, ext, EXTID_DETDISREQ, &lines, 2);
    if (r != 0) {
      ts_loginterr(pib, 1, "WaitLineState TSMsgPut failed %d", r);
    } else {
      unsigned char buf[64];
      uint16_t len = 0;
      r = ts_getresponsemsg(pib, ext, buf, sizeof buf, 0, &len, "ext transfer reply");
      uint16_t type = 0;
      if (len >= 2) std::memcpy(&type, buf, 2);
      if (r != 0) {
        ts_loginterr(pib, 1, "WaitLineState ts_getresponsemsg failed %d", r);
      } else if (type != EXTID_DETDISREP || len < 8) {
        ts_loginterr(pib, 1, "WaitLineState TLDS_Find failed %d", TLDS_RC_END);
      } else {
        int16_t state = 0;
        std::memcpy(&state, buf + 4, 2);
        std::memcpy(&ext_id, buf + 6, 2);
        trv(pib, "WaitLineState EXTID_TRANSFER rc", state);
        asked = true;
        if (state == 3) {
          trv(pib, "WaitLineState EXTID_DETDISREP, agent disconnected, result", state);
          agent_gone = true;
        }
      }
    }
  }
  if (hung && agent_gone) return 31;
  if (hung) return 1;
  if (agent_gone) return 18;
  if (!asked) return 3;
  int16_t event = 3;
  bool stopped = false;
  for (;;) {
    if (WaitForHang(pib, 0) == 0) {
      event = 1;
      d->lFarEndDisc = 1;
      tr(pib, "Disconnect found");
      stopped = true;
      break;
    }
    unsigned char buf[100];
    uint16_t len = 0;
    const int r = TSMsgGetFrom(pib, ext, buf, sizeof buf, real_wait(1000), &len);
    if (r == MSG_OK) {
      uint16_t type = 0;
      if (len >= 2) std::memcpy(&type, buf, 2);
      if (type == EXTID_DISCONNECT) {
        tr(pib, "Disconnect detected message received");
        event = 18;
        stopped = true;
        break;
      }
      uint32_t sender = ext;
      ts_handleOutOfPlaceMsg(pib, buf, len, &sender);
    } else if (r != MSG_NO_MSG_FOUND) {
      ts_loginterr(pib, 1, "NIF error %d getting disconnect message from EXT\n", r);
      break;
    }
    if (now_ms() >= deadline) {
      *rc = kTimedOut;
      stopped = true;
      break;
    }
  }
  if (stopped) {
    const int r = put_ext(pib, ext, EXTID_STOPDETDIS, &ext_id, 2);
    if (r != 0) ts_loginterr(pib, 1, "NIF error %d sending EXTID_STOPDETDIS message\n", r);
  }
  return event;
}

}  // namespace

// ---- the user functions ------------------------------------------------------------

void WaitForCall(PIB* pib, HTLDS req, HTLDS rep, int16_t* rc, int32_t* aux) {
  NifData* d = nd(pib);
  *rc = 0;
  *aux = 0;
  if (!open_line(pib, d, rc)) return;
  pib_set_progress(pib, 301);
  struct {
    int16_t mode;
    int32_t time;
    int16_t rings;
  } __attribute__((packed)) cmd{};
  static_assert(sizeof cmd == 8);
  int16_t found = command(pib, req, kWaitCallCmd, &cmd, sizeof cmd);
  if (found != TLDS_OK) {
    tr(pib, "Unable to find cmd TLD");
    ts_loginterr(pib, 1, "WaitCall find command error %d", found);
    *rc = kNoCommand;
    return;
  }
  do {
    if (d->bLineState.load() != kOnHook) {
      if (SetHookState(pib, 0, 1) != 0) {
        tr(pib, "Unable to establish on hook state");
        *rc = kNotOnHook;
        *aux = d->bLineState.load();
        break;
      }
    }
    pib_set_progress(pib, 302);
    const int32_t timeout = timeout_of(d, cmd.mode, cmd.time);
    int r = WaitForRing(pib, timeout);
    if (r == kRingNone) {
      *rc = kNoCall;
      break;
    }
    if (r != 0) {
      tr(pib, "Get Ring Event error");
      *rc = static_cast<int16_t>(r);
      break;
    }
    pib_set_progress(pib, 303);
    if (timeout != 0) {
      r = CountRings(pib, cmd.rings);
      if (r != 0) {
        tr(pib, "Count Ring Events error");
        *rc = static_cast<int16_t>(r);
        break;
      }
    }
    GetANIDigits(pib, d, rep);
    pib_set_progress(pib, 304);
    // Mended: what the channel holds from before the call is cleared
    // before the answer, so that keys the caller presses in the second
    // after it are kept for the application.
    ClearVOXEvents(pib);
    d->bCallState.store(kCallIn);
    r = SetHookState(pib, 1, 1);
    if (r != 0) {
      tr(pib, "Unable to answer incoming call");
      d->bCallState.store(kCallNone);
      *rc = static_cast<int16_t>(r);
      break;
    }
    pib_set_progress(pib, 305);
    int32_t to = 0;
    uint32_t state = 0;
    for (;;) {
      r = GetAculCS(pib, &to, &state);
      if (r != 0 || state == ACUL_CS_CALL_CONNECTED || state == ACUL_CS_REMOTE_DISCONNECT ||
          state == ACUL_CS_IDLE)
        break;
      to = 10000;
    }
    if (r != 0) {
      *rc = static_cast<int16_t>(r);
      break;
    }
    const bool gone = state != ACUL_CS_CALL_CONNECTED;
    if (gone) {
      tr(pib, "Caller went away");
      *rc = kNoCall;
      SetHookState(pib, 0, 1);
      ClearVOXEvents(pib);
    } else {
      pause_ms(1000);
      d->lFarEndDisc = 0;
      DiscardVOXEvents(pib);
    }
    ts_logss(pib, 3, 0, 0);
    // A caller who went away before the call was connected leaves no call
    // for the other components to hear of.
    if (!gone) nu_signalnewcall(pib);
  } while (false);
  stopped_line(pib, d, rc);
}

void GetLineStatus(PIB* pib, HTLDS, HTLDS rep, int16_t* rc, int32_t* aux) {
  NifData* d = nd(pib);
  *rc = 0;
  *aux = 0;
  if (!open_line(pib, d, rc)) return;
  pib_set_progress(pib, 101);
  const uint8_t line = d->bLineState.load();
  const int16_t hook = line == kOnHook ? 2 : line == kOffHook ? 8 : 1;
  int16_t a = TLDS_Append(pib, rep, kLineStatus, 2, &hook);
  pib_set_progress(pib, 102);
  if (a == TLDS_OK) {
    pib_set_progress(pib, 103);
    a = TLDS_Append(pib, rep, kLinePhone, 1, d->szLinePhone);
  }
  pib_set_progress(pib, 104);
  if (a != TLDS_OK) {
    append_failed(pib, a);
    *rc = kAppendFailed;
  }
  stopped_line(pib, d, rc);
}

void SetLineState(PIB* pib, HTLDS req, HTLDS, int16_t* rc, int32_t* aux) {
  NifData* d = nd(pib);
  *rc = 0;
  *aux = 0;
  if (!open_line(pib, d, rc)) return;
  pib_set_progress(pib, 201);
  int16_t state = 0;
  if (command(pib, req, kSetStateCmd, &state, 2) != TLDS_OK) {
    tr(pib, "Unable to find cmd TLD");
    *rc = kNoCommand;
    stopped_line(pib, d, rc);
    return;
  }
  pib_set_progress(pib, 202);
  if (d->sExtInst != -1) {
    const int r = DetachEXT(pib);
    if (r != 0) {
      tr(pib, "Unable to release EXT server");
      ts_loginterr(pib, 1, "Unable to release EXT server %d", r);
    }
  }
  pib_set_progress(pib, 203);
  if ((d->sSigSys == S_ETS300 || d->sSigSys == S_NI2) && d->lIsdnXferEnabled == 1 &&
      d->lIsdnXfer == 1) {
    if (tracing(pib)) {
      char text[100];
      std::snprintf(
          text, sizeof text, "Complete ISDN Transfer.  Party A Handle %04X Party C Handle %04X\n",
          static_cast<unsigned>(d->lOrigCallHandle), static_cast<unsigned>(d->lCallHandle));
      tr(pib, text);
    }
    unsigned char x[ACUIFC_XFER_SIZE] = {};
    acu_put32(x, ACUIFC_XFER_HANDLEA, d->lOrigCallHandle);
    acu_put32(x, ACUIFC_XFER_HANDLEC, d->lCallHandle);
    int r = acul_call_transfer(pib, x);
    if (r != 0) {
      AculabError(pib, r);
      ts_loginterr(pib, 1, "ISDN transfer error acul_call_transfer rc=%d", r);
      if (tracing(pib)) {
        char text[60];
        std::snprintf(text, sizeof text, "acul_call_transfer failed RC=%d\n", r);
        tr(pib, text);
      }
    }
    unsigned char rel[ACU_CAUSE_SIZE] = {};
    acu_put32(rel, ACU_CAUSE_HANDLE, d->lCallHandle);
    traceacucall(pib, "call_release", rel, sizeof rel);
    r = call_release(rel);
    traceacuret(pib, "call_release", rel, sizeof rel, r);
    if (r != 0) {
      AculabError(pib, r);
      tr(pib, "Release call error");
      ts_loginterr(pib, 1, "ISDN Transfer Third Party Handle error call_release rc=%d", r);
    }
    d->lCallHandle = d->lOrigCallHandle;
    d->lOrigCallHandle = 0;
    d->lIsdnXfer = 0;
  }
  pib_set_progress(pib, 204);
  switch (state) {
    case 8:
      *rc = static_cast<int16_t>(SetHookState(pib, 1, 1));
      break;
    case 2:
      *rc = static_cast<int16_t>(SetHookState(pib, 0, 1));
      break;
    case 4:
      tr(pib, "About to call Dialogic function dl_cdbuf");
      if (dx_clrdigbuf(d->hVPChannelDesc.load()) != 0) {
        DialogicError(pib);
        ts_loginterr(pib, 1, "Dialogic error ATDV_LASTERR(pNIFData->hVPChannelDesc)=%04X, %s in %s",
                     static_cast<unsigned>(ATDV_LASTERR(d->hVPChannelDesc.load())), "dl_cdbuf",
                     "SetLineState");
        tr(pib, "Unable to clear digit buffer");
      }
      *rc = static_cast<int16_t>(SetHookState(pib, 0, 1));
      ClearVOXEvents(pib);
      break;
    default:
      tr(pib, "Not a valid state to set");
      *rc = kBadState;
      *aux = 11;
      break;
  }
  pib_set_progress(pib, 205);
  stopped_line(pib, d, rc);
}

void WaitLineState(PIB* pib, HTLDS req, HTLDS rep, int16_t* rc, int32_t* aux) {
  NifData* d = nd(pib);
  *rc = 0;
  *aux = 0;
  if (!open_line(pib, d, rc)) return;
  pib_set_progress(pib, 501);
  struct {
    int16_t event;
    int16_t mode;
    int32_t time;
  } __attribute__((packed)) cmd{};
  static_assert(sizeof cmd == 8);
  if (command(pib, req, kWaitStateCmd, &cmd, sizeof cmd) != TLDS_OK) {
    tr(pib, "Unable to find cmd TLD");
    *rc = kNoCommand;
    stopped_line(pib, d, rc);
    return;
  }
  const int32_t timeout = timeout_of(d, cmd.mode, cmd.time);
  int16_t event = 3;
  pib_set_progress(pib, 502);
  switch (cmd.event) {
    case 1: {
      const bool valid = d->bLineState.load() == kOffHook;
      if (!valid) {
        tr(pib, "Line state invalid for request");
        *rc = kStateInvalid;
      }
      if (d->sExtInst == -1) {
        const int r = WaitForHangUntil(pib, timeout, rc);
        if (r == 0) {
          tr(pib, "Hangup found");
          event = 1;
          d->lFarEndDisc = 1;
        } else if (r != 7) {
          *rc = static_cast<int16_t>(r);
        }
      } else {
        event = WaitHangWithEXT(pib, d, valid, cmd.time, rc);
      }
      break;
    }
    case 2:
      if (d->bLineState.load() != kOnHook) {
        tr(pib, "Line state invalid for request");
        *rc = kStateInvalid;
        break;
      }
      switch (WaitForRing(pib, timeout)) {
        case 0:
          tr(pib, "Ringing found");
          event = 2;
          break;
        case kRingNone:
          *rc = kTimedOut;
          break;
        default:
          break;
      }
      break;
    default:
      tr(pib, "Not a valid state to wait for");
      *rc = kBadState;
      *aux = 21;
      break;
  }
  pib_set_progress(pib, 503);
  const int16_t a = TLDS_Append(pib, rep, kWaitStateRep, 2, &event);
  if (a != TLDS_OK) {
    append_failed(pib, a);
    *rc = kAppendFailed;
  }
  stopped_line(pib, d, rc);
}

}  // namespace acutrnk
