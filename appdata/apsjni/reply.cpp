// Reply handles and bounded reads of replies (reply.h).
#include "reply.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "vsbase/futex.h"

namespace apsjni {
namespace {

// ---- Reply handles ------------------------------------------------------------

// pp_resp: the tag in bits 24 to 31, the serial of the handle's session in
// bits 11 to 23, the handle in bits 0 to 10.
constexpr uint32_t kTag = 0x5Au << 24;
constexpr uint32_t kSerialMask = 0x1FFF;
constexpr int kHandleBits = 11;

struct Slot {
  VADReply reply = nullptr;
  uint32_t serial = 0;
};

struct Replies {
  vsbase::FutexLock lock;
  std::array<Slot, VAD_MAX_SESSIONS + 1> slots{};  // guarded by lock
};

Replies& replies() {
  static Replies r;
  return r;
}

// The slot index of a handle argument (its low 16 bits); 0 for none.
std::size_t slot_of(int32_t handle) {
  const uint32_t h = static_cast<uint32_t>(handle) & 0xFFFF;
  return h >= 1 && h <= VAD_MAX_SESSIONS ? h : 0;
}

void renew(int32_t handle) {
  const std::size_t i = slot_of(handle);
  if (i == 0) return;
  Replies& r = replies();
  std::lock_guard g(r.lock);
  r.slots[i].reply = nullptr;
  r.slots[i].serial = (r.slots[i].serial + 1) & kSerialMask;
}

}  // namespace

void session_opened(int32_t handle) { renew(handle); }
void session_closed(int32_t handle) { renew(handle); }

int32_t keep_reply(int32_t handle, VADReply reply) {
  const std::size_t i = slot_of(handle);
  if (i == 0) return 0;
  Replies& r = replies();
  std::lock_guard g(r.lock);
  r.slots[i].reply = reply;
  return static_cast<int32_t>(kTag | (r.slots[i].serial << kHandleBits) | static_cast<uint32_t>(i));
}

Reply::Reply(int32_t pp_resp) {
  const uint32_t v = static_cast<uint32_t>(pp_resp);
  if ((v & 0xFF000000u) != kTag) return;
  const std::size_t i = v & ((1u << kHandleBits) - 1);
  if (i == 0 || i > VAD_MAX_SESSIONS) return;
  Replies& r = replies();
  std::lock_guard g(r.lock);
  if (r.slots[i].serial == ((v >> kHandleBits) & kSerialMask))
    p_ = static_cast<const uint8_t*>(r.slots[i].reply);
}

int32_t Reply::i32(std::size_t offset) const {
  int32_t v = 0;
  if (fits(offset, sizeof v)) std::memcpy(&v, p_ + offset, sizeof v);
  return v;
}

int16_t Reply::i16(std::size_t offset) const {
  int16_t v = 0;
  if (fits(offset, sizeof v)) std::memcpy(&v, p_ + offset, sizeof v);
  return v;
}

bool Reply::entry(int64_t index, int64_t count, std::size_t base, std::size_t width) const {
  if (p_ == nullptr || index < 0 || index >= count) return false;
  const uint64_t at = base + static_cast<uint64_t>(index) * width;
  return at <= VAD_MAX_REPLY && fits(static_cast<std::size_t>(at), width);
}

namespace {

// Statement entries from `next` on, up to the count at `count_at`.
std::vector<std::size_t> statement_entries(const Reply& r, std::size_t count_at, std::size_t next) {
  std::vector<std::size_t> at;
  const int32_t count = r.i32(count_at);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = r.i32(next + offsetof(VADCTLStatement, n));
    if (!r.fits(next, sizeof(VADCTLStatement)) || n < 0 || n > kValueMax ||
        !r.fits(next + sizeof(VADCTLStatement), static_cast<std::size_t>(n) + 1))
      break;
    at.push_back(next);
    next += sizeof(VADCTLStatement) + static_cast<std::size_t>(n) + 1;
  }
  return at;
}

}  // namespace

std::vector<std::size_t> global_entries(const Reply& r) {
  return statement_entries(r, offsetof(VADRpGlobals, count), sizeof(VADRpGlobals));
}

std::vector<std::size_t> page_entries(const Reply& r) {
  return statement_entries(r, offsetof(VADRpStmts, count), sizeof(VADRpStmts));
}

std::size_t record_length(const Reply& r) {
  if (!r) return 0;
  const int32_t n = r.i32(offsetof(VADRpRecord, n));
  return n > 0 ? std::min<std::size_t>(n, VAD_MAX_REPLY - sizeof(VADRpRecord)) : 0;
}

std::size_t segment_text_length(const Reply& r) {
  if (!r) return 0;
  constexpr std::size_t room = VAD_MAX_REPLY - sizeof(VADRpText);
  const int32_t count = r.i32(offsetof(VADRpText, n));
  const std::size_t most = count >= 0 ? std::min<std::size_t>(count, room) : room;
  return ::strnlen(r.at(sizeof(VADRpText)), most);
}

}  // namespace apsjni
