// EMITS: the stream-out sub-server (component 16). Each instance carries
// the audio that the session's player records to a client process through
// its stream block: the player hands every buffer to the write callback,
// the client takes the filled blocks and answers with stream messages.
#include <cstring>

#include "modbind.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "strsrv.h"
#include "sysk_sem.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "vpmsgs.h"
#include "vsbase/forever.h"

namespace {

using strblk::ld;
using strblk::st;
using strsrv::Inst;
using strsrv::kDone;
using strsrv::kFatal;
using strsrv::kHold;
using strsrv::tr;
using strsrv::trf;

constexpr int16_t kMsgCacheFull = 3970;
constexpr int16_t kMsgClientDied = 3971;
// The longest the write callback waits for the block mutex: a stuck client
// never stalls the call's audio.
constexpr int32_t kCallbackLockWait = 5;

int sto_uiofunc(int instance, char* buffer, unsigned n);

const strsrv::Spec kSpec{COMP_STO,       "Stream Out",  "STO",       STR_OUT_BLOCK,
                         STR_OUT_MUTEX,  STR_OUT_EVENT, STR_OUT_MSG, STO_HDR_WORDS,
                         STO_BLOCK_SIZE, STO_BLOCK_LEN, "",          &Inst::hMsg};

TS_STO_STATUS* status(PIB* pib) {
  const int16_t s = strsrv::session_of(pib);
  return s >= 0 && gbl_sto_data != nullptr ? &gbl_sto_data[s] : nullptr;
}
void put_status(PIB* pib, int32_t TS_STO_STATUS::*field, int32_t value) {
  if (TS_STO_STATUS* s = status(pib)) ts_put32(&(s->*field), value);
}
int32_t get_status(PIB* pib, int32_t TS_STO_STATUS::*field) {
  TS_STO_STATUS* s = status(pib);
  return s != nullptr ? ts_get32(&(s->*field)) : 0;
}

class Emits : public strsrv::Stream {
 public:
  Emits() : Stream(kSpec) {}

  std::atomic<uint32_t> last_full_report{0};
  std::atomic<uint32_t> bad_completes{0};

  // Sets `bits` on all 16 block flags words and wakes the client.
  void mark_all(PIB* pib, uint32_t bits, int32_t wait = -1) {
    Inst* v = of(pib);
    if (v->block == nullptr) return;
    const CS_RC rc = cs_mutexsem_request(v->hMutex, wait);
    if (rc != CS_RC_OK && rc != CS_RC_OWNER_DIED) return;
    for (int p = 0; p < STREAM_BLOCKS; ++p)
      st(v->block->alFlags[p],
         static_cast<int32_t>(static_cast<uint32_t>(ld(v->block->alFlags[p])) | bits));
    unlock(v);
    cs_eventsem_post(v->hEvent);
  }
  void mark_eod(PIB* pib) { mark_all(pib, STO_FLAG_EOD); }

  void clear_for_stream(PIB* pib, const STREAM_TICKET* t) {
    Inst* v = of(pib);
    if (!lock(v)) return;
    // The start keeps the message ring: a client that reported ready
    // before the start was served is not forgotten.
    strblk::clear_blocks(v->block, true);
    if (t != nullptr) put_format(v->block, *t);
    unlock(v);
  }

  int sto_init(PIB* pib, HTLDS req, HTLDS rep, int16_t* funrc, int32_t* aux) {
    Inst* v = of(pib);
    const auto every_case = [&] {
      v->last_uio_time = strsrv::kNoUioTime;
      v->call_discards = 0;
      put_status(pib, &TS_STO_STATUS::play_type, 0);
      put_status(pib, &TS_STO_STATUS::voice_event, 0);
      put_status(pib, &TS_STO_STATUS::stop_event, 0);
      put_status(pib, &TS_STO_STATUS::prompt_played, 0);
    };
    const auto refuse = [&](int16_t rc, int32_t a, const char* text) {
      ts_loginterr(pib, 1, "%s", text);
      *funrc = rc;
      *aux = a;
      set_state(pib, STREAM_INACTIVE);
      every_case();
      return kDone;
    };
    STREAM_INITCMD c;
    int32_t why = 0;
    char text[48];
    if (const int16_t rc = read_init(pib, req, STO_INITCMD_LEN, true, &c, &why, text); rc != 0)
      return refuse(rc, why, text);
    v->echo = (c.ulFlags & STR_FLAG_ECHO) != 0 ? 1 : 0;
    v->beep = (c.ulFlags & STR_FLAG_BEEP) != 0 ? 1 : 0;
    put_status(pib, &TS_STO_STATUS::echo_needed, v->echo);
    STREAM_TICKET& t = v->ticket;
    fill_ticket(t, pib, c, STO_TICKET_LEN, STO_PARM_LEN);
    t.ulBlockLength = 0;
    if (!lock(v)) {
      ts_loginterr(pib, 1, "STO init mutex wait %d", 0);
      *funrc = -3;
      set_state(pib, STREAM_INACTIVE);
      return kFatal;
    }
    strblk::clear_blocks(v->block);
    strblk::map_pages(v->block, STO_BLOCK_SIZE);
    put_format(v->block, t);
    v->client_ready = 0;
    v->discard = 0;
    unlock(v);
    cs_eventsem_reset(v->hEvent);
    const int16_t arc = TLDS_Append(pib, rep, STRD_INITREP, STO_TICKET_LEN, &t);
    every_case();
    if (arc != TLDS_OK) {
      ts_loginterr(pib, 1, "STO init append resp %d", arc);
      *funrc = -3;
      set_state(pib, STREAM_INACTIVE);
      return kFatal;
    }
    set_state(pib, STREAM_INIT);
    return kDone;
  }

  int sto_start(PIB* pib, HTLDS req, int16_t* funrc, int32_t* aux) {
    Inst* v = of(pib);
    put_status(pib, &TS_STO_STATUS::voice_event, 0);
    put_status(pib, &TS_STO_STATUS::stop_event, 0);
    put_status(pib, &TS_STO_STATUS::prompt_played, 0);
    v->call_discards = 0;
    const int result = begin_start(pib, req, 3, 4, funrc, aux);
    if (result < 0) return kDone;
    v->stream_start = tick();
    v->discard = 0;
    clear_for_stream(pib, nullptr);
    set_state(pib, STREAM_START);
    return result;
  }

  int stream_request(PIB* pib, uint16_t function, HTLDS req, uint32_t, HTLDS rep, int16_t* funrc,
                     int32_t* aux, const char** exit_text) override {
    Inst* v = of(pib);
    switch (function) {
      case STO_FUNC_INIT: {
        const int r = sto_init(pib, req, rep, funrc, aux);
        if (r == kFatal) *exit_text = "STO init";
        return r;
      }
      case STO_FUNC_START:
        return sto_start(pib, req, funrc, aux);
      case STO_FUNC_STOP:
        v->discard = 1;
        if (state(pib) == STREAM_INACTIVE) {
          *funrc = 3;
          *aux = 3;
          return kDone;
        }
        if (state(pib) == STREAM_STREAMING) stop_player(pib, false);
        mark_eod(pib);
        set_state(pib, STREAM_STOP);
        return kDone;
      default:  // STO_FUNC_END
        v->discard = 1;
        if (state(pib) == STREAM_INACTIVE) {
          *funrc = 3;
          *aux = 4;
          return kDone;
        }
        if (state(pib) == STREAM_STREAMING) stop_player(pib, false);
        mark_all(pib, STO_FLAG_STOPPED);
        set_state(pib, STREAM_INACTIVE);
        return kDone;
    }
  }

  int stream_message(PIB* pib, uint16_t type, const uint8_t* data, uint16_t len, uint32_t sender,
                     const char** exit_text) override {
    Inst* v = of(pib);
    if (type == STOID_INFOREQ) {
      STOID_INFOREQ_DATA q{};
      std::memcpy(&q, data, len < sizeof q ? len : sizeof q);
      v->sender_comp = MSG_ADDR_COMP(q.ulSender);
      v->sender_inst = MSG_ADDR_INST(q.ulSender);
      v->player_comp = MSG_ADDR_COMP(q.ulPlayer);
      v->player_inst = MSG_ADDR_INST(q.ulPlayer);
      STOID_INFOREP_DATA r{};
      r.ulEcho = static_cast<uint32_t>(v->echo.load());
      r.ulBeep = static_cast<uint32_t>(v->beep.load());
      r.ulConnect = v->ticket.ulConnect;
      r.ulRate = v->ticket.ulRate;
      r.ulSampleSize = v->ticket.ulSampleSize;
      r.lEncoding = static_cast<int32_t>(v->ticket.ulEncoding);
      r.ulBlockSize = STO_BLOCK_LEN;
      r.pfnWrite = sto_uiofunc;
      const int rc = send_element(pib, sender, STOID_INFOREP, &r, sizeof r);
      if (rc != MSG_OK) {
        ts_loginterr(pib, 1, "STO info response error %d", rc);
        *exit_text = "STO info";
        return kFatal;
      }
      set_state(pib, STREAM_STREAMING);
      put_status(pib, &TS_STO_STATUS::play_type, MSG_ADDR_COMP(sender));
      return kDone;
    }
    if (type == STOID_RECEND) {
      set_state(pib, STREAM_STOP);
      CS_LOCALTIME t{};
      cs_getlocaltime(&t);
      trf(pib, "%02u:%02u:%02u.%02u end of data", t.hour, t.minute, t.second, t.hundredths);
      mark_eod(pib);
      return kDone;
    }
    tr(pib, "invalid first elem type", type);
    return kDone;
  }

  // STREAM_MSG_COMPLETE: frees the block and the oldest ring position.
  void block_complete(PIB* pib, int32_t block) {
    Inst* v = of(pib);
    if (block < 0 || block >= STREAM_BLOCKS) {
      ++v->bad_values;
      tr(pib, "complete of invalid block", block);
      return;
    }
    if (!lock(v)) return;
    STREAM_HDR* h = v->block;
    st(h->alInUse[block], 0);
    int cur = strblk::index_in(ld(h->lCurrent), STREAM_BLOCKS);
    int active = ld(h->lActive);
    if (active < 0) active = 0;
    if (active > STREAM_BLOCKS) active = STREAM_BLOCKS;
    const int p = strblk::wrap((cur < 0 ? 0 : cur) - active + 1, STREAM_BLOCKS);
    st(h->alRing[p], 0);
    st(h->alFlags[p], static_cast<int32_t>(static_cast<uint32_t>(ld(h->alFlags[p])) &
                                           (STO_FLAG_EOD | STO_FLAG_STOPPED)));
    st(h->lActive, active > 0 ? active - 1 : 0);
    unlock(v);
  }

  int stream_event(PIB* pib, const char** exit_text) override {
    Inst* v = of(pib);
    int32_t number = 0, datum = 0;
    int left = 0;
    if (!lock(v)) return kDone;
    const bool got = strblk::msg_take(v->block, &number, &datum, &left);
    if (left == 0) cs_eventsem_reset(v->hMsg);
    unlock(v);
    if (!got) return kDone;
    trf(pib, "stream msg %d data %d", number, datum);
    const int32_t now = state(pib);
    switch (number) {
      case STREAM_MSG_COMPLETE:
        block_complete(pib, datum);
        return kDone;
      case STREAM_MSG_VOICE:
        put_status(pib, &TS_STO_STATUS::voice_event, 1);
        if (now == STREAM_STREAMING) {
          if (v->sender_comp.load() == v->player_comp.load()) {
            tr(pib, "player == sender");
          } else if (!stop_instance(pib, v->sender_comp, v->sender_inst, true, true)) {
            *exit_text = "STO stop play";
            return kFatal;
          }
        }
        return kDone;
      case STREAM_MSG_STOP:
        put_status(pib, &TS_STO_STATUS::stop_event, 1);
        if (now == STREAM_STREAMING) {
          set_state(pib, STREAM_STOP);
          bool ok = stop_player(pib, true);
          if (ok && v->sender_comp.load() != v->player_comp.load()) {
            if (get_status(pib, &TS_STO_STATUS::voice_event) != 0 ||
                get_status(pib, &TS_STO_STATUS::prompt_played) != 0) {
              const int16_t s = strsrv::session_of(pib);
              const int16_t vp = s >= 0 ? ts_get16(&SesSrvTbl[s][COMP_VP]) : -1;
              // A session without a voice instance has no prompt to stop.
              if (vp >= 0) ok = stop_instance(pib, COMP_VP, vp, false, true);
            } else {
              ok = stop_instance(pib, v->sender_comp, v->sender_inst, true, true);
            }
          }
          mark_eod(pib);
          if (!ok) {
            *exit_text = "STO stop";
            return kFatal;
          }
        } else if (now == STREAM_START) {
          tr(pib, "streaming - no data");
          set_state(pib, STREAM_STOP);
          mark_eod(pib);
        } else if (now != STREAM_INACTIVE) {
          tr(pib, "notact status");
          set_state(pib, STREAM_STOP);
        }
        return kDone;
      case STREAM_MSG_READY:
        v->client_ready = 1;
        send_held(pib, 0, STRD_STARTCMD);
        return kDone;
      case STREAM_MSG_CLOSE: {
        v->client_ready = 0;
        bool ok = true;
        if (now == STREAM_STREAMING) ok = stop_player(pib, true);
        set_state(pib, STREAM_INACTIVE);
        put_status(pib, &TS_STO_STATUS::voice_event, 0);
        put_status(pib, &TS_STO_STATUS::stop_event, 0);
        put_status(pib, &TS_STO_STATUS::prompt_played, 0);
        reset_block(pib);
        drop_client(pib);
        if (!ok) {
          *exit_text = "STO close";
          return kFatal;
        }
        return kDone;
      }
      default:
        tr(pib, "inv stream msg", number);
        return kDone;
    }
  }

  int client_died(PIB* pib, const char** exit_text) override {
    client_died_message(pib, kMsgClientDied);
    return end_client(pib, "STO client died", exit_text);
  }

  void stream_exiting(PIB* pib) override {
    mark_all(pib, STO_FLAG_STOPPED);
    end_stream(pib);
  }

  // The write callback.
  int write(int instance, const char* buffer, unsigned n) {
    PIB* pib = this->pib(instance);
    if (pib == nullptr) return -1;
    Inst* v = of(pib);
    v->uio_pos = 1650;
    v->last_uio = tick();
    const int32_t now = state(pib);
    const bool ended = now == STREAM_INACTIVE || now == STREAM_STOP;
    int result = static_cast<int>(n);
    if (v->discard != 0) {
      tr(pib, "!! UIO data discarded !!");
      ++v->end_discards;
      if (ended && n == STO_BLOCK_LEN) {
        ++v->disc_force_stops;
        result = -1;
      }
    } else {
      if (const int32_t gap = uio_gap(v); gap >= 0) {
        tr(pib, "UIO time difference", gap);
        if (gap > 400) tr(pib, "UIO ERROR: time difference too great", gap);
      }
      if (ended) {
        if (n == STO_BLOCK_LEN) {
          tr(pib, "UIO inval status force stop");
          ++v->force_stops;
          result = -1;
        } else {
          tr(pib, "UIO inval status end block");
        }
      } else {
        set_state(pib, STREAM_STREAMING);
        store(pib, v, buffer, n);
      }
    }
    v->uio_pos = 1656;
    v->last_size = n;
    v->last_ret = result;
    return result;
  }

  void store(PIB* pib, Inst* v, const char* buffer, unsigned n) {
    const CS_RC rc = cs_mutexsem_request(v->hMutex, kCallbackLockWait);
    if (rc != CS_RC_OK && rc != CS_RC_OWNER_DIED) {
      tr(pib, "UIO Warning: cache busy, data discarded");
      ++v->total_discards;
      ++v->call_discards;
      return;
    }
    const int d = strblk::choose_free(v->block, STREAM_BLOCKS);
    if (d < 0) {
      unlock(v);
      tr(pib, "UIO Warning: cache full, data discarded");
      ++v->total_discards;
      ++v->call_discards;
      if (report_due(last_full_report)) system_message(pib, kMsgCacheFull);
      return;
    }
    int32_t len = static_cast<int32_t>(n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n);
    if (len > STO_BLOCK_LEN) {
      tr(pib, "UIO datalen greater than block size");
      len = STO_BLOCK_LEN;
    }
    if (len < STO_BLOCK_LEN) v->discard = 1;
    const int32_t flags = get_status(pib, &TS_STO_STATUS::prompt_played) != 0 ? STO_FLAG_PROMPT : 0;
    strblk::fill(v->block, STO_HDR_WORDS, STREAM_BLOCKS, d, STO_BLOCK_LEN, buffer, len, flags);
    unlock(v);
    cs_eventsem_post(v->hEvent);
  }

  int stop_instances(PIB*) override {
    for (int i = 0; i < defined(); ++i)
      if (PIB* p = pib(i)) mark_all(p, STO_FLAG_STOPPED, 3000);
    return 0;
  }

  void dump_head(FILE* f) override {
    Stream::dump_head(f);
    std::fprintf(f, "\nGlobal Stream Out Data Array at %p\n", static_cast<void*>(gbl_sto_data));
    for (uint16_t s = 0; gbl_sto_data != nullptr && s < usNumSessions; ++s) {
      TS_STO_STATUS& g = gbl_sto_data[s];
      std::fprintf(f,
                   "  Sess %u - %s echo_needed=%d play_type=%d voice_event=%d stop_event=%d "
                   "prompt_played=%d\n",
                   s, strsrv::state_word(ts_get32(&g.state)), ts_get32(&g.echo_needed),
                   ts_get32(&g.play_type), ts_get32(&g.voice_event), ts_get32(&g.stop_event),
                   ts_get32(&g.prompt_played));
    }
  }

  void dump_inst(FILE* f, Inst* v) override {
    std::fprintf(f, "STO inst data at %p, echo cancel=%d, beep=%d", static_cast<void*>(v),
                 v->echo.load(), v->beep.load());
    strsrv::dump_handles(f, v);
    strsrv::dump_client_state(f, v);
    std::fprintf(f, "\n");
    std::fprintf(f,
                 "    uio pos=%d, last_uio_time=%u %X last_uio_gap=%u, last_uio_size=%u, "
                 "last_uio_ret=%d\n",
                 v->uio_pos.load(), static_cast<unsigned>(v->last_uio_time.load()),
                 static_cast<unsigned>(v->last_uio_time.load()),
                 static_cast<unsigned>(v->last_gap.load()), v->last_size.load(),
                 v->last_ret.load());
    std::fprintf(f,
                 "    sender: comp=%d inst=%d, player: comp=%d inst=%d, client: pid=%u "
                 "handle=%X\n",
                 v->sender_comp.load(), v->sender_inst.load(), v->player_comp.load(),
                 v->player_inst.load(), v->client_pid.load(),
                 static_cast<unsigned>(v->client_handle.load()));
    strsrv::dump_discards(f, v);
    std::fprintf(f,
                 "    last_uio=%u sto_starttime=%u end_discards=%u, force_stops=%u, "
                 "disc_force_stops=%u\n",
                 v->last_uio.load(), v->stream_start.load(), v->end_discards.load(),
                 v->force_stops.load(), v->disc_force_stops.load());
    strsrv::dump_ticket_block(f, v, stream(), false);
  }
};

Emits& emits() {
  static vsbase::Forever<Emits> e;
  return *e;
}

int sto_uiofunc(int instance, char* buffer, unsigned n) {
  return emits().write(instance, buffer, n);
}

}  // namespace

SUBSRV_EXPORTS(emits())
