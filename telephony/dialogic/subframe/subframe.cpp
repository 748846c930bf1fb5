// What the voice board's sub-server plug-ins share (subframe.h).
#include "subframe.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "tsdefs.h"
#include "voxsim.h"
#include "vsbase/forever.h"

namespace subframe {

void trv(PIB* pib, const char* text, int value) {
  if (tracing(pib)) ts_comp_tr(pib, 70, 0, text, value);
}

int16_t attached(const PIB* pib, int component) {
  const int16_t s = pib->sSession;
  if (SesSrvTbl == nullptr || s < 0 || s >= static_cast<int16_t>(usNumSessions)) return -1;
  return ts_get16(&SesSrvTbl[s][component]);
}

uint32_t now_ms() { return static_cast<uint32_t>(vsim_now_ms()); }

void pause_ms(uint32_t ms) { vsim_sleep_ms(ms); }

CS_RC wait_event(CS_HANDLE h, uint32_t ms) {
  const auto real = [](uint32_t media) {
    return static_cast<int32_t>(std::min(vsim_real_ms(media), 0x7FFFFFFFul));
  };
  const uint32_t start = now_ms();
  CS_RC rc = cs_eventsem_wait(h, real(ms));
  // A paced clock that the board's work not yet done holds back holds the
  // wait until the media time has come too.
  for (uint32_t passed = now_ms() - start; rc == CS_RC_TIMEOUT && passed < ms;
       passed = now_ms() - start) {
    if (vsim_clock_held() == 1) break;
    rc = cs_eventsem_wait(h, real(ms - passed));
  }
  return rc;
}

MediaWait::MediaWait(uint32_t ms)
    : real_(vsbase::Deadline::after_ms(static_cast<int64_t>(ms))), start_(now_ms()), ms_(ms) {}

int32_t MediaWait::left() const {
  const uint32_t passed = now_ms() - start_;
  const unsigned long media = passed >= ms_ ? 0 : vsim_real_ms(ms_ - passed);
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(real_.ms_left(), static_cast<int64_t>(media)), INT32_MAX));
}

int MediaWait::get(const std::function<int(int32_t)>& get) const {
  for (;;) {
    const int32_t wait = left();
    const int rc = get(wait);
    if (rc != MSG_NO_MSG_FOUND || wait == 0) return rc;
  }
}

int xfer_code(uint32_t block) {
  switch (block) {
    case 1024:
      return 5;
    case 1536:
      return 6;
    case 2048:
      return 4;
    case 4096:
      return 0;
    case 8192:
      return 1;
    case 16384:
      return 2;
    default:
      return -1;
  }
}

std::mutex& init_lock() {
  static vsbase::Forever<std::mutex> m;
  return *m;
}

void trace_init(PIB* pib, const char* trace_name, uint16_t first, uint16_t count) {
  tr_enter(pib, trace_name);
  tr(pib, "first instance ", first);
  tr(pib, "number instances ", count);
}

void trace_statement(PIB* pib, const char* statement) {
  tr(pib, "Config statement =");
  std::string text = statement != nullptr ? statement : "";
  for (char& ch : text)
    if (ch == '\r' || ch == '\n' || ch == '\t') ch = ' ';
  tr(pib, text.c_str());
}

std::unique_lock<std::mutex> enter_init(PIB* pib, const char* trace_name, uint16_t first,
                                        uint16_t count) {
  std::unique_lock<std::mutex> lock(init_lock());
  trace_init(pib, trace_name, first, count);
  return lock;
}

PIB* table_pib(PIB** const& table, int defined, int i) {
  PIB** t = ld(table);
  if (t == nullptr || i < 0 || i >= defined) return nullptr;
  return ld(t[i]);
}

bool within_defined(PIB* pib, const char* format, const char* title, uint16_t first, uint32_t end,
                    uint16_t defined) {
  if (end <= defined) return true;
  ts_loginterr(pib, 1, format, title, first, end, defined);
  tr(pib, "inst max");
  return false;
}

PIB* alloc_instance(PIB* pib, int16_t component, uint16_t i, size_t size, const char* title) {
  void* data = ts_calloc(pib, size);
  PIB* p = data != nullptr ? new_pib(pib, component, static_cast<int16_t>(i), data) : nullptr;
  if (p == nullptr) {
    ts_loginterr(pib, 1,
                 data == nullptr ? "%s inst block data %u alloc failed\n"
                                 : "%s inst block %u alloc failed\n",
                 title, i);
    if (data != nullptr) ts_free(pib, data);
  }
  return p;
}

bool make_event(PIB* pib, CS_HANDLE* h, const char* name, uint16_t i, const char* format,
                const char* title, const char* trace) {
  const CS_RC crc = cs_eventsem_create(h, name, i, CS_EVENT_RESET);
  if (crc == CS_RC_OK) return true;
  ts_loginterr(pib, 1, format, title, i, static_cast<int>(crc));
  tr(pib, trace, static_cast<int>(crc));
  return false;
}

bool stop_row(PIB* pib, int16_t component, uint16_t defined, const char* trace) {
  if (ld(pszFuncTable[component]) != nullptr) return true;
  auto* row = static_cast<TS_STOPREQ*>(ts_calloc(pib, sizeof(TS_STOPREQ) * (defined + 1u)));
  if (row == nullptr) return false;
  st(pszFuncTable[component], row);
  tr(pib, trace);
  return true;
}

int begin_instance(PIB* pib, CS_THREADFN fn, uint32_t stack, PIB* p, uint16_t i, uint32_t* thread,
                   const char* format, const char* title) {
  trf(pib, "Starting inst %u, inst blk %p", i, static_cast<void*>(p));
  uint32_t tid = 0;
  if (cs_thread_begin(fn, stack, p, &tid) != CS_RC_OK) {
    thread[i] = 0xFFFFFFFFu;
    ts_loginterr(pib, 1, format, title, i);
    tr(pib, "start inst, inst=", i);
    return 101;
  }
  thread[i] = tid;
  return 0;
}

void inst_inited(PIB* pib, char* text, size_t size) {
  tr_enter(pib, "serv_inst");
  std::snprintf(text, size, "serv_inst-inited, pib=%p, thread = %d", static_cast<void*>(pib),
                static_cast<int>(cs_thread_id()));
  tr(pib, text);
}

int start_entry(PIB* pib, const char* trace_name, CS_HANDLE start) {
  tr_enter(pib, trace_name);
  if (start != nullptr) cs_eventsem_post(start);
  tr_exit(pib, trace_name);
  return 0;
}

int stop_entry(PIB* pib, const char* trace_name) {
  tr_enter(pib, trace_name);
  tr_exit(pib, trace_name);
  return 0;
}

int end_trace_entry(PIB* pib, const char* trace_name, PIB* (*block)(int), int count, PIB* extra) {
  tr_enter(pib, trace_name);
  for (int i = 0; i < count; ++i)
    if (PIB* p = block(i)) tr_trace_stop(p);
  if (extra != nullptr) tr_trace_stop(extra);
  tr_exit(pib, trace_name);
  return 0;
}

namespace {

// Sends the channel data request to line instance `line`.
int send_chandata_request(PIB* pib, const char* who, int16_t line) {
  HTLDS h = nullptr;
  int16_t trc = TLDS_Open(pib, &h, 0, nullptr, TLDS_WRITE);
  const uint16_t zero = 0;
  if (trc == TLDS_OK) trc = TLDS_Append(pib, h, NIFID_PEBDATAREQ, sizeof zero, &zero);
  void* buf = nullptr;
  uint16_t len = 0;
  if (h != nullptr) TLDS_Close(pib, h, &len, &buf);
  if (trc != TLDS_OK || buf == nullptr) {
    ts_loginterr(pib, 1, "%s attach chandata TLD open %d", who, trc);
    TLDS_Free(pib, buf);
    return kFatal;
  }
  tr(pib, "chan data req to NIF inst", line);
  const int rc = TSMsgPut(MSG_ADDR(COMP_NIF, line), pib, MSG_PRIORITY_HIGH, len, buf);
  TLDS_Free(pib, buf);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s attach chandata TSMsgPut %d", who, rc);
    return kFatal;
  }
  return kDone;
}

}  // namespace

int request_chandata(PIB* pib, const char* who, uint16_t answer_size, NIF_CHANDATA* out,
                     const LineMessage& other) {
  const int16_t line = attached(pib, COMP_NIF);
  if (line < 0) {
    ts_loginterr(pib, 1, "%s attachment to session %d with no NIF (%d)", who, pib->sSession, line);
    tr(pib, "Session with no NIF");
    tr(pib, "NIF inst was", line);
    return kError;
  }
  const uint32_t to = MSG_ADDR(COMP_NIF, line);
  if (const int sent = send_chandata_request(pib, who, line); sent != kDone) return sent;

  std::vector<uint8_t> answer(answer_size);
  // The answer wait runs on the media clock.
  const unsigned long wait = std::clamp(vsim_real_ms(PHSUBR_RESPONSE_WAIT), 1ul, 0x7FFFFFFFul);
  uint16_t len = 0;
  for (int served = 0;; ++served) {
    const int rc = ts_getresponsemsg(pib, to, answer.data(), answer_size,
                                     static_cast<int32_t>(wait), &len, "getting channel data");
    if (rc == MSG_NO_MSG_FOUND) {
      tr(pib, "setting NIF inop");
      ts_setinop(pib, &to, "attach get from error");
      return kError;
    }
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s attach get chandata error %d", who, rc);
      return kFatal;
    }
    // Another message of the line (a call signal) is served, and the
    // request, which the line has dropped meanwhile, sent again.
    uint16_t first = 0, flen = 0;
    if (other && served < kMaxServedWhileAttaching && len >= 4) {
      std::memcpy(&first, answer.data(), 2);
      std::memcpy(&flen, answer.data() + 2, 2);
    }
    if (first == 0 || first == NIFID_PEBDATAREP ||
        !other(first, answer.data() + 4, std::min<uint16_t>(flen, len - 4), to))
      break;
    tr(pib, "line message while attaching", first);
    if (const int sent = send_chandata_request(pib, who, line); sent != kDone) return sent;
  }
  HTLDS h = nullptr;
  int16_t trc = TLDS_Open(pib, &h, len, answer.data(), TLDS_READ);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s attach chandata resp TLD open %d", who, trc);
    return kFatal;
  }
  uint16_t type = 0, elen = 0;
  void* el = nullptr;
  trc = TLDS_Find(pib, h, NIFID_PEBDATAREP, TLDS_FIRST, &type, &elen, &el);
  if (trc == TLDS_OK && elen < sizeof(NIF_CHANDATA)) trc = TLDS_RC_MALFORMED;
  if (trc == TLDS_OK) std::memcpy(out, el, sizeof *out);
  TLDS_Close(pib, h, nullptr, nullptr);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s attach chandata resp TLD find %d", who, trc);
    return kFatal;
  }
  return kDone;
}

}  // namespace subframe
