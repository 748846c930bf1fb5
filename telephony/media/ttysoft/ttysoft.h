// TTYSOFT internals: the component-wide state, the instance data and the
// two functions. Each instance thread is the only writer of its data.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pib.h"
#include "subframe.h"
#include "sysk.h"
#include "tagsrv.h"
#include "tddmsgs.h"
#include "ttycore.h"
#include "ttysofti.h"

namespace ttysoft {

using subframe::kDone;
using subframe::kError;
using subframe::kFatal;
using subframe::tr;
using subframe::tr_enter;
using subframe::tr_exit;
using subframe::trf;

constexpr int16_t kComp = 9;
constexpr char kTitle[] = "Software TDD";
constexpr char kIdentity[] = "Software Telephony Device for the Deaf";
constexpr uint32_t kType = 0x81000100u;
constexpr uint16_t kMark = 1400;
constexpr uint16_t kSpaceFreq = 1800;
constexpr size_t kTxBufSize = 30000;
constexpr int kTerms = 7;  // termination codes 62 to 68

struct TddInst {
  char szText[80];
  const CharTable* pAsc;
  const CodeTable* pFig;
  const CodeTable* pLet;
  TTY_TXVOX* pTx;
  TTY_RXVOX* pRx;
  uint8_t* apBuf[3];  // transmit buffers, from the first transmit on
  RxStats stats;
  uint16_t ausTerm[kTerms];
  Shift rxShift;  // letters or figures
};

struct Component {
  bool inited = false;
  uint16_t usDefined = 0;
  PIB** apPib = nullptr;
  uint32_t* aulThread = nullptr;
  CS_HANDLE hRun = nullptr;
  std::vector<TTY_TXVOX*> tx;
  std::vector<TTY_RXVOX*> rx;
  char szDll[16] = {};
  char szLinkTime[32] = {};
  uint16_t usTraceChanges = 0;
};

Component& comp();
inline TddInst* ti(PIB* pib) { return static_cast<TddInst*>(pib->pvInstData); }

// Functions 1 and 2: kDone, kError (funrc and aux set) or kFatal.
int transmit(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);
int receive(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux);

}  // namespace ttysoft
