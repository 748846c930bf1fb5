// DLGVOICE internals: the component-wide state, the voice instance data, the
// play and record control blocks, and the routines the source files share.
//
// Each instance thread is the only writer of its instance data, except the
// fields that the stop requests (callers' threads), the nifstop thread and
// the user-I/O callbacks (library threads) change or read: those are read
// and written whole through ld/st (std::atomic_ref).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "linemsg.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "pib.h"
#include "subframe.h"
#include "sysk.h"
#include "tagsrv.h"
#include "voxlib.h"
#include "vpmsgs.h"

struct PRM_CFG;

namespace dlgvoice {

constexpr int16_t kComp = COMP_VP;
constexpr char kTitle[] = "Dialogic VP";
constexpr char kIdentity[] = "Dialogic Voice Processing Server";
constexpr uint32_t kType = 0x81000100u;

// User-I/O handles: instance + 1 records into buffers (and plays), + 501
// discards, + 1001 streams. They tell at most this many instances apart.
constexpr int kMaxInstances = 500;
constexpr int kHandleRecord = 1;
constexpr int kHandleDiscard = 501;
constexpr int kHandleStream = 1001;

// Handler results.
using subframe::kDone;
using subframe::kError;
using subframe::kFatal;

// Record buffer length of detection and status records.
constexpr uint32_t kRecBuffer = 61440;

// Termination kinds and masks that the channel functions read.
constexpr long kHangupMask =
    TM_USRSTOP | TM_MAXSIL | TM_MAXNOSIL | TM_LCOFF | TM_IDDTIME | TM_PATTERN | TM_TONE;

// ---- cross-thread fields and the shared frame ----------------------------------

using subframe::add1;
using subframe::attached;
using subframe::ld;
using subframe::now_ms;
using subframe::pause_ms;
using subframe::send_element;
using subframe::st;
using subframe::tr;
using subframe::tr_enter;
using subframe::tr_exit;
using subframe::tracing;
using subframe::trf;
using subframe::trv;
using subframe::wait_event;

// ---- control blocks -------------------------------------------------------------

// Play control block, one per instance.
struct PlayCtl {
  int32_t lActive;
  int32_t lError;
  uint32_t ulRequester;
  PIB* pib;
  const uint8_t* pData;
  int32_t lLeft;
  int32_t lPos;
  int32_t lLast;
  int32_t lLen;
  const uint8_t* pPrev;
  int32_t lPrevLen;
  const uint8_t* pPrev1;
  int32_t lPrev1Len;
  uint16_t usChunks;
  uint16_t usRepeats;
  int32_t lReceived;
  int32_t lStartTime;  // seconds since 1970
  int32_t lLastCall;
  int32_t lLastCall1;
  int16_t sLastRet;
  uint16_t usCalls;
  uint16_t usProgress;
  VP_STREAMIO_FN pfnRead;
  int32_t lStiInst;
};

// Record control block, one per instance.
struct RecCtl {
  int32_t lActive;
  int32_t lError;
  uint32_t ulRequester;
  PIB* pib;
  uint32_t ulBufLen;
  uint8_t* pBuf;
  int32_t lLeft;
  int32_t lPos;
  uint32_t ulSent;
  VP_STREAMIO_FN pfnWrite;
  int32_t lStoInst;
};

// Stop statistics: per request kind not active, error, no stop; then the
// time of the last stop of each kind.
enum Stat {
  kInstNotAct,
  kInstError,
  kInstNoStop,
  kPlayNotAct,
  kPlayError,
  kPlayNoStop,
  kDisNotAct,
  kDisError,
  kDisNoStop,
  kInstTime,
  kPlayTime,
  kDisTime,
  kStats
};

// ---- voice instance data -----------------------------------------------------------

struct VoiceInst {
  uint16_t usBusType;  // NIF_BUS_*
  int32_t lOwnTx;      // the voice channel's transmit timeslot
  int16_t sPEBSlot;
  int32_t lNifTx;  // the line's transmit timeslot
  int32_t lShare;
  int16_t sChan;  // channel descriptor (read by stop requests and nifstop)
  int16_t sBoard;
  int16_t sChanNum;
  DV_TPT* pHup;
  DV_TPT* pHupNoSil;
  DV_TPT aPlayTpt[2];
  DV_TPT* pPlayTpt;      // the play list
  DV_TPT* pPlayNoDigit;  // the same after its digit entry
  DV_TPT aDetTpt[5];     // detection (entries 3, 4), status (5), wait (6, 7)
  DV_TPT* pWaitDigit;
  DV_TPT* pWaitNoDigit[2];
  int32_t lDetActive;    // read by vpStopDetDis
  int32_t lDetStop;      // written by vpStopDetDis
  int16_t sNifWatch;     // the line instance that watches
  uint32_t ulStartTime;  // media ms when the last channel function started
  char szText[80];
  uint16_t usLastPlayRate, usLastPlayMode, usLastRecRate, usLastRecMode;
  CS_HANDLE* phUioMutex;
  uint16_t usCfgPlayRate, usCfgPlayMode, usCfgRecRate, usCfgRecMode;
  uint16_t usItt;   // TITM, tenths of a second
  uint16_t usTtmo;  // TTMO, tenths of a second
  uint16_t usGain;  // 0 or MD_NOGAIN
  uint16_t usToneType;
  uint16_t usRecEndSil;  // RSIL x 10
  void* pLastPlayBuf;
  DX_IOTT aIott[2];
  int32_t lUseNifDiscon;
  int32_t lVpActive;   // read by nifstop
  int32_t lVpStopped;  // written by nifstop
  int32_t alAdsi[5];
  uint16_t usDtInit;
  int32_t lFirstGetTones;
  int32_t lDpAllowed;
  int32_t lDpdCfg;
  uint16_t usDigType;
  int16_t sStopComp;  // written by the stop requests
  uint16_t usBusLaw;
  uint16_t usLastRecLaw;
  uint16_t usLastPlayLaw;
  uint32_t ulLastStop;  // media ms of the last stop
  int32_t lStreamReady;
  uint8_t bFlashChar;
  uint32_t aulStats[kStats];
  uint32_t ulLastRecUio;  // written by the record callback
  uint32_t ulRecUioBytes;
  CS_HANDLE hStopEvent;
  CS_HANDLE hUioEvent;
  uint32_t ulMax1stUio;
  int32_t lStreamRec;
};

// ---- component-wide state ---------------------------------------------------------

struct Component {
  uint16_t usDefined;  // voice instances defined (the tables' size)
  PIB** apPib;         // per defined instance; read through ld()
  uint32_t* aulThread;
  PlayCtl* aPlay;
  RecCtl* aRec;
  CS_HANDLE hStart;
  CS_HANDLE hUioMutex;
  uint16_t usPlayCap;    // tenths of a second, 0 none
  uint32_t ulStopDelay;  // ms
  PIB* pNifStop;
  char szDll[16];
  char szLinkTime[32];
  uint16_t usTraceChanges;
  uint16_t usNifStopTraceChanges;
};

Component& comp();

inline VoiceInst* vi(PIB* pib) { return static_cast<VoiceInst*>(pib->pvInstData); }

// The instance's block, null when there is none.
PIB* instance_pib(int instance);

// ---- small helpers ------------------------------------------------------------------

// A handler's request as its steps share it: the request and its reply,
// the requester and the function's result words.
struct Request {
  PIB* pib;
  HTLDS req;
  uint32_t sender;
  HTLDS rep;
  int16_t* funrc;
  int32_t* aux;

  // funrc VP_RC_INVALID with aux `which`: false.
  bool invalid(int32_t which) const {
    *funrc = VP_RC_INVALID;
    *aux = which;
    return false;
  }
  // funrc VP_RC_ERROR: false.
  bool error() const {
    *funrc = VP_RC_ERROR;
    return false;
  }
};

// The channel's transfer table set to one user I/O transfer through `handle`.
inline void set_uio(VoiceInst* v, int handle) {
  v->aIott[0] = DX_IOTT{};
  v->aIott[0].io_type = IO_UIO | IO_EOT;
  v->aIott[0].io_fhandle = handle;
  v->aIott[0].io_length = -1;
}

// The hook state of the session's line: 1 off hook, else 0.
int16_t line_hook(const PIB* pib);
// Whether the session's line is off hook; funrc VP_RC_NOTOFFHOOK when not.
bool off_hook(const PIB* pib, int16_t* funrc);
// Voice goes by address between the sub-servers of this process only: true
// (logged) for a request of a client, which the host forwards from its
// session's address.
bool by_address_refused(PIB* pib, uint32_t sender, const char* function);
// The request's first element `type` of at least `size` bytes: its data,
// its length in *len when given. Null when absent: traces `trace` and logs
// `log` (none when null), each with the find code (0 unless `with_code`),
// funrc VP_RC_MISSING, aux the type.
const void* find_cmd(PIB* pib, HTLDS req, uint16_t type, size_t size, const char* trace,
                     const char* log, bool with_code, int16_t* funrc, int32_t* aux,
                     uint16_t* len = nullptr);

// ---- instance (binding.cpp) ------------------------------------------------------

int init_instance(PIB* init, VoiceInst* v, PRM_CFG* cfg, uint16_t channel, uint16_t instance);
void build_tpts(VoiceInst* v);
int attachsig(PIB* pib);
int detachsig(PIB* pib);
int getcallstatus(PIB* pib, uint32_t sender);
void stop_delay_pause(PIB* pib);
// The session's echo-cancelled recording of the caller during a play.
void start_echo_cancel(PIB* pib);
// Whether the session's echo cancellation lets a play run (kRefused sets
// funrc; kBargeIn, traced, answers without playing).
enum class PlayCheck { kPlay, kRefused, kBargeIn };
PlayCheck check_play_type(PIB* pib, int16_t* funrc);
void nifstop(void* arg);
void dump_instance(FILE* f, PIB* pib, int instance);
// Part of the digits and tones of a call.
void newcall_tones(PIB* pib);
void endcall_tones(PIB* pib);
// The line's call signal (VPID_NEWCALL, VPID_ENDCALL) from `sender`: the
// call's tones, then VPID_CALLMSGREP {0} to the line.
void callmsg(PIB* pib, uint16_t type, uint32_t sender);
int cleartones(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);
int counttones(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);

// ---- disconnect detection and stops (discon.cpp) --------------------------------

int monitor_disconnect_init(PIB* pib);
void monitor_disconnect_stop(PIB* pib);
void handle_tpt_term(PIB* pib, long mask);
int detect_disconnect(PIB* pib, const uint8_t* data, uint16_t length, uint32_t sender);
// Arms the record control block for a discarded record of `requester`.
void arm_discard_record(PIB* pib, uint32_t requester);
void disarm_record(PIB* pib);

// The stop request entries of pszFuncTable: 0 stopped or nothing to stop,
// 1 invalid instance or no block, 5 the channel did not stop.
uint16_t vpStopInstReq(PIB* caller, int16_t instance);
uint16_t vpStopPlayReq(PIB* caller, int16_t instance);
uint16_t vpStopDetDis(PIB* caller, int16_t instance);

// ---- voice play (play.cpp) ------------------------------------------------------

int playvoice(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);
// Traces and appends the play reply of `function` ("playvce", "playfile")
// whose log name is `name`: kDone, or kFatal (funrc -3) when it cannot be
// appended.
int append_playrep(PIB* pib, HTLDS rep, const char* function, const char* name,
                   const VPD_PLAYREP_DATA& r, int16_t* funrc);
// The configured play format; the record format when none is configured.
uint16_t cfg_rate(const VoiceInst* v);
uint16_t cfg_mode(const VoiceInst* v);
// The sample rate of a play's rate code (1, 2, 98 the last, 99 the
// configured); false for another (traced and logged under `name`, funrc
// VP_RC_INVALID, aux 2).
bool play_rate(PIB* pib, const VoiceInst* v, uint16_t code, const char* name, uint16_t* rate,
               int16_t* funrc, int32_t* aux);
// A play's start: the disconnect watch could not start (funrc VP_RC_ERROR),
// the line has gone (traced; reason hang-up, tones the digits buffered), or
// the play goes on.
enum class PlayStart { kFailed, kHungUp, kGo };
PlayStart play_start(PIB* pib, int16_t* funrc, int16_t* reason, int16_t* tones);
// A play call of `name` that failed with rc: funrc `mode_rc` when the board
// refused the mode, else VP_RC_ERROR; traced and logged.
void play_failed(PIB* pib, const char* name, int rc, uint16_t mode, int16_t mode_rc,
                 int16_t* funrc);
// IVID_PLAYRESP to `to`: kDone, or kFatal when it could not be sent.
int sendpaceresp(PIB* pib, uint32_t to);
// The play's read of block b: the bytes delivered, 0 at the end of data.
int play_read(int b, char* buffer, unsigned length);

// ---- tones (tones.cpp) ------------------------------------------------------------

int gettones(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);
int puttones(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);
// The DX_DIGMASK bits of the terminating tones.
uint16_t digit_mask(const char* tones, size_t n);

// ---- file play (file.cpp) ----------------------------------------------------------

int playfile(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);

// ---- voice record (record.cpp) -----------------------------------------------------

int recordvoice(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);
// The record's write of block b: n, or -1 to end the record.
int record_write(int b, const char* data, unsigned n);

// ---- event wait and play-in (stream.cpp) --------------------------------------------

int waitevent(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);
int playin(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);

// ---- user I/O (uio.cpp) --------------------------------------------------------------

int playuio(int handle, char* buffer, unsigned length);
int recorduio(int handle, char* buffer, unsigned length);
long seekuio(int handle, long offset, int origin);

// One continuous entry of a termination table.
inline DV_TPT tpt_entry(uint16_t type, uint16_t length, uint16_t flags) {
  DV_TPT t{};
  t.tp_type = IO_CONT;
  t.tp_termno = type;
  t.tp_length = length;
  t.tp_flags = flags;
  return t;
}

// Milliseconds a stop may take before it counts as a long one.
constexpr uint32_t kLongStop = 2500;
// The transfer size code of 16 KB.
constexpr int kXfer16k = 2;

}  // namespace dlgvoice
