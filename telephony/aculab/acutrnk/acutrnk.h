// ACUTRNK internals: the line instance data, the component-wide state and
// the routines that the line's source files share.
//
// A line's thread is the only writer of its instance data, except Line
// state, Call state and NIF state, which the line manager writes from its
// own thread: those are atomics. The line's psHook_state_table and
// ts_listen_table cells are written whole (ts_put16, ts_put32).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "linemsg.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "pib.h"
#include "subframe.h"
#include "sysk.h"
#include "tagsrv.h"
#include "tsdefs.h"
#include "voxlib.h"

namespace acutrnk {

constexpr int16_t kComp = 5;
constexpr char kIdentity[] = "Aculab NIF";
constexpr char kTitle[] = "Aculab E1/T1 NIF";

// NIF states.
constexpr uint8_t kNifInit = 2;
constexpr uint8_t kNifOpen = 1;
constexpr uint8_t kNifStopped = 4;
constexpr uint8_t kNifFailed = 8;

// Line states and call states.
constexpr uint8_t kOnHook = 0;
constexpr uint8_t kOffHook = 1;
constexpr uint8_t kCallNone = 0;
constexpr uint8_t kCallOut = 1;
constexpr uint8_t kCallIn = 2;

// Results that several requests share.
constexpr int16_t kNotOpen = 1;
constexpr int16_t kNoCommand = 2;
constexpr int16_t kAppendFailed = 3;
constexpr int16_t kNotAllowed = 40;
constexpr int16_t kCallerGone = 47;

// Operator messages.
constexpr int16_t kMsgLoop = 3770;
constexpr int16_t kMsgOpen = 3771;
constexpr int16_t kMsgBadFunc = 3772;
constexpr int16_t kMsgDevOpen = 3773;
constexpr int16_t kMsgSetParm = 3774;
constexpr int16_t kMsgNoFlash = 3775;
constexpr int16_t kMsgPlaceLog = 3781;
constexpr int16_t kMsgNoFirmware = 3821;
constexpr int16_t kMsgIntFlg = 3825;
constexpr int16_t kMsgIntFlg1 = 3826;
constexpr int16_t kMsgIntFlg5 = 3827;

// The line instance data, one per line; fields in the order and with the
// names of the dump.
struct NifData {
  int32_t lVPLibVersion = 0;                // Dialogic VP library version
  int32_t lVPDrvVersion = 0;                // Dialogic VP device driver version
  std::atomic<uint8_t> bNifState{0};        // NIF state
  char szVPBoardName[20] = {};              // VP board name
  char szVPChanName[20] = {};               // VP channel name
  int16_t hVPBoardDesc = 0;                 // VP board descriptor
  std::atomic<int16_t> hVPChannelDesc{-1};  // VP channel descriptor
  int16_t sBoardNum = 0;                    // Board num
  int16_t sNetPort = 0;                     // Network port
  int16_t sNetStream = 0;                   // Network Stream
  int16_t sTimeslot = 0;                    // Timeslot
  int16_t sSlotsPerPort = 0;                // Timeslots per network port
  int32_t lCallHandle = 0;                  // Call handle
  int32_t lOrigCallHandle = 0;              // Original Call handle
  int32_t lIsdnXfer = 0;                    // ISDN call transfer flag
  int32_t lIsdnXferEnabled = 0;             // ISDN call transfer enabled flag
  int16_t sVPBoardNum = 0;                  // VP board num
  int16_t sVPChanNum = 0;                   // VP channel num
  int16_t sBusType = NIF_BUS_NONE;          // Bus type
  int16_t sBusSample = 0;                   // bus sample: 1 mu-law, 0 A-law
  int16_t sBusStream = 0;                   // bus stream
  int16_t sPEBSlot = -1;                    // PEB timeslot
  int32_t lNifScTx = -1;                    // NIF SC tx ts
  int32_t lVceScTx = -1;                    // Vce SC tx ts
  int32_t lActiveListen = -1;               // Active NIF listen ts
  char szLinePhone[32] = {};                // Line phone number
  char szDefExt[32] = {};                   // default ext number
  char szUpdExt[32] = {};                   // updated ext number
  std::atomic<uint8_t> bLineState{2};       // Line state
  std::atomic<uint8_t> bCallState{0};       // Call state
  int32_t lAculState = 0;                   // Aculab driver state
  int32_t lFarEndDisc = 1;                  // Far end disconnected flag
  unsigned char* pToneIDs = nullptr;        // NIF ToneIDs
  DX_CAP Cap = {};                          // call-progress block
  DX_CAP* pCap = nullptr;                   // call-progress block pointer
  int16_t sDefNoAnswer = 0;                 // Default CAP noanswer time
  FILE* pPlaceLog = nullptr;                // Place Call Log File Handle
  int32_t lOutbound = 0;                    // Enable for outbound calls
  int16_t sFirstDigitWait = 0;              // Time to wait for first CLI/DDI digit
  int16_t sInterDigitWait = 0;              // CLI/DDI inter digit wait time
  int16_t sInitHook = 0;                    // Initial hook state
  int16_t sSigSys = 0;                      // Signalling system number
  int16_t sPatMaxNonSil = 0;                // Hangup pattern maximum non-silence
  int16_t sPatMinNonSil = 0;                // Hangup pattern minimum non-silence
  int16_t sPatMaxSil = 0;                   // Hangup pattern maximum silence
  int16_t sPatMinSil = 0;                   // Hangup pattern minimum silence
  int16_t sPatCount = 0;                    // Hangup pattern iteration count
  int16_t sNonSilHup = 3;                   // Amount of non-silence for hangup
  int16_t sSilHup = 0;                      // Amount of silence for hangup
  int16_t sDefWait = 0;                     // Dialogic function default wait time
  uint16_t usAnsMachine = 0;                // Answer machine time
  int16_t sDialToneWait = 0;                // Maximum time to wait for a dial tone
  int16_t sDialToneDur = 0;                 // Minimum continuous time for valid dial tone
  int16_t sDtmfDebounce = 0;                // DTMF debounce time
  int16_t sDtmfGain = 0;                    // DTMF gain boost
  int16_t sDtmfTalkoff = 0;                 // DTMF anti-talkoff delay
  int16_t sDtmfEdge = 0;                    // DTMF trailing edge detection
  uint16_t usToneType = 0;                  // Default tone type: a character and a 0 byte
  uint16_t usCpaType = 0;                   // Call Progress Analysis Type
  int16_t sHangAck = 0;                     // Hang up ack time
  int16_t sExtInst = -1;                    // EXT instance
  int32_t ulEXTId = 1;                      // ulEXTId
  int16_t sAgentNet = -1;                   // agent net
  int16_t sAgentTs = -1;                    // agent ts
  int16_t sAgentStream = 0;                 // agent stream
  int16_t sAgentSigsys = -1;                // agent sigsys
  CT_DEVINFO DevInfo = {};                  // device-information record
  int16_t sAcuPEBSlot = -1;                 // Aculab PEB Timeslot
  int32_t lGetTransitMsgTimeout = 0;        // ms
  int32_t lGetEXTMsgTimeout = 0;            // ms
  int32_t lEXTGetTransitMsgTimeout = 0;     // ms
  int32_t lEXTGetNIFMsgTimeout = 0;         // ms
  DV_TPT* pHupTpt = nullptr;                // hang-up TPT
  DV_TPT* pHupNoSilTpt = nullptr;           // no-silence hang-up TPT
  DV_TPT LineTpt = {};                      // line termination table
  uint8_t bSeparator = '&';                 // dial-string separator
};

// Board parameter table entry.
struct BoardParm {
  int32_t lParm;
  char szKey[5];
  int16_t sValue;
};

// The component-wide state.
struct Comp {
  std::mutex init_lock;                        // TS_Init, TS_Dump, TS_Stop, TS_EndTrace
  std::atomic<uint16_t> usLines{0};            // entries of the tables below (usNumSessions)
  std::unique_ptr<std::atomic<PIB*>[]> apPib;  // line blocks, one per session
  std::unique_ptr<std::atomic<uint32_t>[]> aulThread;  // line thread ids
  std::vector<std::unique_ptr<NifData>> data;          // owns the instance data
  std::atomic<PIB*> pManager{nullptr};
  CS_HANDLE hInstStart = nullptr;  // "inst start"
  CS_HANDLE hInstInit = nullptr;   // "inst init"
  std::mutex log_lock;             // the place-call log: one line, one write
  FILE* pPlaceLog = nullptr;
  std::atomic<int16_t> sBaseScTx{256};  // base SC-bus transmit timeslot
  int32_t lIsdnXferSwitch = -1;         // VS_DOISDNXFER, read once (-1 not yet)
  BoardParm aBoardParms[4] = {
      {0x20800402, "PSTM", 0}, {0x20800407, "TIDD", 0}, {0x2080040C, "SBNC", 0}, {0, "", 0}};
  std::atomic<int16_t> hLastBoard{-1};  // device handle of the last voice board opened
  char szDll[64] = {};
  char szLinkTime[32] = {};
  char szAcuifcTime[32] = {};
  char szTrnklibTime[32] = {};
  uint16_t usTraceChanges = 0;         // counted by the frame (atomic_ref)
  std::atomic<uint16_t> usHookTag{1};  // tag counter of set-hook-state requests
};

Comp& comp();

inline NifData* nd(PIB* pib) { return static_cast<NifData*>(pib->pvInstData); }

// The block of line `line`, null when there is none.
PIB* line_pib(int line);

// ---- traces (type 6 text, 70 text and value, 1 entry and exit) and small
// helpers, shared with the voice board's sub-servers ---------------------------

using subframe::attached;      // the session's attached instance of a component, -1 none
using subframe::now_ms;        // the boards' media clock in ms
using subframe::pause_ms;      // a sleep on the media clock
using subframe::send_element;  // one element {type, data} to an address
using subframe::tr;
using subframe::tr_enter;
using subframe::tr_exit;
using subframe::tracing;
using subframe::trf;
using subframe::trv;

// Operator message `msgno` of kind 16 (kind 2 where given) with a text
// insert and a value.
void opmsg(PIB* pib, int16_t msgno, const char* text, const void* value = nullptr,
           int16_t kind = TSMSG_KIND_16);

// Real milliseconds of a media wait (-1 stays -1), for the message system.
int32_t real_wait(int32_t media_ms);
// Writes one line to the place-call log under the process lock and flushes.
void place_call_log(FILE* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A field of a message's data, 0 when the data is too short for it.
template <typename T>
T field(const uint8_t* data, uint16_t len, size_t off) {
  T v{};
  if (off + sizeof v <= len) std::memcpy(&v, data + off, sizeof v);
  return v;
}

// ---- the line (loop.cpp) ----------------------------------------------------------

// The line instance loop; returns when it ends.
void nif_instance(PIB* pib);
// The Aculab call state: 0 or a mapped error; the time-out (ms, -1 none)
// comes back 0 when the whole wait passed.
int16_t GetAculCS(PIB* pib, int32_t* timeout, uint32_t* state);
// 0 hang-up (or no call), 7 call still up, or an error.
int16_t WaitForHang(PIB* pib, int32_t tenths);
bool bCallerHungUp(PIB* pib);
// Error classes.
int16_t AculabError(PIB* pib, int32_t result);
int16_t DialogicError(PIB* pib);

// ---- hook state and the manager (manager.cpp) ----------------------------------------

int16_t SetHookState(PIB* pib, int16_t hook, int32_t stats);
void nif_manager(void* arg);
// A line statistics event written for another line (the manager's).
int logss(PIB* pib, int16_t line, int16_t cls, int16_t event, int32_t extra);
bool NIFActive(PIB* pib, int16_t line);
uint16_t nifStopInstReq(PIB* caller, int16_t line);

// ---- start-up, reset, shutdown, dump (frame.cpp) ---------------------------------------

void ResetLine(PIB* pib);

// ---- routines of the outbound, transfer and extension requests -----------------------

// Empties the voice channel's event queue: 0 or an error.
int16_t DiscardVOXEvents(PIB* pib);
// Empties the voice channel's event queue and digit buffer: 0 or an error.
int16_t ClearVOXEvents(PIB* pib);
// Call-progress analysis of the call on the line (dialling the digits
// after a leading "&"): 0 or an error, the outcome of element 141.
int16_t WhoAnswered(PIB* pib, int16_t* outcome, const char* number);
// Holds the caller and places an enquiry call to number + 1, or with "&"
// alone takes the caller back: the result word.
int16_t IsdnExtendCall(PIB* pib, int16_t mode, const char* number);
// The switch of a listen request on an SC line: its output (or the
// agent's) takes bus timeslot ts, the line's voice channel for -1.
// NIF_SCLISTEN_DONE or NIF_SCLISTEN_SWITCH; `who` names it in the logs.
int32_t listen_switch(PIB* pib, int32_t ts, const char* who);
// Releases the attached agent-extension instance and detaches it from the
// session: 0, or 1 when a step failed (the instance is dropped all the same).
int16_t DetachEXT(PIB* pib);
// Stays with a transferred call until the caller or the agent hangs up: 0,
// 80 the caller, 81 the agent, or a failure.
int16_t MonitorCall(PIB* pib);
// The agent-extension instance's disconnect watch (52011, then 52012):
// true with the answer's state and instance words; a failing step is
// logged "<who> <step> failed %d". Ended with ext_stop_watch.
bool ext_watch_request(PIB* pib, const char* who, int16_t* word1, int16_t* word2);
void ext_stop_watch(PIB* pib, const char* who, int16_t id);

// The exchange record of the line's channel and call.
inline EXT_EXGINFOREQ_DATA exchange_record(const NifData* d) {
  EXT_EXGINFOREQ_DATA x{};
  x.lOne = 1;
  x.sBusType = d->sBusType;
  x.sBusStream = d->sBusStream;
  x.sPEBSlot = d->sAcuPEBSlot;
  x.lNifTxSlot = d->lNifScTx;
  x.sBoard = d->hVPBoardDesc;
  x.sChanNum = d->sVPChanNum;
  x.sChan = d->hVPChannelDesc.load();
  // The board's call handles lie below 0x10000.
  x.sCallHandle = static_cast<int16_t>(d->lCallHandle & 0xFFFF);
  x.lVoxTxSlot = d->lVceScTx;
  x.pHupTpt = d->pHupTpt;
  x.pHupNoSilTpt = d->pHupNoSilTpt;
  x.sToneType = static_cast<int16_t>(d->usToneType);
  x.pCap = d->pCap;
  x.sCpaType = static_cast<int16_t>(d->usCpaType);
  x.sAnsMachTime = static_cast<int16_t>(d->usAnsMachine);
  std::memcpy(x.szCallerNum, d->szUpdExt, sizeof x.szCallerNum);
  x.szCallerNum[sizeof x.szCallerNum - 1] = 0;
  x.lGetTransitMsgTimeout = d->lEXTGetTransitMsgTimeout;
  x.lGetNIFMsgTimeout = d->lEXTGetNIFMsgTimeout;
  return x;
}

// A user function: the line's block, the request stream (after element 1),
// the reply stream (its TSD_RET appended), the result and auxiliary words.
using UserFn = void (*)(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);

// Answers as an unknown function does: operator message 3772, result -1.
void unknown_function(PIB* pib, uint16_t function, int16_t* result, int32_t* aux);

void MakeCall(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void ExtendConfig(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void ExtendInit(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void ExtendTran(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void ExtendRef(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void ExtendRel(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void ExtListen(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void ExtUnListen(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void GetInfo(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void SetParameter(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);

}  // namespace acutrnk

// Test entry of the plug-in: the instance data of a line, null when the
// line has none.
extern "C" {
typedef const acutrnk::NifData* (*ACUTRNK_TEST_LINE_FN)(int16_t line);
const acutrnk::NifData* ACUTRNK_TestLine(int16_t line);
}
