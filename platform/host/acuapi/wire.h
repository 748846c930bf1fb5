// The far end's commands as records: every acusim_* control is one request
// and one reply, in this process or across the control socket, so one
// parser serves both. A request is a 12-byte header {u32 magic, u16 op,
// u16 version, u32 payload length} and the payload; a reply {u32 magic,
// i32 result, u32 length} and its data. Fields are little-endian; a text is
// a u16 length and its bytes. A request whose length, fields or texts do not
// fit what its op takes is refused (ACUSIM_REFUSED) before anything runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace acusim::wire {

constexpr std::uint32_t kMagic = 0x4D495341;  // "ASIM"
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeader = 12;
constexpr std::size_t kMaxPayload = 65536;
constexpr std::size_t kMaxRequest = kHeader + kMaxPayload;

enum Op : std::uint16_t {
  kReset = 1,
  kSetCards,
  kSetPort,
  kRing,
  kNumbers,
  kClear,
  kPlan,
  kReject,
  kHold,
  kTransit,
  kTransitRead,
  kCall,
  kWaitArmed,
  kWaitState,
  kRxBytes,
  kRxSilence,
  kRxDigits,
  kTxRead,
  kTxDigits,
  kJoin,
  kNow,
  kOutput,
  kLogCount,
  kLogGet,
  kLogFind,
  kFail,
  kFailClear,
  kWaitDigits,
};

class Writer {
 public:
  Writer& u8(std::uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Writer& u16(std::uint16_t v) { return le(v, 2); }
  Writer& u32(std::uint32_t v) { return le(v, 4); }
  Writer& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
  Writer& i64(std::int64_t v) { return le(static_cast<std::uint64_t>(v), 8); }
  Writer& text(const std::string& s) {
    u16(static_cast<std::uint16_t>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Writer& bytes(const void* p, std::size_t n) {
    u32(static_cast<std::uint32_t>(n));
    const auto* c = static_cast<const std::uint8_t*>(p);
    b_.insert(b_.end(), c, c + n);
    return *this;
  }
  const std::vector<std::uint8_t>& data() const { return b_; }
  std::vector<std::uint8_t>& data() { return b_; }

 private:
  Writer& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<std::uint8_t> b_;
};

// Reads fields in order; a read past the end, or a text or byte run longer
// than its bound, leaves ok() false and answers zeros from then on.
class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? n_ - at_ : 0; }
  bool done() const { return ok_ && at_ == n_; }
  std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
  std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(le(4))); }
  std::int64_t i64() { return static_cast<std::int64_t>(le(8)); }
  // A text of at most max bytes without NUL.
  std::string text(std::size_t max);
  // A byte run of at most max bytes.
  std::vector<std::uint8_t> bytes(std::size_t max);

 private:
  std::uint64_t le(int n);
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// A request of op with the payload.
std::vector<std::uint8_t> request(Op op, const Writer& payload);
// A reply with the result and data.
std::vector<std::uint8_t> reply(std::int32_t result, const Writer& data);
// Serves one request in this process: its reply. Never throws; a malformed
// request is refused.
std::vector<std::uint8_t> serve(const std::uint8_t* req, std::size_t len);
// Splits a reply: false when it is malformed.
bool parse_reply(const std::vector<std::uint8_t>& r, std::int32_t* result, Reader* data);

// The longest a served wait may last (real ms, -1 none); the fuzz harness
// bounds it.
void set_wait_cap(long ms);
// Every request the controls make is handed to tap first (the fuzz
// harness's seeds); null: none.
using Tap = void (*)(const std::vector<std::uint8_t>& request);
void set_tap(Tap tap);
Tap tap();

}  // namespace acusim::wire
