// Remote database sessions: the records DBIFC's client and the node's
// database server (DBSERV) exchange in the data of GS request records.
//
// A request is the GS record addressed to DBSERV_SERVER with the operation
// (DbOp) as its function code; its data is a series of fields, each a
// little-endian uint32 length and that many bytes. The reply (GS reply
// code 0) holds the DBIFC code as the first field (4 bytes), then the
// operation's output fields. Numbers are 4-byte fields. Every length is
// checked against what is left before it is used; a record that does not
// parse whole is answered GS_RC_NOT_SUPPORTED and nothing is done.
//
// A client binds DBSERV first (GS_FN_BIND): the bound instance keeps the
// client's database session, its open files and locks, until the unbind
// or the end of the client's path.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dbwire {

constexpr const char* DBSERV_SERVER = "DBSERV";

enum class DbOp : int16_t {
  space = 1,      // -> double (8 bytes)
  create = 2,     // file, key length, record size, create value
  close = 3,      // file
  stats = 4,      // file -> stats block
  get_rec = 5,    // file, op, key, key length, lock mode, buffer size -> key, data
  get_key = 6,    // file, op, key, key length -> key
  put_rec = 7,    // file, key, key length, mode, data
  get_hdr = 8,    // file, key, type, common size, type size -> common, type header
  put_hdr = 9,    // file, key, type, flags, common (or none), type header (or none)
  del_hdr = 10,   // file, key, type
  dog_hdr = 11,   // file, key, type, change -> unchanged, new change
  get_lock = 12,  // name, option
  rel_lock = 13,  // name
  key_nd = 14,    // file, op, key, key length -> key
  // The node's request token of its write password (nine bytes, the whole
  // data, not a field) -> 0 or 886. Until its unbind the client may write
  // the databases that decide what code runs (state tables, action
  // databases); without it such writes answer DBIFC_RC_REFUSED.
  authority = 15,
};

// A series of fields being written.
class Writer {
 public:
  Writer& bytes(const void* p, std::size_t n) {
    const uint32_t len = static_cast<uint32_t>(n);
    // Copied in place: g++ 12 at -O3 warns falsely (-Wstringop-overflow) on
    // a range insert at the end.
    const std::size_t at = out_.size();
    out_.resize(at + 4 + n);
    std::memcpy(out_.data() + at, &len, 4);
    if (n > 0) std::memcpy(out_.data() + at + 4, p, n);
    return *this;
  }
  Writer& text(std::string_view s) { return bytes(s.data(), s.size()); }
  Writer& i32(int32_t v) { return bytes(&v, 4); }
  const std::vector<uint8_t>& data() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// Reads fields; any field that does not fit what is left makes the reader
// fail, and a failed reader gives empty fields and zeros.
class Reader {
 public:
  Reader(const void* p, std::size_t n) : p_(static_cast<const uint8_t*>(p)), n_(n) {}
  std::string_view bytes() {
    if (!ok_ || n_ < 4) return fail();
    uint32_t len = 0;
    std::memcpy(&len, p_, 4);
    if (len > n_ - 4) return fail();
    const std::string_view v(reinterpret_cast<const char*>(p_ + 4), len);
    p_ += 4 + len;
    n_ -= 4 + len;
    return v;
  }
  int32_t i32() {
    const std::string_view v = bytes();
    if (v.size() != 4) {
      fail();
      return 0;
    }
    int32_t x = 0;
    std::memcpy(&x, v.data(), 4);
    return x;
  }
  // A text field as a NUL-terminated string (a NUL inside fails).
  std::string text() {
    const std::string_view v = bytes();
    if (v.find('\0') != std::string_view::npos) fail();
    return ok_ ? std::string(v) : std::string();
  }
  // True when every field read fitted and nothing is left over.
  bool whole() const { return ok_ && n_ == 0; }
  bool ok() const { return ok_; }

 private:
  std::string_view fail() {
    ok_ = false;
    return {};
  }
  const uint8_t* p_;
  std::size_t n_;
  bool ok_ = true;
};

}  // namespace dbwire
