// The stream part of the stream sub-servers.
#include "strsrv.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "nodeends.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_file.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "tsdefs.h"

namespace strsrv {
namespace {

using subsrv::get;

constexpr uint32_t kSrvType = 0x81000100u;

bool owned(CS_RC rc) { return rc == CS_RC_OK || rc == CS_RC_OWNER_DIED; }

}  // namespace

// The frame's part: the stream loop's marks, TS_Init's codes.
subsrv::Spec frame_spec(const Spec& s) {
  subsrv::Spec f{s.comp, s.name, kSrvType, {}};
  f.loop.title = s.name;
  f.loop.srv_type = kSrvType;
  f.loop.marks.wait = 502;
  f.loop.marks.signal = 510;
  f.loop.marks.found = 503;
  f.twice = 107;
  f.range = 102;
  f.nl = s.nl;
  return f;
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

uint32_t Stream::tick() {
  uint32_t ms = 0;
  cs_getsystemtime(&ms);
  return ms;
}

int32_t Stream::ms_in_minute() {
  CS_LOCALTIME t{};
  cs_getlocaltime(&t);
  return static_cast<int32_t>(t.second * 1000 + t.hundredths * 10);
}

Stream::Stream(const Spec& spec) : Server(frame_spec(spec)), spec_(spec) {
  for (uint16_t f = STO_FUNC_INIT; f <= STO_FUNC_END; ++f)
    on_request(f, [this](const subsrv::Request& r) {
      return stream_request(r.pib, r.function, r.req, r.sender, r.rep, r.funrc, r.aux, r.exit);
    });
}

Inst* Stream::inst(int instance) const {
  PIB* p = pib(instance);
  return p != nullptr ? of(p) : nullptr;
}

int32_t Stream::state(PIB* pib) const {
  const int16_t s = session_of(pib);
  if (s < 0) return STREAM_INACTIVE;
  return spec_.comp == COMP_STO ? ts_get32(&gbl_sto_data[s].state) : ts_get32(&gbl_sti_data[s]);
}

void Stream::set_state(PIB* pib, int32_t state) const {
  const int16_t s = session_of(pib);
  if (s < 0) return;
  if (spec_.comp == COMP_STO)
    ts_put32(&gbl_sto_data[s].state, state);
  else
    ts_put32(&gbl_sti_data[s], state);
}

bool Stream::lock(Inst* v) const { return owned(cs_mutexsem_request(v->hMutex, -1)); }
void Stream::unlock(Inst* v) const { cs_mutexsem_release(v->hMutex); }

void Stream::reset_block(PIB* pib) {
  Inst* v = of(pib);
  if (v->block == nullptr || !lock(v)) return;
  strblk::reset(v->block, spec_.words, pib->sInst, spec_.create_block_length,
                static_cast<uint32_t>(getpid()));
  if (spec_.comp == COMP_STI) cs_eventsem_reset(v->hEvent);
  unlock(v);
}

bool Stream::stop_instance(PIB* pib, int16_t comp, int16_t inst, bool play, bool fatal) {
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

bool Stream::stop_player(PIB* pib, bool fatal) {
  Inst* v = of(pib);
  return stop_instance(pib, v->player_comp.load(), v->player_inst.load(), false, fatal);
}

void Stream::drop_client(PIB* pib) {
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

int Stream::end_client(PIB* pib, const char* fail_text, const char** exit_text) {
  Inst* v = of(pib);
  v->client_ready = 0;
  const int32_t now = state(pib);
  bool ok = true;
  // A stream without a player yet has nothing to stop.
  if ((now == STREAM_START || now == STREAM_STREAMING) && v->player_comp.load() != 0)
    ok = stop_player(pib, true);
  set_state(pib, STREAM_INACTIVE);
  // The block is reset before its client pid reads 0.
  reset_block(pib);
  drop_client(pib);
  if (!ok) *exit_text = fail_text;
  return ok ? kDone : kFatal;
}

void Stream::end_stream(PIB* pib) {
  Inst* v = of(pib);
  const int32_t now = state(pib);
  if (now == STREAM_START || now == STREAM_STREAMING) {
    set_state(pib, STREAM_STOP);
    if (v->player_comp.load() != 0) stop_player(pib, false);
  }
  set_state(pib, STREAM_INACTIVE);
}

int16_t Stream::read_init(PIB* pib, HTLDS req, uint16_t length, bool echo_beep, STREAM_INITCMD* c,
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

int Stream::begin_start(PIB* pib, HTLDS req, int16_t inactive_rc, int16_t held_rc, int16_t* funrc,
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

void Stream::fill_ticket(STREAM_TICKET& t, const PIB* pib, const STREAM_INITCMD& c, uint32_t length,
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

void Stream::put_format(STREAM_HDR* block, const STREAM_TICKET& t) {
  using strblk::st;
  st(block->lConnect, static_cast<int32_t>(t.ulConnect));
  st(block->lRate, static_cast<int32_t>(t.ulRate));
  st(block->lSampleSize, static_cast<int32_t>(t.ulSampleSize));
  st(block->lEncoding, static_cast<int32_t>(t.ulEncoding));
}

int32_t Stream::uio_gap(Inst* v) {
  const int32_t t = ms_in_minute();
  const int32_t last = v->last_uio_time.exchange(t);
  if (last == kNoUioTime) return -1;
  int32_t gap = t - last;
  if (gap < 0) gap += 60000;
  v->last_gap = gap;
  return gap;
}

int Stream::send_element(PIB* pib, uint32_t to, uint16_t type, const void* data, uint16_t length) {
  return subsrv::send_element(pib, to, MSG_PRIORITY_MED, type, data, length);
}

void Stream::send_held(PIB* pib, int16_t funrc, int32_t aux) {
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

void Stream::system_message(PIB* pib, int16_t number) {
  const uint16_t comp = static_cast<uint16_t>(spec_.comp);
  const uint16_t inst = static_cast<uint16_t>(pib->sInst);
  TSMsgSystem(number, pib, TSMSG_KIND_2, reinterpret_cast<const char*>(&comp), &inst);
}

void Stream::client_died_message(PIB* pib, int16_t number) {
  if (!vsnode::node_ending()) system_message(pib, number);
}

bool Stream::report_due(std::atomic<uint32_t>& last) {
  const uint32_t now = tick() / 1000u + 1u;  // never 0
  uint32_t seen = last.load();
  if (seen != 0 && now - seen < 600u) return false;
  return last.compare_exchange_strong(seen, now);
}

// ---- the frame's hooks ------------------------------------------------------------

int Stream::message(const subsrv::Message& m) {
  switch (m.type) {
    case TSID_UNBIND:
    case TSID_INOPERATIVE:
    case 40004:
    case 40005:
    case 41001:
    case TSID_ENDCALL:
      subsrv::ignored(m.pib, m.type);
      return kDone;
    case TSID_NEWCALL:
      subsrv::ignored(m.pib, m.type,
                      spec_.comp == COMP_STI ? "new call signal, type" : "ignored message, type");
      return kDone;
    default:
      return stream_message(m.pib, m.type, m.data, m.len, m.sender, m.exit);
  }
}

int Stream::detaching(const subsrv::Message& m) {
  if (spec_.comp == COMP_STI && state(m.pib) != STREAM_INACTIVE) {
    tr(m.pib, "stream in not inactive on detach");
    set_state(m.pib, STREAM_INACTIVE);
  }
  return kDone;
}

int Stream::watch_client(PIB* pib, const char** exit_text) {
  Inst* v = of(pib);
  const uint32_t cpid = v->block != nullptr ? strblk::ldu(v->block->ulClientPid) : 0;
  if (cpid == 0 || v->client.handle != 0) return kDone;
  CS_PROCESS rec{};
  rec.pid = cpid;
  const CS_RC crc = cs_process_open(&rec);
  if (crc == CS_RC_OK) {
    v->client = rec;
    v->client_pid = rec.pid;
    v->client_handle = rec.handle;
    return kDone;
  }
  ts_loginterr(pib, 1, "%s unable to open process rc=%d", spec_.tag, static_cast<int>(crc));
  // A client that ended before it could be watched died all the same (its
  // pid is cleared with the block's reset).
  tr(pib, "stream client process died");
  return client_died(pib, exit_text);
}

int16_t Stream::held_timeout_rc() const { return spec_.comp == COMP_STO ? 4 : 3; }

int Stream::wait(PIB* pib, CS_HANDLE* handles, int32_t* count, int32_t* timeout,
                 const char** exit_text) {
  Inst* v = of(pib);
  if (watch_client(pib, exit_text) == kFatal) return kFatal;
  if (v->wait_client != 0) {
    const uint32_t elapsed = tick() - v->start_tick;
    if (elapsed >= static_cast<uint32_t>(v->start_wait.load()))
      send_held(pib, held_timeout_rc(), STRD_STARTCMD);
    else
      *timeout = static_cast<int32_t>(static_cast<uint32_t>(v->start_wait.load()) - elapsed);
  }
  handles[0] = v->*spec_.wait_on;
  *count = 1;
  if (v->client.handle != 0) {
    handles[1] = reinterpret_cast<CS_HANDLE>(v->client.handle);
    *count = 2;
  }
  return kDone;
}

int Stream::signalled(PIB* pib, int32_t index, const char** exit_text) {
  if (index != 1) return stream_event(pib, exit_text);
  tr(pib, "stream client process died");
  return client_died(pib, exit_text);
}

void Stream::timed_out(PIB* pib) {
  if (of(pib)->wait_client != 0) send_held(pib, held_timeout_rc(), STRD_STARTCMD);
}

void Stream::hold(PIB* pib, const uint8_t* reply, uint16_t length, uint32_t to) {
  Inst* v = of(pib);
  v->held.assign(reply, reply + length);
  v->held_to = to;
  v->wait_client = 1;
}

void Stream::exiting(PIB* pib) {
  Inst* v = of(pib);
  stream_exiting(pib);
  if (v->client.handle != 0) cs_process_close(v->client);
  v->client = CS_PROCESS{};
  v->client_pid = 0;
  v->client_handle = 0;
}

int Stream::prepare(PIB*, const char*) {
  insts_.resize(ausCompInstances[spec_.comp]);
  return 0;
}

int Stream::create(PIB* init, PIB* p, uint16_t i) {
  auto v = std::make_unique<Inst>();
  p->pvInstData = v.get();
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
  insts_[i] = std::move(v);
  return 0;
}

void Stream::dump_head(FILE* f) {
  std::fprintf(f, "\n\n%s Dump\n", spec_.name);
  std::fprintf(f, "  DLL %s link date / time %s\n", dll(), link_time());
}

void Stream::dump_instance(FILE* f, PIB* p) {
  if (p == nullptr || p->pvInstData == nullptr) {
    std::fprintf(f, "PIB addr %p, inst data addr %p\n", static_cast<void*>(p), nullptr);
    return;
  }
  ts_printpib(p, f);
  dump_inst(f, of(p));
}

void dump_handles(FILE* f, const Inst* v) {
  std::fprintf(f, ", stream sem=%X, cache mtx=%X, stream msg=%X\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(v->hEvent)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(v->hMutex)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(v->hMsg)));
}

void dump_client_state(FILE* f, const Inst* v) {
  std::fprintf(f,
               "    client ready=%d, start timeout=%d, start time=%u, wait client=%d, "
               "discard=%d",
               v->client_ready.load(), v->start_wait.load(), v->start_tick.load(),
               v->wait_client.load(), v->discard.load());
}

void dump_discards(FILE* f, const Inst* v) {
  std::fprintf(f, "    total discards=%u discards this call=%u\n", v->total_discards.load(),
               v->call_discards.load());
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
