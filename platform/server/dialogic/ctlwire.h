// Records of a simulator's control commands: every control is one request
// and one reply, in this process or across a control socket, so one parser
// serves both. A request is a 12-byte header {u32 magic, u16 op, u16
// version, u32 payload length} and the payload; a reply {u32 magic, i32
// result, u32 length} and its data. Fields are little-endian; a text is a
// u16 length and its bytes, a byte run a u32 length and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace voxsim::ctl {

constexpr std::size_t kHeader = 12;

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
    if (n != 0) b_.insert(b_.end(), c, c + n);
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
  std::string text(std::size_t max) {
    const std::size_t n = u16();
    if (!ok_ || n > max || n_ - at_ < n || (n != 0 && std::memchr(p_ + at_, 0, n) != nullptr)) {
      ok_ = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p_ + at_), n);
    at_ += n;
    return s;
  }
  // A byte run of at most max bytes.
  std::vector<std::uint8_t> bytes(std::size_t max) {
    const std::size_t n = u32();
    if (!ok_ || n > max || n_ - at_ < n) {
      ok_ = false;
      return {};
    }
    std::vector<std::uint8_t> v(p_ + at_, p_ + at_ + n);
    at_ += n;
    return v;
  }

 private:
  std::uint64_t le(int n) {
    if (!ok_ || n_ - at_ < static_cast<std::size_t>(n)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p_[at_ + i]) << (8 * i);
    at_ += static_cast<std::size_t>(n);
    return v;
  }
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// A request of op with the payload.
inline std::vector<std::uint8_t> request(std::uint32_t magic, std::uint16_t version,
                                         std::uint16_t op, const Writer& payload) {
  Writer w;
  w.u32(magic).u16(op).u16(version).u32(static_cast<std::uint32_t>(payload.data().size()));
  std::vector<std::uint8_t> r = std::move(w.data());
  r.insert(r.end(), payload.data().begin(), payload.data().end());
  return r;
}

// A reply with the result and data.
inline std::vector<std::uint8_t> reply(std::uint32_t magic, std::int32_t result,
                                       const Writer& data) {
  Writer w;
  w.u32(magic).i32(result).u32(static_cast<std::uint32_t>(data.data().size()));
  std::vector<std::uint8_t> r = std::move(w.data());
  r.insert(r.end(), data.data().begin(), data.data().end());
  return r;
}

// The header of a request: false unless it carries magic and version and
// its length is the payload's.
inline bool parse_request(std::uint32_t magic, std::uint16_t version, const std::uint8_t* req,
                          std::size_t len, std::uint16_t* op, Reader* payload) {
  if (req == nullptr || len < kHeader) return false;
  Reader h(req, kHeader);
  const std::uint32_t m = h.u32();
  *op = h.u16();
  const std::uint16_t v = h.u16();
  const std::uint32_t plen = h.u32();
  if (m != magic || v != version || plen != len - kHeader) return false;
  *payload = Reader(req + kHeader, plen);
  return true;
}

// Splits a reply: false when it is malformed.
inline bool parse_reply(std::uint32_t magic, const std::vector<std::uint8_t>& r,
                        std::int32_t* result, Reader* data) {
  Reader h(r.data(), r.size());
  const std::uint32_t m = h.u32();
  *result = h.i32();
  const std::uint32_t len = h.u32();
  if (!h.ok() || m != magic || len != h.left()) return false;
  *data = Reader(r.data() + kHeader, len);
  return true;
}

}  // namespace voxsim::ctl
