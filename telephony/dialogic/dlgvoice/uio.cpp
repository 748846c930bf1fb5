// DLGVOICE: the user-I/O callbacks that the voice library calls on its own
// threads while an instance's channel plays or records.
//
// Handles: instance + 1 (plays and records into buffers), instance + 501
// (records whose data is discarded: disconnect detection and call status),
// instance + 1001 (play-in and records into a stream).
#include <cstdio>

#include "dlgvoice.h"
#include "phsubr.h"
#include "sysk_sem.h"

namespace dlgvoice {
namespace {

// The instance a handle names, -1 for none.
int instance_of(int handle) {
  int b = -1;
  if (handle >= kHandleStream)
    b = handle - kHandleStream;
  else if (handle >= kHandleDiscard)
    b = handle - kHandleDiscard;
  else if (handle >= kHandleRecord)
    b = handle - kHandleRecord;
  return b < comp().usDefined ? b : -1;
}

}  // namespace

int playuio(int handle, char* buffer, unsigned length) {
  const int b = instance_of(handle);
  if (b < 0 || comp().aPlay == nullptr) return -1;
  if (handle >= kHandleStream) {
    PlayCtl& p = comp().aPlay[b];
    if (ld(p.lActive) == 0 || p.pfnRead == nullptr) return 0;
    return p.pfnRead(p.lStiInst, buffer, length);
  }
  return play_read(b, buffer, length);
}

int recorduio(int handle, char* buffer, unsigned length) {
  const int b = instance_of(handle);
  PIB* pib = instance_pib(b);
  if (pib == nullptr) return -1;
  VoiceInst* v = vi(pib);
  st(v->ulLastRecUio, now_ms());
  std::atomic_ref<uint32_t>(v->ulRecUioBytes).fetch_add(length, std::memory_order_relaxed);
  if (handle >= kHandleDiscard && handle < kHandleStream) return static_cast<int>(length);
  if (handle >= kHandleStream) {
    RecCtl* all = comp().aRec;
    if (all == nullptr || all[b].pfnWrite == nullptr) return -1;
    if (ld(v->ulRecUioBytes) > length) cs_eventsem_post(v->hUioEvent);
    return all[b].pfnWrite(all[b].lStoInst, buffer, length);
  }
  return record_write(b, buffer, length);
}

long seekuio(int handle, long offset, int origin) {
  const long magnitude = offset < 0 ? -offset : offset;
  RecCtl* all = comp().aRec;
  const int b = instance_of(handle);
  if (handle > kHandleDiscard - 1 || b < 0 || all == nullptr || ld(all[b].lActive) == 0)
    return magnitude;
  RecCtl& r = all[b];
  PIB* pib = r.pib;
  long result = offset;
  long pos;
  if (origin == SEEK_SET) {
    pos = offset - static_cast<long>(r.ulSent);
    if (pos < 0) {
      tr(pib, "seek outside buffer", static_cast<int>(pos));
      pos = 0;
    }
  } else if (origin == SEEK_CUR) {
    pos = r.lPos + offset;
    if (pos < 0) {
      tr(pib, "seek_cur outside buffer", static_cast<int>(pos));
      pos = 0;
    }
    result = pos + static_cast<long>(r.ulSent);
  } else {
    ts_loginterr(pib, 1, "recseekuio invalid origin %d", origin);
    return -1;
  }
  r.lPos = static_cast<int32_t>(pos);
  r.lLeft = static_cast<int32_t>(static_cast<long>(r.ulBufLen) - pos);
  return result;
}

}  // namespace dlgvoice
