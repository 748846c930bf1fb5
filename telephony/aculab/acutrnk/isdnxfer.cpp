// ACUTRNK: the first half of an ISDN transfer (hold and enquiry call, or
// the caller taken back), listening to a bus timeslot (15, 16), the line's
// details (17) and the line parameters changed at run time (16385).
#include <atomic>
#include <cstdio>
#include <cstring>

#include "acuapi.h"
#include "acuifc.h"
#include "acutrnk.h"
#include "phsubr.h"
#include "trckit.h"
#include "voxlib.h"

namespace acutrnk {
namespace {

constexpr uint16_t kListenCmd = 250;
constexpr uint16_t kDetailsRep = 260;  // NIFD_GETDETAILSRESP
constexpr uint16_t kParmCmd = 10;
constexpr uint16_t kParmRep = 11;
constexpr uint16_t kParmText = 12;
constexpr uint16_t kParmNumber = 13;
constexpr size_t kDetailsSize = 94;

constexpr int32_t kParmExtCli = 0x20000001;
constexpr int32_t kParmNoAnswer = 0x40000002;

constexpr int16_t kMsgNotHeld = 3829;
constexpr int16_t kMsgInProgress = 3830;
constexpr int16_t kMsgNotOnHold = 3831;

constexpr int kPolls = 5;

std::atomic<bool> g_not_held_told{false};  // message 3829, once per process

// 0 and the element's data, or the element-stream code.
int16_t find(PIB* pib, HTLDS req, uint16_t type, uint16_t* len, const uint8_t** data) {
  uint16_t t = 0;
  void* p = nullptr;
  const int16_t rc = TLDS_Find(pib, req, type, TLDS_FIRST, &t, len, &p);
  *data = static_cast<const uint8_t*>(p);
  return rc;
}

// Releases the call `handle` (28-byte block): 0 or the mapped error.
int16_t release(PIB* pib, int32_t handle) {
  uint8_t b[ACU_CAUSE_SIZE] = {};
  acu_put32(b, ACU_CAUSE_HANDLE, handle);
  traceacucall(pib, "call_release", b, sizeof b);
  const int rc = call_release(b);
  traceacuret(pib, "call_release", b, sizeof b, rc);
  if (rc == 0) return 0;
  const int16_t cls = AculabError(pib, rc);
  tr(pib, "Release call error", rc);
  ts_loginterr(pib, 1, "ISDN Transfer Third Party Handle error call_release rc=%d", rc);
  return cls;
}

// The line's switch for a listen request: 0, 1 switch failure, 2 not an
// SC line. The line's own Network Stream is switched.
int32_t dolisten(PIB* pib, int32_t ts) {
  if (nd(pib)->sBusType != NIF_BUS_SC) {
    tr(pib, "listen req to non SC NIF");
    ts_loginterr(pib, 1, "SC listen req to non SC NIF");
    return NIF_SCLISTEN_NOTSC;
  }
  return listen_switch(pib, ts, "dolisten");
}

}  // namespace

int16_t IsdnExtendCall(PIB* pib, int16_t mode, const char* number) {
  NifData* d = nd(pib);
  const uint32_t expected = mode == 1 ? ACUL_CS_OUTGOING_RINGING : ACUL_CS_CALL_CONNECTED;
  tr(pib, mode == 1 ? "ISDN transfer type=Screened" : "ISDN transfer type=Blind");
  if (std::strlen(number) == 1) {
    pib_set_progress(pib, 424);
    if (d->lIsdnXfer != 1) {
      tr(pib, "Call_reconnect ignored as call is not on hold");
      opmsg(pib, kMsgNotOnHold, nullptr, nullptr, TSMSG_KIND_2);
      pib_set_progress(pib, 425);
      return 0;
    }
    tr(pib, "Call Aculab call_reconnect to take the caller off hold");
    int16_t result = 0;
    const int rc = call_reconnect(d->lOrigCallHandle);
    if (rc != 0) {
      result = AculabError(pib, rc);
      tr(pib, "call_reconnect error ", rc);
      ts_loginterr(pib, 1, "ISDN transfer error call_reconnect rc=%d", rc);
    } else {
      result = release(pib, d->lCallHandle);
    }
    d->lCallHandle = d->lOrigCallHandle;
    d->lOrigCallHandle = 0;
    d->lIsdnXfer = 0;
    pib_set_progress(pib, 425);
    return result;
  }
  if (d->lIsdnXfer == 1) {
    tr(pib, "ISDN transfer request ignore as transfer already in progress");
    opmsg(pib, kMsgInProgress, nullptr, nullptr, TSMSG_KIND_2);
    return kNotAllowed;
  }
  pib_set_progress(pib, 420);
  tr(pib, "Call Aculab call_hold to put the caller on hold");
  int rc = call_hold(d->lCallHandle);
  if (rc != 0) {
    const int16_t cls = AculabError(pib, rc);
    tr(pib, "Call_Hold error", rc);
    ts_loginterr(pib, 1, "ISDN transfer error call_hold rc=%d", rc);
    return cls;
  }
  uint32_t state = 0;
  for (int poll = 0; poll < kPolls; ++poll) {
    int32_t to = poll == 0 ? 0 : 2000;
    const int16_t prc = GetAculCS(pib, &to, &state);
    if (prc != 0) return prc;
    if (state == ACUL_CS_IDLE || state == ACUL_CS_REMOTE_DISCONNECT ||
        state == ACUL_CS_HOLD_REJECT || state == ACUL_CS_HOLD)
      break;
  }
  if (state == ACUL_CS_IDLE || state == ACUL_CS_REMOTE_DISCONNECT) return kCallerGone;
  if (state != ACUL_CS_HOLD) {
    tr(pib, "CS_HOLD state not achieved after hold request. Current state",
       static_cast<int>(state));
    int32_t value = static_cast<int32_t>(state);
    if (!g_not_held_told.exchange(true))
      opmsg(pib, kMsgNotHeld, reinterpret_cast<const char*>(&value), nullptr, TSMSG_KIND_2);
    return 0;  // the caller is not held: no enquiry call
  }
  pib_set_progress(pib, 421);
  pib_set_progress(pib, 422);
  uint8_t out[ACUIFC_OUT_SIZE] = {};
  acu_put32(out, ACUIFC_OUT_NET, d->sNetPort);
  acu_put32(out, ACUIFC_OUT_TS, d->sTimeslot);
  acu_put32(out, ACUIFC_OUT_CNF, 0x8000);
  acu_put32(out, ACUIFC_OUT_COMP, 1);
  std::snprintf(reinterpret_cast<char*>(out + ACUIFC_OUT_DEST), ACUIFC_OUT_ADDR_LEN, "%s",
                number + 1);
  std::snprintf(reinterpret_cast<char*>(out + ACUIFC_OUT_ORIG), ACUIFC_OUT_ADDR_LEN, "%s",
                d->szLinePhone);
  trf(pib, "acul_call_enquiry() slot=%d caller='%s' called='%s'", d->sTimeslot, d->szLinePhone,
      number + 1);
  rc = acul_call_enquiry(pib, out);
  if (rc != 0) {
    const int16_t cls = AculabError(pib, rc);
    tr(pib, "Call_Enquiry error ", rc);
    ts_loginterr(pib, 1, "ISDN transfer error acul_call_enquiry rc=%d", rc);
    return cls;
  }
  d->lOrigCallHandle = d->lCallHandle;
  d->lCallHandle = acu_get32(out, ACUIFC_OUT_HANDLE);
  d->lIsdnXfer = 1;
  int16_t result = 0;
  for (int poll = 0; poll < kPolls; ++poll) {
    int32_t to = 3000;
    result = GetAculCS(pib, &to, &state);
    if (result != 0 || state == expected || state == ACUL_CS_IDLE ||
        state == ACUL_CS_REMOTE_DISCONNECT)
      break;
  }
  if (result == 0 && state != expected && state != ACUL_CS_IDLE &&
      state != ACUL_CS_REMOTE_DISCONNECT)
    trf(pib, "Expected state not achieved after enquiry request. Current state=%d Expected=%d",
        static_cast<int>(state), static_cast<int>(expected));
  trf(pib, "acul_call_enquiry() Original Call Handle %04X New Call Handle %04X",
      static_cast<unsigned>(d->lOrigCallHandle), static_cast<unsigned>(d->lCallHandle));
  pib_set_progress(pib, 423);
  return result;
}

void ExtListen(PIB* pib, HTLDS req, HTLDS, int16_t* result, int32_t* aux) {
  NifData* d = nd(pib);
  *result = 0;
  *aux = 0;
  uint16_t len = 0;
  const uint8_t* data = nullptr;
  const int16_t rc = find(pib, req, kListenCmd, &len, &data);
  if (rc != TLDS_OK || len < 4) {
    tr(pib, "listen find cmd", rc);
    ts_loginterr(pib, 1, "NIF Listen find command error %d\n", rc);
    *result = -4;
    *aux = kListenCmd;
    return;
  }
  const int32_t ts = field<int32_t>(data, len, 0);
  tr(pib, "Listen to timeslot", ts);
  if (ts == d->lActiveListen) {
    tr(pib, "no change in timeslot");
    return;
  }
  // Only timeslots of the SC bus (below its PEB range) can be heard.
  if (ts < 0 || ts >= SC_PEBBASE) {
    tr(pib, "timeslot out of range", ts);
    ts_loginterr(pib, 1, "NIF Listen timeslot %d out of range", ts);
    *result = -3;
    return;
  }
  if (dolisten(pib, ts) != 0) *result = -3;
}

void ExtUnListen(PIB* pib, HTLDS, HTLDS, int16_t* result, int32_t* aux) {
  *result = 0;
  *aux = 0;
  if (nd(pib)->lActiveListen == -1) {
    tr(pib, "not listening already");
    return;
  }
  if (dolisten(pib, -1) != 0) *result = -3;
}

void GetInfo(PIB* pib, HTLDS, HTLDS rep, int16_t* result, int32_t* aux) {
  const NifData* d = nd(pib);
  *result = 0;
  *aux = 0;
  uint8_t b[kDetailsSize] = {};
  std::memcpy(b, d->szVPChanName, sizeof d->szVPChanName);
  const int32_t sample = d->sBusSample == 1 ? 1 : 2;
  const int32_t words[6] = {
      3, d->sBusType == NIF_BUS_SC ? 2 : 1, sample, d->lNifScTx, d->lVceScTx, sample};
  std::memcpy(b + sizeof d->szVPChanName, words, sizeof words);
  const int16_t rc = TLDS_Append(pib, rep, kDetailsRep, sizeof b, b);
  if (rc != TLDS_OK) {
    tr(pib, "getdetails resp append", rc);
    ts_loginterr(pib, 1, "NIF getdetails resp append failed %d\n", rc);
    *result = -3;
  }
}

void SetParameter(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux) {
  NifData* d = nd(pib);
  *result = 0;
  *aux = 0;
  uint16_t len = 0;
  const uint8_t* data = nullptr;
  int16_t rc = find(pib, req, kParmCmd, &len, &data);
  if (rc != TLDS_OK) {
    tr(pib, "set parm find cmd", rc);
    ts_loginterr(pib, 1, "NIF set parameter find command error %d\n", rc);
    *result = -4;
    *aux = kParmCmd;
    return;
  }
  const int32_t id = field<int32_t>(data, len, 0);
  const int32_t use_default = field<int32_t>(data, len, 4);
  trf(pib, "parm id = %d (%08X)", id, static_cast<unsigned>(id));
  int32_t outcome = 0;
  if (id == kParmExtCli) {
    if (use_default != 0) {
      std::memcpy(d->szUpdExt, d->szDefExt, sizeof d->szUpdExt);
      tr(pib, "EXT CLI number reset to default");
    } else {
      rc = find(pib, req, kParmText, &len, &data);
      if (rc != TLDS_OK) {
        tr(pib, "set parm find text error", rc);
        ts_loginterr(pib, 1, "NIF set parameter find text data error %d\n", rc);
        *result = -4;
        *aux = kParmCmd;
        return;
      }
      // The text up to its first NUL, if it has one.
      const size_t n = strnlen(reinterpret_cast<const char*>(data), len);
      if (n > sizeof d->szUpdExt - 1) {
        trf(pib, "invalid EXT CLI string = %.*s", static_cast<int>(n),
            reinterpret_cast<const char*>(data));
        outcome = 2;
      } else {
        std::memset(d->szUpdExt, 0, sizeof d->szUpdExt);
        std::memcpy(d->szUpdExt, data, n);
        trf(pib, "EXT CLI number set to %s", d->szUpdExt);
      }
    }
  } else if (id == kParmNoAnswer) {
    if (use_default != 0) {
      d->Cap.ca_noanswer = static_cast<unsigned short>(d->sDefNoAnswer);
      tr(pib, "noanswer time reset to default");
    } else {
      rc = find(pib, req, kParmNumber, &len, &data);
      if (rc != TLDS_OK) {
        tr(pib, "set parm num value", rc);
        ts_loginterr(pib, 1, "NIF set parameter find numeric data error %d\n", rc);
        *result = -4;
        *aux = kParmCmd;
        return;
      }
      const int32_t v = field<int32_t>(data, len, 0);
      if (v < 1 || v > 65535) {
        tr(pib, "invalid ring no answer time", v);
        outcome = 2;
      } else {
        d->Cap.ca_noanswer = static_cast<unsigned short>(v);
        tr(pib, "ring no answer time set to", v);
      }
    }
  } else {
    tr(pib, "invalid parmid", id);
    outcome = 1;
  }
  rc = TLDS_Append(pib, rep, kParmRep, sizeof outcome, &outcome);
  if (rc != TLDS_OK) {
    tr(pib, "set parm resp append", rc);
    ts_loginterr(pib, 1, "NIF setparm resp append failed %d\n", rc);
    *result = -3;
  }
}

}  // namespace acutrnk
