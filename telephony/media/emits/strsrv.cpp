// The shared frame of the stream sub-servers.
#include "strsrv.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_file.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "tsdefs.h"

extern "C" {
void TSMsg_Test_Driver(PIB* pib, uint32_t sender, const void* command) __attribute__((weak));
int TSMsg_Test_Responder(PIB* pib, uint32_t sender, const void* start) __attribute__((weak));
}

namespace strsrv {
namespace {

constexpr uint32_t kStack = 0x8000;
constexpr uint16_t kReplySize = 100;
constexpr int16_t kReqWaiting = 21;
constexpr int16_t kReqEnded = 99;

template <typename T>
T get(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool owned(CS_RC rc) { return rc == CS_RC_OK || rc == CS_RC_OWNER_DIED; }

}  // namespace

bool tracing(const PIB* pib) { return pib != nullptr && pib->TraceSw.bMode != 0; }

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

const char* state_word(int32_t state) {
  static const char* const kWords[] = {"Inactive", "Init", "Start", "Streaming", "Stop"};
  return state >= 0 && state <= 4 ? kWords[state] : "Unknown";
}
const char* connect_word(int32_t connect) {
  return connect == 1 ? "Local" : connect == 2 ? "Remote" : "Unknown";
}
const char* encoding_word(int32_t encoding) {
  return encoding == 1 ? "Alaw" : encoding == 2 ? "Mulaw" : encoding == 3 ? "ADPCM" : "Unknown";
}

int16_t session_of(const PIB* pib) {
  const int16_t s = pib->sSession;
  return s >= 0 && s < static_cast<int16_t>(usNumSessions) ? s : -1;
}

uint32_t Server::tick() {
  uint32_t ms = 0;
  cs_getsystemtime(&ms);
  return ms;
}

int32_t Server::ms_in_minute() {
  CS_LOCALTIME t{};
  cs_getlocaltime(&t);
  return static_cast<int32_t>(t.second * 1000 + t.hundredths * 10);
}

PIB* Server::pib(int instance) const {
  PIB** t = pibs_.load(std::memory_order_acquire);
  if (t == nullptr || instance < 0 || instance >= defined()) return nullptr;
  return std::atomic_ref<PIB*>(t[instance]).load(std::memory_order_acquire);
}

Inst* Server::inst(int instance) const {
  PIB* p = pib(instance);
  return p != nullptr ? of(p) : nullptr;
}

int32_t Server::state(PIB* pib) const {
  const int16_t s = session_of(pib);
  if (s < 0) return STREAM_INACTIVE;
  return spec_.comp == COMP_STO ? ts_get32(&gbl_sto_data[s].state) : ts_get32(&gbl_sti_data[s]);
}

void Server::set_state(PIB* pib, int32_t state) const {
  const int16_t s = session_of(pib);
  if (s < 0) return;
  if (spec_.comp == COMP_STO)
    ts_put32(&gbl_sto_data[s].state, state);
  else
    ts_put32(&gbl_sti_data[s], state);
}

bool Server::lock(Inst* v) const { return owned(cs_mutexsem_request(v->hMutex, -1)); }
void Server::unlock(Inst* v) const { cs_mutexsem_release(v->hMutex); }

void Server::reset_block(PIB* pib) {
  Inst* v = of(pib);
  if (v->block == nullptr || !lock(v)) return;
  strblk::reset(v->block, spec_.words, pib->sInst, spec_.create_block_length,
                static_cast<uint32_t>(getpid()));
  if (spec_.comp == COMP_STI) cs_eventsem_reset(v->hEvent);
  unlock(v);
}

bool Server::stop_instance(PIB* pib, int16_t comp, int16_t inst, bool play, bool fatal) {
  int16_t mrc = 0;
  const int rc =
      play ? ts_stopplayreq(pib, comp, inst, &mrc) : ts_stopinstreq(pib, comp, inst, &mrc);
  const char* what = play ? "ts_stopplayreq" : "ts_stopinstreq";
  bool ok = true;
  if (rc != 0) {
    ts_loginterr(pib, 1, "%s %s result %d", spec_.tag, what, rc);
    ok = false;
  }
  if (mrc != 0 && (mrc != 4 || spec_.comp == COMP_STI)) {
    ts_loginterr(pib, 1, "%s %s manager return %d", spec_.tag, what, mrc);
    if (mrc != 4) ok = false;
  }
  return ok || !fatal;
}

bool Server::stop_player(PIB* pib, bool fatal) {
  Inst* v = of(pib);
  return stop_instance(pib, v->player_comp.load(), v->player_inst.load(), false, fatal);
}

void Server::drop_client(PIB* pib) {
  Inst* v = of(pib);
  if (v->client.handle != 0) cs_process_close(v->client);
  v->client = CS_PROCESS{};
  v->client_pid = 0;
  v->client_handle = 0;
  if (v->block != nullptr && lock(v)) {
    strblk::stu(v->block->ulClientPid, 0);
    unlock(v);
  }
}

int Server::end_client(PIB* pib, const char* fail_text, const char** exit_text) {
  Inst* v = of(pib);
  v->client_ready = 0;
  const int32_t now = state(pib);
  bool ok = true;
  // A stream without a player yet has nothing to stop.
  if ((now == STREAM_START || now == STREAM_STREAMING) && v->player_comp.load() != 0)
    ok = stop_player(pib, true);
  set_state(pib, STREAM_INACTIVE);
  drop_client(pib);
  reset_block(pib);
  if (!ok) *exit_text = fail_text;
  return ok ? kDone : kFatal;
}

void Server::end_stream(PIB* pib) {
  Inst* v = of(pib);
  const int32_t now = state(pib);
  if (now == STREAM_START || now == STREAM_STREAMING) {
    set_state(pib, STREAM_STOP);
    if (v->player_comp.load() != 0) stop_player(pib, false);
  }
  set_state(pib, STREAM_INACTIVE);
}

int16_t Server::read_init(PIB* pib, HTLDS req, uint16_t length, bool echo_beep, STREAM_INITCMD* c,
                          int32_t* aux, char (&text)[48]) const {
  const auto refuse = [&](int16_t rc, int32_t a, const char* what) {
    std::snprintf(text, sizeof text, "%s %s", spec_.tag, what);
    *aux = a;
    return rc;
  };
  uint16_t type = 0, elen = 0;
  void* el = nullptr;
  const int16_t frc = TLDS_Find(pib, req, STRD_INITCMD, TLDS_FIRST, &type, &elen, &el);
  if (frc != TLDS_OK || elen < length) {
    std::snprintf(text, sizeof text, "%s init find command 1 error %d", spec_.tag, frc);
    *aux = STRD_INITCMD;
    return -4;
  }
  *c = STREAM_INITCMD{};
  std::memcpy(c, el, length);
  if (echo_beep && (c->ulFlags & 3u) == 3u) return refuse(-5, 1, "beep and echo cancel set");
  if ((c->ulFlags & 12u) == 12u) return refuse(-5, 1, "local and remote set");
  if (c->ulRate != 6000 && c->ulRate != 8000) return refuse(-5, 2, "unsupported sample rate");
  if (c->ulSampleSize != 4 && c->ulSampleSize != 8) return refuse(-5, 3, "unsupported sample size");
  if (c->ulEncoding < 1 || c->ulEncoding > 3 || (c->ulEncoding != 3 && c->ulSampleSize == 4) ||
      (c->ulEncoding == 3 && c->ulSampleSize == 8))
    return refuse(-5, 4, "incorrect encoding");
  return 0;
}

int Server::begin_start(PIB* pib, HTLDS req, int16_t inactive_rc, int16_t held_rc, int16_t* funrc,
                        int32_t* aux) {
  Inst* v = of(pib);
  if (state(pib) == STREAM_INACTIVE) {
    tr(pib, "stream not active");
    *funrc = inactive_rc;
    *aux = STRD_STARTCMD;
    return -1;
  }
  uint16_t type = 0, elen = 0;
  void* el = nullptr;
  const int16_t frc = TLDS_Find(pib, req, STRD_STARTCMD, TLDS_FIRST, &type, &elen, &el);
  if (frc != TLDS_OK || elen < sizeof(STREAM_STARTCMD)) {
    ts_loginterr(pib, 1, "%s start find command 1 error %d", spec_.tag, frc);
    *funrc = -4;
    *aux = STRD_STARTCMD;
    return -1;
  }
  STREAM_STARTCMD c{};
  std::memcpy(&c, el, sizeof c);
  if (v->client_ready != 0) {
    tr(pib, "no wait for client");
    return kDone;
  }
  tr(pib, "wait for client");
  send_held(pib, held_rc, STRD_STARTCMD);  // a start already waiting
  v->start_tick = tick();
  v->start_wait = static_cast<int32_t>(c.ulWait > 0x7FFFFFFFu ? 0x7FFFFFFFu : c.ulWait);
  return kHold;
}

void Server::fill_ticket(STREAM_TICKET& t, const PIB* pib, const STREAM_INITCMD& c, uint32_t length,
                         uint32_t parm_length) {
  t.ulLength = length;
  t.ulInstance = static_cast<uint32_t>(pib->sInst);
  if ((c.ulFlags & STR_FLAG_LOCAL) != 0) t.ulConnect = STREAM_CONNECT_LOCAL;
  if ((c.ulFlags & STR_FLAG_REMOTE) != 0) t.ulConnect = STREAM_CONNECT_REMOTE;
  t.ulReserved1 = 0;
  t.usReserved2 = 0;
  t.ulParmLength = parm_length;
  t.ulVersion = STREAM_VERSION;
  t.ulRate = c.ulRate;
  t.ulSampleSize = c.ulSampleSize;
  t.ulEncoding = c.ulEncoding;
}

void Server::put_format(STREAM_HDR* block, const STREAM_TICKET& t) {
  using strblk::st;
  st(block->lConnect, static_cast<int32_t>(t.ulConnect));
  st(block->lRate, static_cast<int32_t>(t.ulRate));
  st(block->lSampleSize, static_cast<int32_t>(t.ulSampleSize));
  st(block->lEncoding, static_cast<int32_t>(t.ulEncoding));
}

int32_t Server::uio_gap(Inst* v) {
  const int32_t t = ms_in_minute();
  const int32_t last = v->last_uio_time.exchange(t);
  if (last == kNoUioTime) return -1;
  int32_t gap = t - last;
  if (gap < 0) gap += 60000;
  v->last_gap = gap;
  return gap;
}

int Server::send_element(PIB* pib, uint32_t to, uint16_t type, const void* data, uint16_t length) {
  uint8_t msg[64];
  if (length > sizeof msg - TLDS_ELEMENT_HEAD) return MSG_TOO_LONG;
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &length, 2);
  if (length != 0) std::memcpy(msg + TLDS_ELEMENT_HEAD, data, length);
  return TSMsgPut(to, pib, MSG_PRIORITY_MED, static_cast<uint16_t>(TLDS_ELEMENT_HEAD + length),
                  msg);
}

void Server::send_held(PIB* pib, int16_t funrc, int32_t aux) {
  Inst* v = of(pib);
  if (v->wait_client == 0) return;
  v->wait_client = 0;
  if (v->held.size() >= TLDS_ELEMENT_HEAD + sizeof(TSD_RET_DATA)) {
    std::memcpy(v->held.data() + TLDS_ELEMENT_HEAD, &funrc, sizeof funrc);
    std::memcpy(v->held.data() + TLDS_ELEMENT_HEAD + sizeof funrc, &aux, sizeof aux);
    trf(pib, "start reply funrc=%d aux=%d", funrc, aux);
    const int rc = TSMsgPut(v->held_to, pib, MSG_PRIORITY_MED,
                            static_cast<uint16_t>(v->held.size()), v->held.data());
    if (rc != MSG_OK) ts_loginterr(pib, 1, "%s rep send %d", spec_.name, rc);
  }
  v->held.clear();
}

void Server::system_message(PIB* pib, int16_t number) {
  const uint16_t comp = static_cast<uint16_t>(spec_.comp);
  const uint16_t inst = static_cast<uint16_t>(pib->sInst);
  TSMsgSystem(number, pib, TSMSG_KIND_2, reinterpret_cast<const char*>(&comp), &inst);
}

bool Server::report_due(std::atomic<uint32_t>& last) {
  const uint32_t now = tick() / 1000u + 1u;  // never 0
  uint32_t seen = last.load();
  if (seen != 0 && now - seen < 600u) return false;
  return last.compare_exchange_strong(seen, now);
}

// ---- the instance thread ----------------------------------------------------

int Server::serve_request(PIB* pib, HTLDS req, const uint8_t* data, uint16_t len, uint32_t sender,
                          const char** exit_text) {
  Inst* v = of(pib);
  const uint16_t function = len >= 2 ? get<uint16_t>(data) : 0;
  tr(pib, "user fun", function);
  HTLDS rep = nullptr;
  int16_t rc = TLDS_Open(pib, &rep, kReplySize, nullptr, TLDS_WRITE);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TSD_REQ TLD Open error %d", spec_.name, rc);
    return kFatal;
  }
  const TSD_RET_DATA ret{0, 0, function, pib->sInst, 0, 0x81000100u};
  rc = TLDS_Append(pib, rep, TSD_RET, sizeof ret, &ret);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s fun resp append %d", spec_.name, rc);
    void* b = nullptr;
    TLDS_Close(pib, rep, nullptr, &b);
    TLDS_Free(pib, b);
    return kFatal;
  }
  int16_t funrc = 0;
  int32_t aux = 0;
  pib_set_req_type(pib, static_cast<int16_t>(function));
  int result = kDone;
  if (function >= 1 && function <= 4) {
    result = request(pib, function, req, sender, rep, &funrc, &aux, exit_text);
  } else {
    ts_loginterr(pib, 1, "%s invalid function %d", spec_.name, function);
    funrc = -1;
    aux = function;
  }
  pib_set_req_type(pib, kReqWaiting);
  void* reply = nullptr;
  uint16_t reply_len = 0;
  rc = TLDS_Close(pib, rep, &reply_len, &reply);
  if (rc != TLDS_OK || reply == nullptr) {
    ts_loginterr(pib, 1, "%s  msg close error %d", spec_.name, rc);
    return kFatal;
  }
  auto* out = static_cast<uint8_t*>(reply);
  std::memcpy(out + TLDS_ELEMENT_HEAD, &funrc, sizeof funrc);
  std::memcpy(out + TLDS_ELEMENT_HEAD + sizeof funrc, &aux, sizeof aux);
  std::snprintf(v->szText, sizeof v->szText, "function %u - funrc=%d, auxrc=%ld", function, funrc,
                static_cast<long>(aux));
  tr(pib, v->szText);
  if (result == kHold) {
    v->held.assign(out, out + reply_len);
    v->held_to = sender;
    v->wait_client = 1;
    result = kDone;
  } else {
    const int prc = TSMsgPut(sender, pib, MSG_PRIORITY_MED, reply_len, reply);
    if (prc != MSG_OK) {
      ts_loginterr(pib, 1, "%s rep send %d", spec_.name, prc);
      result = kFatal;
    }
  }
  TLDS_Free(pib, reply);
  return result;
}

int Server::serve_message(PIB* pib, uint16_t type, const uint8_t* data, uint16_t len,
                          uint32_t sender, const char** exit_text) {
  switch (type) {
    case TSID_ATTACH:
      if (len >= 4 && ts_attachsig(pib, data) == 1) {
        *exit_text = "TS attach signal";
        return kFatal;
      }
      tr(pib, "attach sig session", pib->sSession);
      return kDone;
    case TSID_DETACH:
      if (len < 2) return kDone;
      tr(pib, "detach sig session", get<int16_t>(data));
      if (spec_.comp == COMP_STI && state(pib) != STREAM_INACTIVE) {
        tr(pib, "stream in not inactive on detach");
        set_state(pib, STREAM_INACTIVE);
      }
      if (ts_detachsig(pib, data) == 1) {
        *exit_text = "TS detach signal";
        return kFatal;
      }
      return kDone;
    case TSID_SETTRACE:
      if (len >= 4 + sizeof(TRACESW)) {
        TRACESW sw;
        std::memcpy(&sw, data + 4, sizeof sw);
        tr_change_sw(pib, &sw, static_cast<int>(get<uint32_t>(data) & 1));
      }
      return kDone;
    case TSID_FLUSHTRACE:
      tr_trace_flush(pib);
      return kDone;
    case TSID_TESTDRIVER:
      if (TSMsg_Test_Driver != nullptr) TSMsg_Test_Driver(pib, sender, data);
      return kDone;
    case TSID_TESTRESPONDER:
      if (TSMsg_Test_Responder != nullptr) TSMsg_Test_Responder(pib, sender, data);
      return kDone;
    case TSID_UNBIND:
    case TSID_INOPERATIVE:
    case 40004:
    case 40005:
    case 41001:
      tr(pib, "unexpect first elem type", type);
      return kDone;
    case TSID_NEWCALL:
      tr(pib, spec_.comp == COMP_STI ? "new call signal, type" : "ignored message, type", type);
      return kDone;
    case TSID_ENDCALL:
      tr(pib, "ignored message, type", type);
      return kDone;
    default:
      return message(pib, type, data, len, sender, exit_text);
  }
}

void Server::run(PIB* pib) {
  Inst* v = of(pib);
  const char* exit_text = nullptr;
  pib_set_req_type(pib, kReqWaiting);
  for (bool running = true; running;) {
    pib_set_progress(pib, 502);
    // A client that opened the block since the last look.
    const uint32_t cpid = v->block != nullptr ? strblk::ldu(v->block->ulClientPid) : 0;
    if (cpid != 0 && v->client.handle == 0) {
      CS_PROCESS rec{};
      rec.pid = cpid;
      const CS_RC crc = cs_process_open(&rec);
      if (crc == CS_RC_OK) {
        v->client = rec;
        v->client_pid = rec.pid;
        v->client_handle = rec.handle;
      } else {
        ts_loginterr(pib, 1, "%s unable to open process rc=%d", spec_.tag, static_cast<int>(crc));
        if (lock(v)) {
          if (strblk::ldu(v->block->ulClientPid) == cpid) strblk::stu(v->block->ulClientPid, 0);
          unlock(v);
        }
        // A client that ended before it could be watched died all the same.
        tr(pib, "stream client process died");
        if (client_died(pib, &exit_text) == kFatal) break;
      }
    }
    int32_t timeout = -1;
    if (v->wait_client != 0) {
      const uint32_t elapsed = tick() - v->start_tick;
      if (elapsed >= static_cast<uint32_t>(v->start_wait.load())) {
        send_held(pib, spec_.comp == COMP_STO ? 4 : 3, STRD_STARTCMD);
      } else {
        timeout = static_cast<int32_t>(static_cast<uint32_t>(v->start_wait.load()) - elapsed);
      }
    }
    CS_HANDLE handles[2] = {v->*spec_.wait_on, nullptr};
    int32_t count = 1;
    if (v->client.handle != 0) {
      handles[1] = reinterpret_cast<CS_HANDLE>(v->client.handle);
      count = 2;
    }
    void* msg = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t sender = 0;
    int32_t index = -1;
    const int rc =
        TSMsgGetLocWithSignal(pib, timeout, &msg, &len, &sender, &handle, count, handles, &index);
    if (rc == MSG_NO_MSG_FOUND) {
      if (v->wait_client != 0) send_held(pib, spec_.comp == COMP_STO ? 4 : 3, STRD_STARTCMD);
      continue;
    }
    if (rc == MSG_GET_SIGNAL) {
      pib_set_progress(pib, 510);
      if (index == 1) {
        tr(pib, "stream client process died");
        if (client_died(pib, &exit_text) == kFatal) running = false;
      } else if (signalled(pib, &exit_text) == kFatal) {
        running = false;
      }
      continue;
    }
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "TSMsgGetLocWithSignal rc=%d [%d %p %p]", rc, count, handles[0],
                   handles[1]);
      break;
    }
    HTLDS req = nullptr;
    int16_t trc = TLDS_Open(pib, &req, len, msg, TLDS_READ);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s error %d on TLDS_Open", spec_.name, trc);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    uint16_t type = 0, elen = 0;
    void* el = nullptr;
    trc = TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &elen, &el);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s error %d on TLDS_Find", spec_.name, trc);
      TLDS_Close(pib, req, nullptr, nullptr);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    tr(pib, "1st type", type);
    const auto* data = static_cast<const uint8_t*>(el);
    pib_set_progress(pib, 503);
    const int result = type == TSD_REQ ? serve_request(pib, req, data, elen, sender, &exit_text)
                                       : serve_message(pib, type, data, elen, sender, &exit_text);
    pib_set_req_type(pib, kReqWaiting);
    if (result == kFatal) running = false;
    trc = TLDS_Close(pib, req, nullptr, nullptr);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s TLDS_Close error %d", spec_.name, trc);
      running = false;
    }
    if (TSMsgGetLocDisp(pib, &handle) != MSG_OK) {
      ts_loginterr(pib, 1, "%s TSMSGGetLocDisp error %d", spec_.name, rc);
      running = false;
    }
  }
  pib_set_req_type(pib, kReqEnded);
  ts_loginterr(pib, 1, "%s fatal error - exiting", spec_.name);
  exiting(pib);
  if (v->client.handle != 0) cs_process_close(v->client);
  v->client = CS_PROCESS{};
  v->client_pid = 0;
  v->client_handle = 0;
  ts_setinop(pib, nullptr, exit_text != nullptr ? exit_text : "thread exit");
}

void Server::thread(void* arg) {
  auto* a = static_cast<ThreadArg*>(arg);
  cs_eventsem_wait(a->server->hStart_, -1);
  a->server->run(a->pib);
}

// ---- entry points --------------------------------------------------------------

int Server::create_instance(PIB* init, uint16_t i) {
  auto v = std::make_unique<Inst>();
  auto* p = static_cast<PIB*>(ts_calloc(init, sizeof(PIB)));
  if (p == nullptr) {
    ts_loginterr(init, 1, "%s inst block %u alloc failed%s", spec_.name, i, spec_.nl);
    return 103;
  }
  p->sSession = -1;
  p->sComp = spec_.comp;
  p->sInst = static_cast<int16_t>(i);
  std::memcpy(reinterpret_cast<uint8_t*>(p) + PIB_SWITCH_FIRST,
              reinterpret_cast<const uint8_t*>(init) + PIB_SWITCH_FIRST, PIB_SWITCH_BYTES);
  if (p->TraceSw.bMode == TRSW_OFF) pib_derive_summary(p);
  p->pvInstData = v.get();
  tr_trace_init(p);

  void* block = nullptr;
  CS_RC rc = cs_shmem_create(&block, spec_.block_name, i, spec_.block_size);
  if (rc != CS_RC_OK) {
    ts_loginterr(init, 1, "%s inst block %u shared alloc failed", spec_.name, i);
    return 103;
  }
  v->block = static_cast<STREAM_HDR*>(block);
  if (cs_eventsem_create(&v->hEvent, spec_.event_name, i, CS_EVENT_RESET) != CS_RC_OK ||
      cs_eventsem_create(&v->hMsg, spec_.msg_name, i, CS_EVENT_RESET) != CS_RC_OK ||
      cs_mutexsem_create(&v->hMutex, spec_.mutex_name, i, CS_MUTEX_OWNED) != CS_RC_OK)
    return 104;
  strblk::reset(v->block, spec_.words, static_cast<int32_t>(i), STO_BLOCK_LEN,
                static_cast<uint32_t>(getpid()));
  if (cs_mutexsem_release(v->hMutex) != CS_RC_OK) return 104;
  std::atomic_ref<PIB*>(pibs_.load()[i]).store(p, std::memory_order_release);
  insts_[i] = std::move(v);
  return 0;
}

int Server::init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {
  std::lock_guard<std::mutex> g(init_lock_);
  tr(pib, "first instance ", first);
  tr(pib, "number instances ", count);
  if (pibs_.load() != nullptr) {
    ts_loginterr(pib, 1, "%s inititialised more than once%s", spec_.name, spec_.nl);
    return 107;
  }
  const uint16_t defined = ausCompInstances[spec_.comp];
  if (static_cast<uint32_t>(first) + count > defined) {
    ts_loginterr(pib, 1, "%s instance init %u to %u exceeds num defined (%u)%s", spec_.name, first,
                 static_cast<unsigned>(first + count), defined, spec_.nl);
    return 102;
  }
  ts_getsubserverlinktime(pib, statement, szLinkTime_, sizeof szLinkTime_, szDll_, sizeof szDll_);
  auto** table = static_cast<PIB**>(ts_calloc(pib, sizeof(PIB*) * (defined + 1u)));
  if (table == nullptr) {
    ts_loginterr(pib, 1, "%s init allocs failed%s", spec_.name, spec_.nl);
    return 103;
  }
  insts_.resize(defined);
  pibs_.store(table, std::memory_order_release);
  defined_.store(defined, std::memory_order_release);
  if (ts_eventsem_create(pib, &hStart_, CS_EVENT_RESET, "inst start") != CS_RC_OK) {
    ts_loginterr(pib, 1, "%s - error %d setting START semaphore%s", spec_.name, 0, spec_.nl);
    return 104;
  }
  for (uint16_t i = first; i < first + count; ++i)
    if (const int rc = create_instance(pib, i); rc != 0) return rc;
  for (uint16_t i = first; i < first + count; ++i) {
    args_.push_back(std::make_unique<ThreadArg>(ThreadArg{this, this->pib(i)}));
    uint32_t tid = 0;
    if (cs_thread_begin(&Server::thread, kStack, args_.back().get(), &tid) != CS_RC_OK) {
      ts_loginterr(pib, 1, "Error starting %s thread %u%s", spec_.name, i, spec_.nl);
      return 101;
    }
  }
  return 0;
}

int Server::identify(char* name, uint16_t size, uint32_t* type, int16_t* component) const {
  if (name != nullptr && size > 0) {
    std::strncpy(name, spec_.name, size);
    name[size - 1] = 0;
  }
  if (type != nullptr) *type = 0x81000100u;
  if (component != nullptr) *component = spec_.comp;
  return 0;
}

int Server::start(PIB*) {
  if (hStart_ != nullptr) cs_eventsem_post(hStart_);
  return 0;
}

int Server::end_trace(PIB*) {
  for (int i = 0; i < defined(); ++i)
    if (PIB* p = pib(i)) tr_trace_stop(p);
  return 0;
}

void Server::dump_head(FILE* f) {
  std::fprintf(f, "\n\n%s Dump\n", spec_.name);
  std::fprintf(f, "  DLL %s link date / time %s\n", szDll_, szLinkTime_);
}

void dump_ticket_block(FILE* f, const Inst* v, const Spec& spec, bool in) {
  const STREAM_TICKET& t = v->ticket;
  std::fprintf(f, "    Ticket at %X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&t)));
  std::fprintf(f, "      instance=%d, connect=%d (%s), protocol ver=%d\n",
               static_cast<int>(t.ulInstance), static_cast<int>(t.ulConnect),
               connect_word(static_cast<int32_t>(t.ulConnect)), static_cast<int>(t.ulVersion));
  std::fprintf(f, "      sample rate=%d, sample size=%d, encoding=%d (%s)\n",
               static_cast<int>(t.ulRate), static_cast<int>(t.ulSampleSize),
               static_cast<int>(t.ulEncoding), encoding_word(static_cast<int32_t>(t.ulEncoding)));
  const STREAM_HDR* h = v->block;
  if (h == nullptr) {
    std::fprintf(f, "    Cache is NULL\n");
    return;
  }
  using strblk::ld;
  std::fprintf(f, "    Cache at %X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  std::fprintf(f,
               "      instance=%d, first free=%d, block length=%d, num active=%d, current "
               "block=%d\n",
               ld(h->lInstance), ld(h->lFirstFree), ld(h->lBlockLength), ld(h->lActive),
               ld(h->lCurrent));
  std::fprintf(f, "      Block list:\n");
  for (int b = 0; b < STREAM_BLOCKS; ++b) {
    if (in) {
      std::fprintf(f, "        id=%d, inuse=%d, blocks=%d, flags=%X, len=%d\n", b,
                   ld(h->alInUse[b]), ld(h->alRing[b]), static_cast<unsigned>(ld(h->alFlags[b])),
                   ld(h->alLength[b]));
    } else {
      const int a = (b + 1) % STREAM_BLOCKS;
      std::fprintf(f, "        blkid=%02d, inuse=%d, actid=%02d blocks=%02d, flags=%08X, len=%d\n",
                   b, ld(h->alInUse[b]), a, ld(h->alRing[a]),
                   static_cast<unsigned>(ld(h->alFlags[a])), ld(h->alLength[a]));
    }
  }
  const int count = ld(h->lMsgCount), last = ld(h->lMsgLast);
  std::fprintf(f, "      num msgs=%d, current msg=%d\n", count, last);
  if (count > 0 && count <= STREAM_MSGS) {
    std::fprintf(f, "      Message list:\n");
    for (int k = count - 1; k >= 0; --k) {
      const int p = strblk::wrap(last - k, STREAM_MSGS);
      std::fprintf(f, "        id=%d, message num=%d, data=%d\n", p, ld(h->alMsgNum[p]),
                   ld(h->alMsgData[p]));
    }
  }
  std::fprintf(f, "      protocol ver=%d, connect=%d (%s), sample rate=%d sample size=%d\n",
               ld(h->lVersion), ld(h->lConnect), connect_word(ld(h->lConnect)), ld(h->lRate),
               ld(h->lSampleSize));
  std::fprintf(f, "      encoding=%d (%s), server pid=%u client pid=%u\n", ld(h->lEncoding),
               encoding_word(ld(h->lEncoding)), strblk::ldu(h->ulServerPid),
               strblk::ldu(h->ulClientPid));
  (void)spec;
}

}  // namespace strsrv
