// The one instance loop of the sub-servers and the common signals.
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "subsrv.h"
#include "trckit.h"
#include "tsdefs.h"

extern "C" {
void TSMsg_Test_Driver(PIB* pib, uint32_t sender, const void* command) __attribute__((weak));
int TSMsg_Test_Responder(PIB* pib, uint32_t sender, const void* start) __attribute__((weak));
}

namespace subsrv {
namespace {

constexpr uint16_t kReplySize = 100;

void mark(PIB* pib, int16_t m) {
  if (m >= 0) pib_set_progress(pib, m);
}

// The loop's own traces: none when quiet.
void ltr(const Loop& loop, PIB* pib, const char* text, int value = 0) {
  if (!loop.quiet) tr(pib, text, value);
}

// The frame's text of each failed step (the log's format and the voice
// board's trace), in the order of Step.
struct StepText {
  const char* log;
  const char* trace;
};
constexpr StepText kStepTexts[] = {
    {"%s instance TSMsgGetLoc rc = %d", "main get msg"},
    {"%s error %d on TLDS_Open", "open msg"},
    {"%s error %d on TLDS_Find", "open msg"},
    {nullptr, nullptr},
    {"%s TSD_REQ TLD Open error %d", "rep open"},
    {"%s fun resp append %d", "fun rep appendd"},
    {"%s  msg close error %d", "rep msg close"},
    {"%s TLDS_Close error %d", "close msg"},
    {"%s TSMSGGetLocDisp error %d", "msg disp"},
    {"%s rep send %d", "rep send"},
};

// A failed step, answered by the component.
int failed(const Loop& loop, Hooks& hooks, PIB* pib, Step step, int rc, const char** exit,
           uint32_t sender = 0, void** reply = nullptr, uint16_t* reply_len = nullptr) {
  return hooks.failed(loop, Failure{pib, step, rc, sender, reply, reply_len, exit});
}

// The request's answer written into the closed reply, and traced.
void answer(const Loop& loop, Hooks& hooks, PIB* pib, uint8_t* reply, uint16_t function,
            int16_t funrc, int32_t aux) {
  std::memcpy(reply + TLDS_ELEMENT_HEAD, &funrc, sizeof funrc);
  std::memcpy(reply + TLDS_ELEMENT_HEAD + sizeof funrc, &aux, sizeof aux);
  if (loop.quiet || loop.trace_reply) return;
  size_t size = 0;
  char* text = hooks.text(pib, &size);
  std::snprintf(text, size, "function %u - funrc=%d, auxrc=%ld", function, funrc,
                static_cast<long>(aux));
  tr(pib, text);
}

// A step of a request's reply failed: the request is skipped unless the
// loop ends.
int reply_failed(const Loop& loop, Hooks& hooks, const Message& m, Step step, int rc) {
  return failed(loop, hooks, m.pib, step, rc, m.exit, m.sender) == kFatal ? kFatal : kDone;
}

// One request (first element TSD_REQ): the reply stream with its TSD_RET,
// the handler, the answer written into the closed reply.
int serve_request(const Loop& loop, Hooks& hooks, const Message& m, HTLDS req, void** reply,
                  uint16_t* reply_len) {
  PIB* pib = m.pib;
  mark(pib, loop.marks.request);
  const uint16_t function = m.len >= 2 ? get<uint16_t>(m.data) : 0;
  ltr(loop, pib, "user fun", function);
  HTLDS rep = nullptr;
  int16_t rc = TLDS_Open(pib, &rep, kReplySize, nullptr, TLDS_WRITE);
  if (rc != TLDS_OK) return reply_failed(loop, hooks, m, Step::kReplyOpen, rc);
  // Any other answer than TSD_RET is its first two words alone.
  const TSD_RET_DATA ret{0, 0, function, pib->sInst, 0, loop.srv_type};
  const uint16_t size = loop.answer == TSD_RET ? sizeof ret : offsetof(TSD_RET_DATA, usFunc);
  rc = TLDS_Append(pib, rep, loop.answer, size, &ret);
  if (rc != TLDS_OK) {
    TLDS_Close(pib, rep, nullptr, reply);
    TLDS_Free(pib, *reply);
    *reply = nullptr;
    return reply_failed(loop, hooks, m, Step::kReplyAppend, rc);
  }
  int16_t funrc = 0;
  int32_t aux = 0;
  pib_set_req_type(pib, static_cast<int16_t>(function));
  mark(pib, loop.marks.handler);
  int result = hooks.request(Request{pib, function, req, m.sender, rep, &funrc, &aux, m.exit});
  pib_set_req_type(pib, loop.waiting);
  mark(pib, loop.marks.after);

  rc = TLDS_Close(pib, rep, reply_len, reply);
  if (rc != TLDS_OK || *reply == nullptr) {
    *reply = nullptr;
    return reply_failed(loop, hooks, m, Step::kReplyClose, rc) == kFatal ? kFatal : result;
  }
  answer(loop, hooks, pib, static_cast<uint8_t*>(*reply), function, funrc, aux);
  if (result == kHold) {
    hooks.hold(pib, static_cast<const uint8_t*>(*reply), *reply_len, m.sender);
    TLDS_Free(pib, *reply);
    *reply = nullptr;
    result = kDone;
  }
  return result;
}

// What came out of one wait.
enum class Got { kMessage, kAgain, kEnd };

// Waits for a message, or for one of the component's events.
Got next(const Loop& loop, Hooks& hooks, PIB* pib, void** msg, uint16_t* len, uint32_t* sender,
         void** handle, const char** exit_text) {
  CS_HANDLE handles[2] = {nullptr, nullptr};
  int32_t count = 0, timeout = -1;
  if (hooks.wait(pib, handles, &count, &timeout, exit_text) == kFatal) return Got::kEnd;
  int32_t index = -1;
  const int rc = count > 0 ? TSMsgGetLocWithSignal(pib, timeout, msg, len, sender, handle, count,
                                                   handles, &index)
                           : TSMsgGetLoc(pib, timeout, msg, len, sender, handle);
  if (rc == MSG_NO_MSG_FOUND) {
    hooks.timed_out(pib);
    return Got::kAgain;
  }
  if (rc == MSG_GET_SIGNAL) {
    mark(pib, loop.marks.signal);
    return hooks.signalled(pib, index, exit_text) == kFatal ? Got::kEnd : Got::kAgain;
  }
  if (rc == MSG_OK) return Got::kMessage;
  if (count > 0 && !loop.quiet) {
    ts_loginterr(pib, 1, "TSMsgGetLocWithSignal rc=%d [%d %p %p]", rc, count, handles[0],
                 handles[1]);
    return Got::kEnd;
  }
  return failed(loop, hooks, pib, Step::kGet, rc, exit_text) == kFatal ? Got::kEnd : Got::kAgain;
}

// The message's stream and its first element: kDone with the stream open,
// else the component's answer to the failure (the stream closed, a reply
// to send in the message's place perhaps).
int open_first(const Loop& loop, Hooks& hooks, const Message& got, void* msg, uint16_t len,
               HTLDS* req, Message* first, void** reply, uint16_t* reply_len) {
  PIB* pib = got.pib;
  auto refused = [&](Step step, int rc) {
    return failed(loop, hooks, pib, step, rc, got.exit, got.sender, reply, reply_len);
  };
  int16_t trc = TLDS_Open(pib, req, len, msg, TLDS_READ);
  if (trc != TLDS_OK) {
    *req = nullptr;
    const int result = refused(Step::kOpen, trc);
    return result == kDone ? kError : result;
  }
  void* el = nullptr;
  *first = got;
  first->stream = *req;
  trc = TLDS_Find(pib, *req, 0, TLDS_FIRST, &first->type, &first->len, &el);
  first->data = static_cast<const uint8_t*>(el);
  int result = kDone;
  if (trc != TLDS_OK)
    result = refused(Step::kFind, trc);
  else if (first->type == loop.request && first->len < 2 && !loop.own_replies)
    result = refused(Step::kFunction, TLDS_RC_MALFORMED);
  if (trc != TLDS_OK && result == kDone) result = kError;
  if (result != kDone) {
    TLDS_Close(pib, *req, nullptr, nullptr);
    *req = nullptr;
  }
  return result;
}

// Serves one opened message: a request or a message; its reply, if any.
int dispatch(const Loop& loop, Hooks& hooks, const Message& m, HTLDS req, void** reply,
             uint16_t* reply_len) {
  if (m.type == loop.request && !loop.own_replies)
    return serve_request(loop, hooks, m, req, reply, reply_len);
  pib_set_req_type(m.pib, static_cast<int16_t>(m.type));
  mark(m.pib, loop.marks.handler);
  int result = kDone;
  if (!serve_signal(loop, hooks, m, &result)) result = hooks.message(m);
  mark(m.pib, loop.marks.after_message);
  return result;
}

// After a message: the stream closed, the message let go, the reply sent.
// False when the loop ends.
bool finish(const Loop& loop, Hooks& hooks, PIB* pib, HTLDS req, void** handle, void* reply,
            uint16_t reply_len, uint32_t sender, const char** exit) {
  bool running = true;
  int rc = req != nullptr ? TLDS_Close(pib, req, nullptr, nullptr) : TLDS_OK;
  if (rc != TLDS_OK && failed(loop, hooks, pib, Step::kClose, rc, exit, sender) == kFatal) {
    running = false;
    TLDS_Free(pib, reply);
    reply = nullptr;
  }
  rc = TSMsgGetLocDisp(pib, handle);
  if (rc != MSG_OK && failed(loop, hooks, pib, Step::kDispose, rc, exit, sender) == kFatal)
    running = false;
  if (reply == nullptr) return running;
  mark(pib, loop.marks.reply);
  if (loop.trace_queue) tr(pib, "q reply");
  if (loop.trace_reply)
    trf(pib, "q reply %d", get<int16_t>(static_cast<uint8_t*>(reply) + TLDS_ELEMENT_HEAD));
  rc = TSMsgPut(sender, pib, MSG_PRIORITY_MED, reply_len, reply);
  if (rc != MSG_OK && failed(loop, hooks, pib, Step::kSend, rc, exit, sender) == kFatal)
    running = false;
  TLDS_Free(pib, reply);
  return running;
}

void end(const Loop& loop, Hooks& hooks, PIB* pib, const char* exit_text) {
  pib_set_req_type(pib, loop.ended);
  mark(pib, loop.marks.end);
  if (hooks.stopping()) return;
  const bool fatal = loop.fatal_end && !loop.quiet;
  if (fatal) ts_loginterr(pib, 1, "%s fatal error - exiting", loop.title);
  if (loop.exit_trace != nullptr) tr(pib, loop.exit_trace);
  hooks.exiting(pib);
  if (!loop.fatal_end) return;
  ts_setinop(pib, nullptr, exit_text);
  mark(pib, loop.marks.inop);
}

// The traces of a message received: the voice board's two, or its first.
void trace_next(const Loop& loop, Hooks& hooks, PIB* pib, const void* msg, uint16_t len,
                uint32_t sender, uint16_t received) {
  if (!loop.trace_queue && !loop.trace_next) return;
  size_t size = 0;
  char* text = hooks.text(pib, &size);
  std::snprintf(text, size, "next - message id %lu num %u from  %d inst %d session %d",
                static_cast<unsigned long>(pib->ulMsgId), received, MSG_ADDR_COMP(sender),
                MSG_ADDR_INST(sender), pib->sSession);
  tr(pib, text);
  if (!loop.trace_queue) return;
  const auto* bytes = static_cast<const uint8_t*>(msg);
  std::snprintf(text, size, "len %u, data %04X %04Xd", len, len >= 2 ? get<uint16_t>(bytes) : 0u,
                len >= 4 ? get<uint16_t>(bytes + 2) : 0u);
  tr(pib, text);
}

// One message got: opened, served, let go and answered. False when the
// loop ends.
bool serve_one(const Loop& loop, Hooks& hooks, const Message& got, void* msg, void** handle) {
  PIB* pib = got.pib;
  HTLDS req = nullptr;
  Message m{};
  void* reply = nullptr;
  uint16_t reply_len = 0;
  int result = open_first(loop, hooks, got, msg, got.len, &req, &m, &reply, &reply_len);
  if (result == kDone) {
    ltr(loop, pib, "1st type", m.type);
    mark(pib, loop.marks.found);
    result = dispatch(loop, hooks, m, req, &reply, &reply_len);
    pib_set_req_type(pib, loop.waiting);
  }
  const bool finished =
      finish(loop, hooks, pib, req, handle, reply, reply_len, got.sender, got.exit);
  return finished && result != kFatal;
}

}  // namespace

bool tracing(const PIB* pib) { return pib != nullptr && pib_trace_mode(pib) != 0; }

void tr(PIB* pib, const char* text, int value) {
  if (tracing(pib)) ts_comp_tr(pib, 6, 0, text, value);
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

void change_trace(PIB* pib, const uint8_t* data, uint16_t len, uint16_t* counter) {
  if (counter != nullptr) {
    std::atomic_ref<uint16_t>(*counter).fetch_add(1, std::memory_order_relaxed);
    tr(pib, "set trace signal start");
  }
  if (len >= 4 + sizeof(TRACESW)) {
    TRACESW sw;
    std::memcpy(&sw, data + 4, sizeof sw);
    tr_change_sw(pib, &sw, static_cast<int>(get<uint32_t>(data) & 1));
  }
  if (counter != nullptr) tr(pib, "set trace signal end");
}

bool serve_signal(const Loop& loop, Hooks& hooks, const Message& m, int* result) {
  const Signals& s = loop.signals;
  PIB* pib = m.pib;
  *result = kDone;
  if (s.none) return false;
  switch (m.type) {
    case TSID_ATTACH: {
      if (m.len < 4) return true;
      if (s.board) tr(pib, "attach sig session", get<int16_t>(m.data));
      if (s.trace_period) tr(pib, "attach sig period", get<int16_t>(m.data + 2));
      const int rc = ts_attachsig(pib, m.data);
      if (rc == 1 || hooks.attached(m, rc) == kFatal) {
        *m.exit = s.attach_exit;
        *result = kFatal;
      } else if (!s.board && !loop.quiet) {
        tr(pib, "attach sig session", pib->sSession);
      }
      return true;
    }
    case TSID_DETACH: {
      if (m.len < 2) return true;
      if (!loop.quiet) tr(pib, "detach sig session", get<int16_t>(m.data));
      const int rc = hooks.detaching(m);
      if (rc == kFatal && s.detach_exit != nullptr) {
        *m.exit = s.detach_exit;
        *result = kFatal;
      } else if (rc == kDone && ts_detachsig(pib, m.data) == 1) {
        *m.exit = "TS detach signal";
        *result = kFatal;
      }
      return true;
    }
    case TSID_SETTRACE:
      change_trace(pib, m.data, m.len, s.trace_changes);
      hooks.served(m);
      return true;
    case TSID_FLUSHTRACE:
      if (s.board) tr(pib, "Trace flushed by", MSG_ADDR_COMP(m.sender));
      tr_trace_flush(pib);
      hooks.served(m);
      return true;
    case TSID_TESTDRIVER:
      if (s.test_roles < 0) return false;
      if (s.test_roles > 0) tr(pib, "Message Test driver");
      if (TSMsg_Test_Driver != nullptr) TSMsg_Test_Driver(pib, m.sender, m.data);
      return true;
    case TSID_TESTRESPONDER:
      if (s.test_roles < 0) return false;
      if (s.test_roles > 0) tr(pib, "Message Test responder");
      if (TSMsg_Test_Responder != nullptr) TSMsg_Test_Responder(pib, m.sender, m.data);
      return true;
    default:
      return false;
  }
}

void serve(PIB* pib, const Loop& loop, Hooks& hooks) {
  uint16_t received = 0;
  const char* exit_text = "thread exit";
  pib_set_req_type(pib, loop.waiting);
  mark(pib, loop.marks.start);
  for (bool running = true; running && !hooks.stopping();) {
    mark(pib, loop.marks.wait);
    void* msg = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t sender = 0;
    const Got got = next(loop, hooks, pib, &msg, &len, &sender, &handle, &exit_text);
    if (got == Got::kAgain) continue;
    if (got == Got::kEnd) break;
    mark(pib, loop.marks.got);
    if (hooks.stopping()) {
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    trace_next(loop, hooks, pib, msg, len, sender, ++received);
    hooks.received(pib, len, sender);
    running = serve_one(loop, hooks, Message{pib, 0, nullptr, len, sender, &exit_text, nullptr},
                        msg, &handle);
  }
  end(loop, hooks, pib, exit_text);
}

int Hooks::failed(const Loop& loop, const Failure& f) { return failure(loop, f); }

int failure(const Loop& loop, const Failure& f) {
  if (f.step == Step::kFunction) return kDone;
  if (loop.quiet) {
    if (f.step == Step::kGet) *f.exit = "get msg";
    const bool skipped = f.step == Step::kOpen || f.step == Step::kFind;
    return skipped ? kError : f.step == Step::kSend ? kDone : kFatal;
  }
  const StepText& t = kStepTexts[static_cast<int>(f.step)];
  ts_loginterr(f.pib, 1, t.log, loop.title, f.rc);
  if (loop.trace_queue) tr(f.pib, t.trace, f.rc);
  return kFatal;
}

int Calls::request(const Request& r) {
  return request_(r.pib, r.function, r.req, r.sender, r.rep, r.funrc, r.aux, r.exit);
}

int Calls::message(const Message& m) {
  return message_(m.pib, m.type, m.data, m.len, m.sender, m.exit);
}

int Calls::attached(const Message& m, int rc) {
  return attached_ != nullptr ? attached_(m.pib, rc) : kDone;
}

int Calls::detaching(const Message& m) { return detaching_ != nullptr ? detaching_(m.pib) : kDone; }

char* Calls::text(PIB*, size_t* size) {
  *size = size_;
  return buffer_;
}

PIB* new_pib(PIB* init, int16_t component, int16_t instance, void* data, bool derive) {
  auto* p = static_cast<PIB*>(ts_calloc(init, sizeof(PIB)));
  if (p == nullptr) return nullptr;
  p->sSession = -1;
  p->sComp = component;
  p->sInst = instance;
  p->ulMsgId = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(p) + PIB_SWITCH_FIRST,
              reinterpret_cast<const uint8_t*>(init) + PIB_SWITCH_FIRST, PIB_SWITCH_BYTES);
  p->pvInstData = data;
  if (derive && p->TraceSw.bMode == TRSW_OFF) pib_derive_summary(p);
  return p;
}

void ignored(PIB* pib, uint16_t type, const char* newcall) {
  switch (type) {
    case TSID_NEWCALL:
      tr(pib, newcall, type);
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

int send_element(PIB* pib, uint32_t to, int16_t priority, uint16_t type, const void* data,
                 uint16_t length) {
  uint8_t msg[128];  // a DPNSS transit record (78 bytes) fits
  if (length > sizeof msg - TLDS_ELEMENT_HEAD) return MSG_TOO_LONG;
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &length, 2);
  if (length != 0) std::memcpy(msg + TLDS_ELEMENT_HEAD, data, length);
  return TSMsgPut(to, pib, priority, static_cast<uint16_t>(TLDS_ELEMENT_HEAD + length), msg);
}

void identity(const char* identity, uint32_t type, int16_t component, char* name, uint16_t size,
              uint32_t* out_type, int16_t* out_comp) {
  if (name != nullptr && size > 0) {
    std::strncpy(name, identity, size);
    name[size - 1] = 0;
  }
  if (out_type != nullptr) *out_type = type;
  if (out_comp != nullptr) *out_comp = component;
}

int refuse(const Message& m) {
  const TSD_RET_DATA ret{-2, 0, 0, m.pib->sInst, 0, 0};
  return send_element(m.pib, m.sender, MSG_PRIORITY_MED, TSD_RET, &ret, sizeof ret);
}

void invalid_function(PIB* pib, const char* log, const char* title, uint16_t function, int16_t code,
                      int16_t* funrc, int32_t* aux) {
  ts_loginterr(pib, 1, log, title, function);
  tr(pib, "inv user fun", function);
  *funrc = code;
  *aux = function;
}

int Entries::identify(PIB* pib, char* name, uint16_t size, uint32_t* out_type,
                      int16_t* out_comp) const {
  tr_enter(pib, identify_trace);
  subsrv::identity(this->identity, type, comp, name, size, out_type, out_comp);
  tr_exit(pib, identify_trace);
  return 0;
}

}  // namespace subsrv
