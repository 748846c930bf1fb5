// AUXDEVS internals: the extension instance data, the component-wide state
// and the routines that the plug-in's source files share.
//
// An instance's thread is the only writer of its instance data; TS_Stop and
// TS_Dump read it from the host's thread, so EXT state, Line state, Call
// state and Call handle are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "linemsg.h"
#include "pib.h"
#include "subframe.h"
#include "sysk.h"
#include "tagsrv.h"
#include "voxlib.h"

namespace auxdevs {

constexpr int16_t kComp = 11;
constexpr char kIdentity[] = "Aculab EXT";
constexpr char kTitle[] = "Aculab E1 EXT";

// EXT states, line states, call states.
constexpr uint8_t kExtRunning = 1;
constexpr uint8_t kExtCreated = 2;
constexpr uint8_t kOnHook = 0;
constexpr uint8_t kOffHook = 1;
constexpr uint8_t kCallNone = 0;
constexpr uint8_t kCallAgent = 1;

// Status words (850 + the board's error class for its failures).
constexpr int16_t kErrBase = 850;
constexpr int16_t kNotOpen = 851;
constexpr int16_t kNoElements = 852;
constexpr int16_t kFailed = 860;
constexpr int16_t kReadFailed = 861;
constexpr int16_t kStillThere = 862;
constexpr int16_t kNotHeld = 863;

constexpr int16_t kSigDpnss = 17;

// Operator messages.
constexpr int16_t kMsgNotHeld = 3945;
constexpr int16_t kMsgLoop = 3946;
constexpr int16_t kMsgPlaceLog = 3947;

// The extension instance data, one per instance; fields in the order and
// with the names of the dump.
struct ExtData {
  int32_t lBaseChan = 0;                        // Base E1 channel (timeslot)
  std::atomic<uint8_t> bExtState{kExtCreated};  // EXT state
  int16_t sBoardNum = -1;                       // Board num
  int16_t sNetPort = -1;                        // Network port
  int16_t sNetStream = -1;                      // network stream
  int16_t sTimeslot = -1;                       // Timeslot
  std::atomic<int32_t> lCallHandle{0};          // Call handle
  std::atomic<uint8_t> bLineState{2};           // Line state
  std::atomic<uint8_t> bCallState{kCallNone};   // Call state
  int32_t lAculState = 0;                       // Aculab driver state
  int32_t lFarEndDisc = 1;                      // Far end disconnected flag
  FILE* pPlaceLog = nullptr;                    // Place Call Log File Handle
  int16_t hVPChannelDesc = -1;                  // VP chan desc
  uint16_t usBusType = 0;                       // Bus type
  int16_t sStream = -1;                         // stream
  int16_t sTxTs = -1;                           // tx ts
  int16_t sRxTs = -1;                           // rx ts
  DX_CAP* pCap = nullptr;                       // the line's call-progress block
  int16_t sSigSys = -1;                         // Signalling system number
  uint16_t usAnsMachine = 0;                    // Answer machine time
  uint16_t usCpaType = 0;                       // Call Progress Analysis Type
  int16_t sCallerTs = -1;                       // sCallerNet ts
  int16_t sCallerNet = -1;                      // sCallerNet num
  int16_t sCallerStream = -1;                   // sCallerNet stream
  int16_t sSize = 0;                            // size
  int32_t lCallerHandle = 0;                    // the caller's call handle
  int16_t sCallerClc = 0;                       // the DPNSS caller's call-line category
  char szOrigPhone[32] = {};                    // orig phone num
  int32_t lGetTransitMsgTimeout = 0;            // ms
  int32_t lGetNIFMsgTimeout = 0;                // ms
};

// The component-wide state.
struct Comp {
  std::mutex init_lock;                        // TS_Init, TS_Stop, TS_Dump, TS_EndTrace
  std::atomic<uint16_t> usCount{0};            // entries of apPib
  std::unique_ptr<std::atomic<PIB*>[]> apPib;  // instance blocks
  std::vector<std::unique_ptr<ExtData>> data;  // owns the instance data
  CS_HANDLE hInstStart = nullptr;              // "inst start"
  CS_HANDLE hInstInit = nullptr;               // "inst init"
  std::mutex log_lock;                         // opening the place-call log
  FILE* pPlaceLog = nullptr;
  std::atomic<bool> not_held_said{false};  // message 3945 once per process
  uint16_t usTraceChanges = 0;
  char szDll[64] = {};
  char szLinkTime[32] = {};
};

Comp& comp();

inline ExtData* xd(PIB* pib) { return static_cast<ExtData*>(pib->pvInstData); }

// The block of instance i, null when there is none.
PIB* ext_pib(int i);

using subframe::attached;
using subframe::now_ms;
using subframe::pause_ms;
using subframe::send_element;
using subframe::tr;
using subframe::tr_enter;
using subframe::tr_exit;
using subframe::tracing;
using subframe::trf;
using subframe::trv;

// ---- the instance (loop.cpp) ----------------------------------------------------------

void EXTInstance(PIB* pib);
// 850 + the board's error class of a result.
int16_t AculabError(PIB* pib, int32_t result);
// The agent call's state: 0 or 861 (a failed poll is mapped and logged).
int16_t GetAculCS(PIB* pib, int32_t* timeout, uint32_t* state);
int16_t SetHookState(PIB* pib, int16_t hook, int32_t stats);
void ResetLine(PIB* pib);
// The caller back with the line's voice channel.
void reconnect_caller(PIB* pib);
bool bCallerHungUp(PIB* pib);
// 0 held (or no caller), 861 read failed, 863 not held or not DPNSS.
int16_t CheckIfCallerOnHold(PIB* pib, uint32_t* state);
// 0 the agent is gone, 862 still there, 861 or a mapped error.
int16_t WaitForHang(PIB* pib, int32_t tenths);
void ClearEventBufferHistory(PIB* pib);
// One switch output (driver 0, mode 2): out (stream, ts) takes in (stream,
// ts), traced; the board's result.
int connect(PIB* pib, int in_stream, int in_ts, int out_stream, int out_ts);

// ---- the functions and the disconnect watch (calls.cpp) --------------------------------

// A function: the request stream, the reply stream, the result and detail
// words of EXTID_FUNRESP; answers a status that is only traced.
using ExtFn = int16_t (*)(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* detail);
int16_t ExtExgInfo(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* detail);
int16_t ExtCall(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* detail);
int16_t ExtTransfer(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* detail);
int16_t ExtReferral(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* detail);
int16_t ExtRelease(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* detail);
int16_t ExtDetectDiscon(PIB* pib, uint32_t sender);

}  // namespace auxdevs
