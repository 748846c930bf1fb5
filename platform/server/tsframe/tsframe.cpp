// The stand-in sub-servers' instance frame.
#include "tsframe.h"

#include <cstring>

#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "trckit.h"
#include "tsdefs.h"

namespace tsframe {
namespace {

constexpr uint32_t kStack = 32768;
constexpr int32_t kStopWait = 60000;

struct Start {
  Frame* frame;
  PIB* pib;
};

}  // namespace

int Frame::init(PIB* init, uint16_t first, uint16_t number, uint16_t defined, Handler handler) {
  if (static_cast<uint32_t>(first) + number > defined) return 106;
  handler_ = std::move(handler);
  if (pibs_.size() < defined) pibs_.resize(defined, nullptr);
  for (uint16_t i = first; i < first + number; ++i) {
    auto* p = static_cast<PIB*>(ts_calloc(init, sizeof(PIB)));
    if (p == nullptr) return 103;
    p->sSession = -1;
    p->sComp = comp_;
    p->sInst = static_cast<int16_t>(i);
    std::memcpy(reinterpret_cast<uint8_t*>(p) + PIB_SWITCH_FIRST,
                reinterpret_cast<const uint8_t*>(init) + PIB_SWITCH_FIRST, PIB_SWITCH_BYTES);
    tr_trace_init(p);
    pibs_[i] = p;
  }
  for (uint16_t i = first; i < first + number; ++i) {
    auto* s = static_cast<Start*>(ts_calloc(init, sizeof(Start)));
    if (s == nullptr) return 103;
    *s = {this, pibs_[i]};
    if (alive_.fetch_add(1, std::memory_order_acq_rel) == 0) none_alive_.reset();
    uint32_t tid = 0;
    if (cs_thread_begin(thread, kStack, s, &tid) != CS_RC_OK) {
      ts_free(init, s);
      if (alive_.fetch_sub(1, std::memory_order_acq_rel) == 1) none_alive_.post();
      return 101;
    }
  }
  return 0;
}

void Frame::start() { start_.post(); }

void Frame::stop(PIB* pib) {
  if (!stopping_.exchange(true, std::memory_order_acq_rel)) {
    start_.post();
    // A trace flush wakes an instance that waits for a message.
    const uint8_t msg[6] = {TSID_FLUSHTRACE & 0xFF, TSID_FLUSHTRACE >> 8, 2, 0, 0, 0};
    for (PIB* p : pibs_)
      if (p != nullptr) TSMsgPut(pib_address(p), pib, MSG_PRIORITY_HIGH, sizeof msg, msg);
  }
  none_alive_.wait(vsbase::Deadline::after_ms(kStopWait));
}

void Frame::end_trace() {
  for (PIB* p : pibs_)
    if (p != nullptr) tr_trace_stop(p);
}

void Frame::dump(FILE* file) {
  for (PIB* p : pibs_)
    if (p != nullptr) ts_printpib(p, file);
}

void Frame::thread(void* arg) {
  const Start s = *static_cast<Start*>(arg);
  ts_free(s.pib, arg);
  Frame& f = *s.frame;
  f.start_.wait(vsbase::Deadline::never());
  if (!f.stopping_.load(std::memory_order_acquire)) {
    pib_derive_summary(s.pib);
    f.run(s.pib);
  }
  if (f.alive_.fetch_sub(1, std::memory_order_acq_rel) == 1) f.none_alive_.post();
}

void Frame::run(PIB* pib) {
  for (;;) {
    void* data = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t sender = 0;
    if (TSMsgGetLoc(pib, -1, &data, &len, &sender, &handle) != MSG_OK) {
      ts_setinop(pib, nullptr, "get msg");
      return;
    }
    if (stopping_.load(std::memory_order_acquire)) {
      TSMsgGetLocDisp(pib, &handle);
      return;
    }
    HTLDS req = nullptr;
    void* reply = nullptr;
    uint16_t reply_len = 0;
    if (TLDS_Open(pib, &req, len, data, TLDS_READ) == TLDS_OK) {
      uint16_t type = 0, elen = 0;
      void* el = nullptr;
      if (TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &elen, &el) == TLDS_OK) {
        const auto* d = static_cast<const uint8_t*>(el);
        Message m{pib, sender, type, d, elen, req, nullptr, 0, 0};
        if (type == TSD_REQ && elen >= 2) {
          std::memcpy(&m.type, d, 2);
          if (TLDS_Open(pib, &m.reply, 100, nullptr, TLDS_WRITE) == TLDS_OK) {
            const TSD_RET_DATA ret{0, 0, m.type, pib->sInst, 0, type_};
            TLDS_Append(pib, m.reply, TSD_RET, sizeof ret, &ret);
            handler_(m);
            if (TLDS_Close(pib, m.reply, &reply_len, &reply) == TLDS_OK && reply != nullptr) {
              std::memcpy(static_cast<uint8_t*>(reply) + 4, &m.funrc, 2);
              std::memcpy(static_cast<uint8_t*>(reply) + 6, &m.aux, 4);
            }
          }
        } else {
          if (type == TSID_ATTACH && elen >= 4) ts_attachsig(pib, d);
          if (type == TSID_SETTRACE && elen >= 14) {
            uint32_t flags;
            TRACESW sw;
            std::memcpy(&flags, d, 4);
            std::memcpy(&sw, d + 4, sizeof sw);
            tr_change_sw(pib, &sw, static_cast<int>(flags & 1));
          }
          if (type == TSID_FLUSHTRACE) tr_trace_flush(pib);
          handler_(m);
          if (type == TSID_DETACH && elen >= 2) ts_detachsig(pib, d);
        }
      }
      TLDS_Close(pib, req, nullptr, nullptr);
    }
    TSMsgGetLocDisp(pib, &handle);
    if (reply != nullptr) {
      TSMsgPut(sender, pib, MSG_PRIORITY_MED, reply_len, reply);
      TLDS_Free(pib, reply);
    }
  }
}

}  // namespace tsframe
