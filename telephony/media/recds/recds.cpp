// RECDS: the stream-in sub-server (component 15). Each instance carries
// audio that a client process puts into its stream block into the call:
// the session's voice instance pulls it through the read callback while it
// plays.
#include <cstring>

#include "modbind.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "strsrv.h"
#include "sysk_file.h"
#include "sysk_proc.h"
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

constexpr int16_t kMsgClientDied = 3972;
constexpr int16_t kMsgCacheEmpty = 3973;

int sti_uiofunc(int instance, char* buffer, unsigned n);

const strsrv::Spec kSpec{COMP_STI,     "Stream In",  "STI",         STR_IN_BLOCK,   STR_IN_MUTEX,
                         STR_IN_EVENT, STR_IN_MSG,   STI_HDR_WORDS, STI_BLOCK_SIZE, 0,
                         "\n",         &Inst::hEvent};

STREAM_IN_HDR* in_hdr(Inst* v) { return reinterpret_cast<STREAM_IN_HDR*>(v->block); }

class Recds : public strsrv::Stream {
 public:
  Recds() : Stream(kSpec) {}

  std::atomic<uint32_t> last_empty_report{0};

  // The instance's own block length and block count (never the block's
  // word 18, which the client can write).
  static int32_t block_length(const Inst* v) { return v->block_len.load(); }

  // Queues a message for the client: 1408 when the ring is full.
  int send_client_message(PIB* pib, int32_t number, int32_t datum) {
    Inst* v = of(pib);
    if (v->block == nullptr || !lock(v)) return 1400;
    const bool queued = strblk::msg_put(v->block, number, datum);
    unlock(v);
    if (!queued) {
      tr(pib, "message Q overflow msg_num", number);
      return 1408;
    }
    cs_eventsem_post(v->hMsg);
    return 0;
  }

  // The voice instance of the session, -1 none.
  static int16_t voice_of(PIB* pib) {
    const int16_t s = strsrv::session_of(pib);
    return s >= 0 && SesSrvTbl != nullptr ? ts_get16(&SesSrvTbl[s][COMP_VP]) : -1;
  }

  void every_case(Inst* v) {
    v->call_discards = 0;
    v->last_read = -1;
    v->end_pending = 0;
    v->phase = 1;
  }

  // Clears the blocks, the rings and the end-of-data flag (under the mutex).
  void clear_stream(Inst* v) {
    strblk::clear_blocks(v->block);
    strblk::map_pages(v->block, STI_BLOCK_SIZE);
    st(in_hdr(v)->lEod, 0);
  }

  int sti_init(PIB* pib, HTLDS req, HTLDS rep, int16_t* funrc, int32_t* aux,
               const char** exit_text) {
    Inst* v = of(pib);
    const auto refuse = [&](int16_t rc, int32_t a, const char* text) {
      ts_loginterr(pib, 1, "%s", text);
      *funrc = rc;
      *aux = a;
      set_state(pib, STREAM_INACTIVE);
      v->last_uio_time = strsrv::kNoUioTime;
      every_case(v);
      return kDone;
    };
    STREAM_INITCMD c;
    int32_t why = 0;
    char text[48];
    if (const int16_t rc = read_init(pib, req, STI_INITCMD_LEN, false, &c, &why, text); rc != 0)
      return refuse(rc, why, text);
    if (c.ulBlockCode < 1 || c.ulBlockCode > 3) return refuse(-5, 5, "STI unsupported block size");
    STREAM_TICKET t = v->ticket;
    fill_ticket(t, pib, c, STI_TICKET_LEN, STI_PARM_LEN);
    t.ulBlockLength = 1024u << c.ulBlockCode;
    const int16_t vp = voice_of(pib);
    if (vp >= 0) {
      const int16_t zero = 0;
      const int rc = send_element(pib, MSG_ADDR(COMP_VP, vp), VPID_STIRESET, &zero, sizeof zero);
      if (rc != MSG_OK) ts_loginterr(pib, 1, "STI reset ready msg error %d", rc);
    }
    if (!lock(v)) {
      ts_loginterr(pib, 1, "STI init mutex wait %d", 0);
      *funrc = -3;
      set_state(pib, STREAM_INACTIVE);
      *exit_text = "STI init";
      return kFatal;
    }
    v->ticket = t;
    v->block_len = static_cast<int32_t>(t.ulBlockLength);
    v->bytes_per_s = static_cast<int32_t>(t.ulSampleSize * t.ulRate / 8u);
    clear_stream(v);
    // A word the instance has not taken yet is the previous client's: a
    // late close must not end the stream set up now.
    const bool left = ld(in_hdr(v)->lClientMsg) == STREAM_MSG_CLOSE;
    st(in_hdr(v)->lClientMsg, 0);
    put_format(v->block, t);
    st(v->block->lBlockLength, static_cast<int32_t>(t.ulBlockLength));
    v->client_ready = 0;
    v->discard = 0;
    unlock(v);
    if (left) drop_client(pib);
    cs_eventsem_reset(v->hMsg);
    const int16_t arc = TLDS_Append(pib, rep, STRD_INITREP, STI_TICKET_LEN, &t);
    v->last_uio_time = strsrv::kNoUioTime;
    every_case(v);
    if (arc != TLDS_OK) {
      ts_loginterr(pib, 1, "STI init append resp %d", arc);
      *funrc = -3;
      set_state(pib, STREAM_INACTIVE);
      *exit_text = "STI init";
      return kFatal;
    }
    set_state(pib, STREAM_INIT);
    return kDone;
  }

  int sti_start(PIB* pib, HTLDS req, int16_t* funrc, int32_t* aux) {
    Inst* v = of(pib);
    every_case(v);
    const int result = begin_start(pib, req, 2, 3, funrc, aux);
    if (result < 0) return kDone;
    const bool ready = result == kDone;
    v->discard = 0;
    v->first_seen = 0;
    if (lock(v)) {
      clear_stream(v);
      unlock(v);
    }
    set_state(pib, STREAM_START);
    if (ready) send_client_message(pib, STREAM_MSG_READY, -1);
    return result;
  }

  int stream_request(PIB* pib, uint16_t function, HTLDS req, uint32_t, HTLDS rep, int16_t* funrc,
                     int32_t* aux, const char** exit_text) override {
    switch (function) {
      case STO_FUNC_INIT:
        return sti_init(pib, req, rep, funrc, aux, exit_text);
      case STO_FUNC_START:
        return sti_start(pib, req, funrc, aux);
      case STO_FUNC_STOP:
      default: {
        const bool stop = function == STO_FUNC_STOP;
        if (state(pib) == STREAM_INACTIVE) {
          *funrc = 2;
          *aux = stop ? 3 : 4;
          return kDone;
        }
        if (state(pib) == STREAM_STREAMING) stop_player(pib, false);
        send_client_message(pib, stop ? STREAM_MSG_STOP : STREAM_MSG_CLOSE, 0);
        set_state(pib, stop ? STREAM_STOP : STREAM_INACTIVE);
        return kDone;
      }
    }
  }

  int stream_message(PIB* pib, uint16_t type, const uint8_t* data, uint16_t len, uint32_t sender,
                     const char** exit_text) override {
    Inst* v = of(pib);
    if (type == STIID_INFOREQ) {
      STIID_INFOREQ_DATA q{};
      std::memcpy(&q, data, len < sizeof q ? len : sizeof q);
      v->player_comp = MSG_ADDR_COMP(q.ulSender);
      v->player_inst = MSG_ADDR_INST(q.ulSender);
      STIID_INFOREP_DATA r{};
      r.ulConnect = v->ticket.ulConnect;
      r.ulRate = v->ticket.ulRate;
      r.ulSampleSize = v->ticket.ulSampleSize;
      r.lEncoding = static_cast<int32_t>(v->ticket.ulEncoding);
      r.ulBlockSize = static_cast<uint32_t>(block_length(v));
      r.pfnRead = sti_uiofunc;
      const int rc = send_element(pib, sender, STIID_INFOREP, &r, sizeof r);
      if (rc != MSG_OK) {
        ts_loginterr(pib, 1, "STI info response error %d", rc);
        *exit_text = "STI info";
        return kFatal;
      }
      set_state(pib, STREAM_STREAMING);
      return kDone;
    }
    if (type == STIID_PLAYEND) {
      set_state(pib, STREAM_STOP);
      // Mended: the end-of-data flag is set under the block mutex.
      if (lock(v)) {
        st(in_hdr(v)->lEod, 1);
        unlock(v);
      }
      CS_LOCALTIME t{};
      cs_getlocaltime(&t);
      trf(pib, "%02u:%02u:%02u.%02u stop message", t.hour, t.minute, t.second, t.hundredths);
      send_client_message(pib, STREAM_MSG_STOP, 0);
      return kDone;
    }
    tr(pib, "invalid first elem type", type);
    return kDone;
  }

  // One client message from the block (under the mutex): the flags word of
  // the current position, else the client message word, else the first
  // message in a flags word.
  int32_t take_client_message(Inst* v, PIB* pib) {
    STREAM_IN_HDR* h = in_hdr(v);
    const int n = strblk::blocks_of(block_length(v));
    const int cur = n > 0 ? strblk::index_in(ld(h->h.lCurrent), n) : -1;
    if (cur >= 0) {
      const int32_t m = ld(h->h.alFlags[cur]);
      if (m != 0 && m != STREAM_MSG_EOD) {
        st(h->h.alFlags[cur], 0);
        return m;
      }
    }
    const int32_t word = ld(h->lClientMsg);
    if (word != 0) {
      st(h->lClientMsg, 0);
      return word;
    }
    tr(pib, "no message found");
    for (int p = 0; p < n; ++p) {
      const int32_t m = ld(h->h.alFlags[p]);
      // End of data stays with its block.
      if (m != 0 && m != STREAM_MSG_EOD) {
        st(h->h.alFlags[p], 0);
        return m;
      }
    }
    return 0;
  }

  int stream_event(PIB* pib, const char** exit_text) override {
    Inst* v = of(pib);
    if (!lock(v)) return kDone;
    const int32_t m = take_client_message(v, pib);
    cs_eventsem_reset(v->hEvent);
    unlock(v);
    const int32_t now = state(pib);
    switch (m) {
      case 0:
        return kDone;
      case STREAM_MSG_STOP:
        set_state(pib, STREAM_STOP);
        if ((now == STREAM_START || now == STREAM_STREAMING) && v->player_comp.load() != 0 &&
            !stop_player(pib, true)) {
          *exit_text = "STI stop";
          return kFatal;
        }
        return kDone;
      case STREAM_MSG_READY:
        v->client_ready = 1;
        if (v->wait_client != 0) {
          send_held(pib, 0, STRD_STARTCMD);
          send_client_message(pib, STREAM_MSG_READY, -1);
        }
        return kDone;
      case STREAM_MSG_CLOSE:
        return end_client(pib, "STI close", exit_text);
      case STREAM_MSG_FIRST: {
        if (v->first_seen.exchange(1) != 0) return kDone;
        const int16_t vp = voice_of(pib);
        if (vp < 0) {
          ts_loginterr(pib, 1, "STI first block VP not attached %d", vp);
          return kDone;
        }
        const int16_t zero = 0;
        const int rc = send_element(pib, MSG_ADDR(COMP_VP, vp), VPID_STIREADY, &zero, sizeof zero);
        if (rc != MSG_OK) ts_loginterr(pib, 1, "STI first block msg error %d", rc);
        return kDone;
      }
      default:
        tr(pib, "inv stream msg", m);
        return kDone;
    }
  }

  int client_died(PIB* pib, const char** exit_text) override {
    client_died_message(pib, kMsgClientDied);
    return end_client(pib, "STI client died", exit_text);
  }

  void stream_exiting(PIB* pib) override {
    send_client_message(pib, STREAM_MSG_CLOSE, 0);
    end_stream(pib);
  }

  // The read callback.
  int read(int instance, char* buffer, unsigned n) {
    PIB* pib = this->pib(instance);
    if (pib == nullptr) return 0;
    Inst* v = of(pib);
    v->uio_pos = 1550;
    if (v->discard != 0) return static_cast<int>(n);
    if (subsrv::tracing(pib)) {
      const int32_t gap = uio_gap(v);
      const int32_t bytes_per_s = v->bytes_per_s;
      if (gap >= 0 && bytes_per_s > 0 && gap > block_length(v) * 1000 / bytes_per_s * 160 / 100)
        tr(pib, "ERROR: time difference too great", gap);
    }
    set_state(pib, STREAM_STREAMING);
    if (!lock(v)) return 0;
    const int32_t blen = block_length(v);
    const int nb = strblk::blocks_of(blen);
    if (nb == 0) {
      unlock(v);
      return 0;
    }
    STREAM_IN_HDR* h = in_hdr(v);
    if (v->end_pending.exchange(0) != 0) {
      unlock(v);
      return 0;
    }
    int p;
    if (ld(h->h.lActive) <= 0) {
      if (v->phase == 2) {
        const uint32_t pause = blen == 8192 ? 200 : blen == 4096 ? 100 : 50;
        for (int k = 0; k < 3 && ld(h->h.lActive) <= 0; ++k) {
          unlock(v);
          cs_thread_sleep(pause);
          if (!lock(v)) return 0;
        }
      } else {
        tr(pib, "Warning: cache empty, data repeated");
        ++v->total_discards;
        ++v->call_discards;
        if (report_due(last_empty_report)) system_message(pib, kMsgCacheEmpty);
      }
    }
    const strblk::Next next = strblk::next_read(&h->h, nb, v->last_read);
    p = next.pos;
    v->last_read = p;
    // A faulty client's index or length never makes us copy past either
    // buffer: at most the block length and (mended) the player's n.
    const strblk::Entry en = strblk::entry(&h->h, nb, p, blen);
    const int block = en.block;
    int32_t length = en.length;
    if (en.bad) ++v->bad_values;
    if (static_cast<uint32_t>(length) > n) length = static_cast<int32_t>(n);
    if (length > 0)
      std::memcpy(buffer,
                  strblk::data_of(&h->h, STI_HDR_WORDS) +
                      static_cast<size_t>(block) * static_cast<size_t>(blen),
                  static_cast<size_t>(length));
    if (ld(h->h.alFlags[p]) == STREAM_MSG_EOD) v->end_pending = 1;
    if (block >= 0) st(h->h.alInUse[block], 0);
    st(h->h.alRing[p], 0);
    st(h->h.alFlags[p], 0);
    int active = ld(h->h.lActive) - 1;
    if (active < 0) active = 0;
    if (active > nb) active = nb;
    st(h->h.lActive, active);
    const bool eod = ld(h->lEod) != 0;
    unlock(v);
    if (length > 0 && !eod && active == nb - 1) send_client_message(pib, STREAM_MSG_READY, block);
    v->phase = v->phase == 1 ? 2 : 0;
    v->uio_pos = 1554;
    return length;
  }

  int stop_instances(PIB*) override {
    for (int i = 0; i < defined(); ++i)
      if (PIB* p = pib(i)) send_client_message(p, STREAM_MSG_CLOSE, 0);
    return 0;
  }

  void dump_head(FILE* f) override {
    Stream::dump_head(f);
    std::fprintf(f, "\nGlobal Stream In Data Array at %p\n", static_cast<void*>(gbl_sti_data));
    for (uint16_t s = 0; gbl_sti_data != nullptr && s < usNumSessions; ++s)
      std::fprintf(f, "  Sess %u - %s\n", s, strsrv::state_word(ts_get32(&gbl_sti_data[s])));
  }

  void dump_inst(FILE* f, Inst* v) override {
    std::fprintf(f, "    inst data at %p", static_cast<void*>(v));
    strsrv::dump_handles(f, v);
    strsrv::dump_client_state(f, v);
    std::fprintf(f, ", uio pos=%d\n", v->uio_pos.load());
    std::fprintf(f, "    sender: comp=%d inst=%d, client: pid=%u handle=%X\n",
                 v->player_comp.load(), v->player_inst.load(), v->client_pid.load(),
                 static_cast<unsigned>(v->client_handle.load()));
    strsrv::dump_discards(f, v);
    strsrv::dump_ticket_block(f, v, stream(), true);
  }
};

Recds& recds() {
  static vsbase::Forever<Recds> r;
  return *r;
}

int sti_uiofunc(int instance, char* buffer, unsigned n) {
  return recds().read(instance, buffer, n);
}

}  // namespace

SUBSRV_EXPORTS(recds())
