// ECHOKILL internals: the component-wide state, the echo-cancel instance
// data, the recording control entries and the routines the source files
// share.
//
// The instance thread is the only writer of its instance data, except the
// fields that the stop request (callers' threads) and the write callback
// (the voice library's threads) change or read: those go through
// subframe::ld/st.
#pragma once

#include <cstdint>
#include <cstdio>

#include "phmsgs.h"
#include "pib.h"
#include "subframe.h"
#include "sysk.h"
#include "voxlib.h"
#include "vpmsgs.h"

namespace echokill {

using subframe::add1;
using subframe::attached;
using subframe::kDone;
using subframe::kError;
using subframe::kFatal;
using subframe::ld;
using subframe::now_ms;
using subframe::pause_ms;
using subframe::send_element;
using subframe::st;
using subframe::tr;
using subframe::tr_enter;
using subframe::tr_exit;
using subframe::trf;
using subframe::wait_event;

constexpr int16_t kComp = COMP_EC;
constexpr char kTitle[] = "Dialogic Echo Cancel";
constexpr char kIdentity[] = "Echo Cancel";
constexpr uint32_t kType = 0x81000100u;

// The echo-cancel messages: the player asks for a recording, the answer
// carries 0 when it started, else the set-up's failure.
constexpr uint16_t ECID_STARTREC = 43000;
constexpr uint16_t ECID_STARTREP = 43001;

// Instance states.
constexpr uint8_t kCreated = 2;
constexpr uint8_t kOpened = 1;
constexpr uint8_t kOpenFailed = 8;

// Recording states (lActive).
constexpr int32_t kIdle = 0;
constexpr int32_t kStarting = 1;
constexpr int32_t kRecording = 2;

// Stop counters.
enum StopCount { kNotAct, kStopError, kNoStop, kRestart, kNoActFlag, kStopCounts };
// Gaps between write callbacks: to 300 ms, 400, 500, 1000, above.
constexpr int kGaps = 5;

struct EcInst {
  uint8_t bState;
  char szText[80];
  int32_t lExternal;  // 1: no echo-reference routing
  int32_t lNlpOff;
  int16_t sBoardNum;
  char szBoard[20];
  int32_t lBoard;
  int16_t sChanNum;
  char szChan[20];
  int32_t lChan;
  CS_HANDLE* phUioMutex;
  uint16_t usRecMode;
  uint16_t usBusLaw;    // 0 A-law, else mu-law
  int32_t lPlayerTx;    // echo reference
  int32_t lLineTx;      // the caller's speech
  int32_t lOwnTx;       // the channel's own transmit timeslot
  uint32_t ulRecStart;  // media ms
  uint32_t ulRecStop;
  int16_t sStopComp;  // -1 while none
  DX_IOTT aIott[2];
  int32_t lActive;
  int32_t lStopped;
  CS_HANDLE hUioEvent;  // "echadUIO": first buffer, and the end of a recording
  uint32_t ulMax1stUio;
  uint32_t ulRecId;
  uint32_t aulStop[kStopCounts];
  uint32_t ulStopCall;
  uint32_t ulLastUio;
  uint32_t aulGap[kGaps];
  CS_HANDLE hStopEvent;  // "ecstop": the end of a recording
  uint32_t ulStopEntry;
  uint32_t ulFirstStop;
};

// Recording control entry, one per stream-out instance.
struct RecCtl {
  int32_t lError;
  uint16_t usPlayerComp;
  uint16_t usPlayerInst;
  PIB* pib;
  uint32_t ulBufLen;
  uint8_t* pData;
  int32_t lLeft;
  int32_t lPos;
  uint32_t ulSent;
  VP_STREAMIO_FN pfnWrite;
};

struct Component {
  uint16_t usDefined;     // echo-cancel instances defined
  uint16_t usRecEntries;  // stream-out instances defined
  PIB** apPib;
  uint32_t* aulThread;
  RecCtl* aRec;
  CS_HANDLE hStart;
  CS_HANDLE hInit;
  CS_HANDLE hUioMutex;
  int32_t lNlpOff;
  uint32_t ulStopDelay;  // ms
  int32_t lLastBoard;
  char szDll[16];
  char szLinkTime[32];
  uint16_t usTraceChanges;
};

Component& comp();
inline EcInst* ei(PIB* pib) { return static_cast<EcInst*>(pib->pvInstData); }
PIB* instance_pib(int instance);

// The error class of the channel's last error (traced).
int dialogic_error(PIB* pib, int device);

// ---- recording (record.cpp) ----------------------------------------------------------

int attachsig(PIB* pib);
int detachsig(PIB* pib);
// The player's 43000: 0 recorded and stopped, 1 or -3 failed, 2 fatal.
int ec_startrecord(PIB* pib, const uint8_t* data, uint16_t len, uint32_t sender);
uint16_t ecStopInstReq(PIB* caller, int16_t instance);

int playuio(int handle, char* buffer, unsigned count);
int recorduio(int handle, char* buffer, unsigned count);
long seekuio(int handle, long offset, int origin);

}  // namespace echokill
