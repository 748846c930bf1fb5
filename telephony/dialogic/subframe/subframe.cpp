// The frame shared by the voice board's sub-server plug-ins (subframe.h).
#include "subframe.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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
namespace {

constexpr uint16_t kReplySize = 100;
constexpr int16_t kReqEnded = 99;

// One request (first element TSD_REQ): the reply stream with its TSD_RET,
// the handler, the result written into the closed reply.
int serve_request(PIB* pib, const Loop& loop, HTLDS req, const uint8_t* data, uint16_t len,
                  uint32_t sender, void** reply, uint16_t* reply_len, const char** exit_text) {
  pib_set_progress(pib, loop.mark_request);
  const uint16_t function = len >= 2 ? get<uint16_t>(data) : 0;
  tr(pib, "user fun", function);
  HTLDS rep = nullptr;
  int16_t rc = TLDS_Open(pib, &rep, kReplySize, nullptr, TLDS_WRITE);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TSD_REQ TLD Open error %d", loop.title, rc);
    tr(pib, "rep open", rc);
    *exit_text = "thread exit";
    return kFatal;
  }
  const TSD_RET_DATA ret{0, 0, function, pib->sInst, 0, loop.srv_type};
  rc = TLDS_Append(pib, rep, TSD_RET, sizeof ret, &ret);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s fun resp append %d", loop.title, rc);
    tr(pib, "fun rep appendd", rc);
    TLDS_Close(pib, rep, nullptr, reply);
    TLDS_Free(pib, *reply);
    *reply = nullptr;
    *exit_text = "thread exit";
    return kFatal;
  }

  int16_t funrc = 0;
  int32_t aux = 0;
  pib_set_req_type(pib, static_cast<int16_t>(function));
  pib_set_progress(pib, loop.mark_handler);
  const int result = loop.request(pib, function, req, sender, rep, &funrc, &aux, exit_text);
  pib_set_req_type(pib, loop.waiting);
  pib_set_progress(pib, loop.mark_after);

  rc = TLDS_Close(pib, rep, reply_len, reply);
  if (rc != TLDS_OK || *reply == nullptr) {
    ts_loginterr(pib, 1, "%s  msg close error %d", loop.title, rc);
    tr(pib, "rep msg close", rc);
    *reply = nullptr;
    *exit_text = "thread exit";
    return kFatal;
  }
  auto* out = static_cast<uint8_t*>(*reply);
  std::memcpy(out + TLDS_ELEMENT_HEAD, &funrc, sizeof funrc);
  std::memcpy(out + TLDS_ELEMENT_HEAD + sizeof funrc, &aux, sizeof aux);
  std::snprintf(loop.text, loop.text_size, "function %u - funrc=%d, auxrc=%ld", function, funrc,
                static_cast<long>(aux));
  tr(pib, loop.text);
  return result;
}

}  // namespace

bool tracing(const PIB* pib) { return pib != nullptr && pib->TraceSw.bMode != 0; }

void tr(PIB* pib, const char* text, int value) {
  if (tracing(pib)) ts_comp_tr(pib, 6, 0, text, value);
}

void trv(PIB* pib, const char* text, int value) {
  if (tracing(pib)) ts_comp_tr(pib, 70, 0, text, value);
}

void trf(PIB* pib, const char* format, ...) {
  if (!tracing(pib)) return;
  char text[160];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ts_comp_tr(pib, 6, 0, text, 0);
}

void tr_enter(PIB* pib, const char* name) {
  if (tracing(pib)) ts_comp_tr(pib, 1, 0, name, 0);
}

void tr_exit(PIB* pib, const char* name, int value) {
  if (tracing(pib)) ts_comp_tr(pib, 1, 1, name, value);
}

int16_t attached(const PIB* pib, int component) {
  const int16_t s = pib->sSession;
  if (SesSrvTbl == nullptr || s < 0 || s >= static_cast<int16_t>(usNumSessions)) return -1;
  return ts_get16(&SesSrvTbl[s][component]);
}

int send_element(PIB* pib, uint32_t to, int16_t priority, uint16_t type, const void* data,
                 uint16_t length) {
  uint8_t msg[128];  // a DPNSS transit record (78 bytes) fits
  if (length > sizeof msg - TLDS_ELEMENT_HEAD) return MSG_TOO_LONG;
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &length, 2);
  if (length != 0) std::memcpy(msg + TLDS_ELEMENT_HEAD, data, length);
  return TSMsgPut(to, pib, priority, static_cast<uint16_t>(TLDS_ELEMENT_HEAD + length), msg);
}

uint32_t now_ms() { return static_cast<uint32_t>(vsim_now_ms()); }

void pause_ms(uint32_t ms) { vsim_sleep_ms(ms); }

CS_RC wait_event(CS_HANDLE h, uint32_t ms) {
  const unsigned long real = vsim_real_ms(ms);
  return cs_eventsem_wait(h, static_cast<int32_t>(real > 0x7FFFFFFFul ? 0x7FFFFFFFul : real));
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

PIB* new_pib(PIB* init, int16_t component, int16_t instance, void* data) {
  auto* p = static_cast<PIB*>(ts_calloc(init, sizeof(PIB)));
  if (p == nullptr) return nullptr;
  p->sSession = -1;
  p->sComp = component;
  p->sInst = instance;
  p->ulMsgId = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(p) + PIB_SWITCH_FIRST,
              reinterpret_cast<const uint8_t*>(init) + PIB_SWITCH_FIRST, PIB_SWITCH_BYTES);
  p->pvInstData = data;
  // Switches given without a mode byte switch the trace on; a mode stays.
  if (p->TraceSw.bMode == TRSW_OFF) pib_derive_summary(p);
  return p;
}

void change_trace(PIB* pib, const uint8_t* data, uint16_t len, uint16_t* counter) {
  std::atomic_ref<uint16_t>(*counter).fetch_add(1, std::memory_order_relaxed);
  tr(pib, "set trace signal start");
  if (len >= 4 + sizeof(TRACESW)) {
    TRACESW sw;
    std::memcpy(&sw, data + 4, sizeof sw);
    tr_change_sw(pib, &sw, static_cast<int>(get<uint32_t>(data) & 1));
  }
  tr(pib, "set trace signal end");
}

int identify(PIB* pib, const char* trace_name, const char* identity, uint32_t type,
             int16_t component, char* name, uint16_t size, uint32_t* out_type, int16_t* out_comp) {
  tr_enter(pib, trace_name);
  if (name != nullptr && size > 0) {
    std::strncpy(name, identity, size);
    name[size - 1] = 0;
  }
  if (out_type != nullptr) *out_type = type;
  if (out_comp != nullptr) *out_comp = component;
  tr_exit(pib, trace_name);
  return 0;
}

std::mutex& init_lock() {
  static vsbase::Forever<std::mutex> m;
  return *m;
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

void other_message(PIB* pib, uint16_t type) {
  switch (type) {
    case TSID_NEWCALL:
      tr(pib, "new call signal, type", type);
      break;
    case TSID_ENDCALL:
      tr(pib, "ignored message, type", type);
      break;
    case TSID_UNBIND:
    case TSID_INOPERATIVE:
    case 40004:
    case 40005:
    case 41001:
      tr(pib, "unexpect first elem type", type);
      break;
    default:
      tr(pib, "invalid first elem type", type);
      break;
  }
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

void run_loop(PIB* pib, const Loop& loop) {
  uint16_t received = 0;
  const char* exit_text = "thread exit";
  pib_set_req_type(pib, loop.waiting);
  pib_set_progress(pib, loop.mark_start);
  for (bool running = true; running;) {
    pib_set_progress(pib, loop.mark_wait);
    void* msg = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t sender = 0;
    int rc = TSMsgGetLoc(pib, -1, &msg, &len, &sender, &handle);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s instance TSMsgGetLoc rc = %d", loop.title, rc);
      tr(pib, "main get msg", rc);
      break;
    }
    ++received;
    const auto* bytes = static_cast<const uint8_t*>(msg);
    std::snprintf(loop.text, loop.text_size,
                  "next - message id %lu num %u from  %d inst %d session %d",
                  static_cast<unsigned long>(pib->ulMsgId), received, MSG_ADDR_COMP(sender),
                  MSG_ADDR_INST(sender), pib->sSession);
    tr(pib, loop.text);
    std::snprintf(loop.text, loop.text_size, "len %u, data %04X %04Xd", len,
                  len >= 2 ? get<uint16_t>(bytes) : 0u, len >= 4 ? get<uint16_t>(bytes + 2) : 0u);
    tr(pib, loop.text);

    HTLDS req = nullptr;
    int16_t trc = TLDS_Open(pib, &req, len, msg, TLDS_READ);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s error %d on TLDS_Open", loop.title, trc);
      tr(pib, "open msg", trc);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    uint16_t type = 0, elen = 0;
    void* el = nullptr;
    trc = TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &elen, &el);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s error %d on TLDS_Find", loop.title, trc);
      tr(pib, "open msg", trc);
      TLDS_Close(pib, req, nullptr, nullptr);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    tr(pib, "1st type", type);
    const auto* data = static_cast<const uint8_t*>(el);

    void* reply = nullptr;
    uint16_t reply_len = 0;
    int result;
    if (type == TSD_REQ) {
      result = serve_request(pib, loop, req, data, elen, sender, &reply, &reply_len, &exit_text);
    } else {
      pib_set_req_type(pib, static_cast<int16_t>(type));
      pib_set_progress(pib, loop.mark_handler);
      result = loop.message(pib, type, data, elen, sender, &exit_text);
      if (loop.mark_after_message >= 0) pib_set_progress(pib, loop.mark_after_message);
    }
    pib_set_req_type(pib, loop.waiting);
    if (result == kFatal) running = false;

    trc = TLDS_Close(pib, req, nullptr, nullptr);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s TLDS_Close error %d", loop.title, trc);
      tr(pib, "close msg", trc);
      running = false;
      TLDS_Free(pib, reply);
      reply = nullptr;
    }
    rc = TSMsgGetLocDisp(pib, &handle);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s TSMSGGetLocDisp error %d", loop.title, rc);
      tr(pib, "msg disp", rc);
      running = false;
    }
    if (reply != nullptr) {
      pib_set_progress(pib, loop.mark_reply);
      tr(pib, "q reply");
      rc = TSMsgPut(sender, pib, MSG_PRIORITY_MED, reply_len, reply);
      if (rc != MSG_OK) {
        ts_loginterr(pib, 1, "%s rep send %d", loop.title, rc);
        tr(pib, "rep send", rc);
        running = false;
      }
      TLDS_Free(pib, reply);
    }
  }
  pib_set_req_type(pib, kReqEnded);
  pib_set_progress(pib, 0);
  ts_loginterr(pib, 1, "%s fatal error - exiting", loop.title);
  tr(pib, loop.exit_trace);
  ts_setinop(pib, nullptr, exit_text);
  if (loop.mark_inop >= 0) pib_set_progress(pib, loop.mark_inop);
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
